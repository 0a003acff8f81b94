#pragma once
// The flag image service of the stand-in world: GET /w40/<code>.png answers
// a small PNG drawn here for any two-letter code. A control lets tests make a
// code answer with another status, never answer, come gzip-compressed or by
// way of a redirect, and shows which codes were asked for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace kavri::devservice {

class FlagImageControl {
public:
    enum class Reaction {
        Serve,     // 200 with the drawn PNG
        Status,    // the given status, no image
        Hang,      // no answer until release() (or a bounded hold)
        Gzip,      // 200, body gzip-compressed with Content-Encoding: gzip
        Redirect,  // 302 to /w40/moved/<code>.png, which serves the PNG
        Trickle,   // 200, the PNG one byte every 100 ms and then filler the
                   // same way, without end (until the client leaves or shutdown())
        Huge,      // 200 with `size` bytes (a PNG signature, then filler) and their Content-Length
        NotImage,  // 200 "image/png" whose body is no picture
        HugePicture  // 200 with a PNG whose header claims 30000 x 30000 pixels
    };

    void serve(const std::string& code) { set(code, Reaction::Serve); }
    void respond_status(const std::string& code, int status);
    void hang(const std::string& code) { set(code, Reaction::Hang); }
    void gzip(const std::string& code) { set(code, Reaction::Gzip); }
    void redirect(const std::string& code) { set(code, Reaction::Redirect); }
    void trickle(const std::string& code) { set(code, Reaction::Trickle); }
    void huge(const std::string& code, std::uint64_t size);
    void not_image(const std::string& code) { set(code, Reaction::NotImage); }
    void huge_picture(const std::string& code) { set(code, Reaction::HugePicture); }

    // Answers the requests held now; later ones are held again.
    void release();
    // Answers every held request and holds no more; call before stopping
    // the server.
    void shutdown();

    // Codes asked for at /w40/<code>.png, oldest first (redirect targets
    // not included).
    std::vector<std::string> requested() const;
    void clear_requests();

    // How long a held request waits at most, so a forgotten release can't
    // keep a server from stopping for ever.
    std::chrono::milliseconds max_hold{30000};

    // Used by the routes.
    struct Decision {
        Reaction reaction = Reaction::Serve;
        int status = 200;
        std::uint64_t size = 0;
    };
    Decision on_request(const std::string& code);
    void hold();
    bool shut_down() const;

private:
    void set(const std::string& code, Reaction reaction, int status = 200, std::uint64_t size = 0);

    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool shut_down_ = false;
    unsigned long generation_ = 0;
    std::map<std::string, Decision> reactions_;
    std::vector<std::string> requested_;
};

// The PNG for a code: 40 x 30, three bands in colours derived from the code.
std::string draw_flag_png(const std::string& code);

// Mounts GET /w40/<code>.png and its redirect target on `server`; `control`
// must outlive the server.
void mount_flag_images(httplib::Server& server, FlagImageControl& control);

}  // namespace kavri::devservice
