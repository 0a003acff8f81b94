/*
 * Draws small PNGs in memory and serves them over HTTP, with a per-code reaction that decides how
 * each reply behaves. A request to the main route is first recorded and matched to its reaction
 * under the control's mutex, then answered with no lock held, so a slow reply doesn't block other
 * requests or the test's own calls. Held and streamed replies keep consulting the control after
 * that lookup, which is how a shutdown reaches them.
 */
#include "flag_images.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace kavri::devservice {
namespace {

// Writes the high byte first, the order PNG requires for its integers: 40 becomes 00 00 00 28.
void put_u32(std::string& out, uint32_t v) {
    out += static_cast<char>((v >> 24) & 0xFF);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// The length counts only the data, while the CRC covers type and data together, hence the joined
// body. `type` must point to at least four characters.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// PNG image data needs the zlib wrapper and an HTTP gzip body needs the gzip one; adding 16 to the
// window bits selects gzip.
std::string deflate_bytes(const std::string& raw, bool gzip_wrapper) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_wrapper ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // One deflate call has to finish the whole stream, so the buffer is sized for the worst case
    // up front.
    std::string out(deflateBound(&zs, static_cast<uLong>(raw.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // total_out has to be read before deflateEnd, and the stream is freed before the throw below
    // so that a failure doesn't leak it.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// An FNV-1a hash of the code, so a code gets the same colours on every run. Case matters: "de" and
// "DE" hash differently.
std::array<uint8_t, 3> band_colour(const std::string& code, size_t band) {
    uint32_t h = 2166136261u;
    for (char c : code) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    // The second multiplication carries the band's bits up into the three high bytes used as the
    // colour.
    h ^= static_cast<uint32_t>(band) * 0x9E3779B9u;
    h *= 16777619u;
    return {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8)};
}

bool valid_code(const std::string& code) {
    if (code.size() != 2) return false;
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

}  // namespace

// Replaces any earlier reaction for the code. It stays in force for every later request until it
// is set again.
void FlagImageControl::set(const std::string& code, Reaction reaction, int status, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    reactions_[code] = Decision{reaction, status, size};
}

void FlagImageControl::huge(const std::string& code, std::uint64_t size) { set(code, Reaction::Huge, 200, size); }

bool FlagImageControl::shut_down() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shut_down_;
}

void FlagImageControl::respond_status(const std::string& code, int status) { set(code, Reaction::Status, status); }

void FlagImageControl::release() {
    {
        // Raising the generation under the mutex keeps a waiter from missing the change between
        // its check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    released_cv_.notify_all();
}

void FlagImageControl::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing resets this flag, so later holds return at once and streams end at their next
        // call.
        shut_down_ = true;
    }
    released_cv_.notify_all();
}

std::vector<std::string> FlagImageControl::requested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

void FlagImageControl::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.clear();
}

FlagImageControl::Decision FlagImageControl::on_request(const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the route validates the code, so malformed codes show up in requested() too.
    requested_.push_back(code);
    const auto it = reactions_.find(code);
    return it == reactions_.end() ? Decision{} : it->second;
}

void FlagImageControl::hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Remembering the current generation makes only a later release count; one that came before
    // this request doesn't free it. A timeout ends the wait the same way, and the caller isn't
    // told which happened.
    const unsigned long generation = generation_;
    released_cv_.wait_for(lock, max_hold, [&] { return shut_down_ || generation_ != generation; });
}

std::string draw_flag_png(const std::string& code) {
    constexpr uint32_t width = 40;
    constexpr uint32_t height = 30;
    std::string raw;
    // Each row is one filter byte plus 40 RGB pixels, 121 bytes, so 30 rows take 3630.
    raw.reserve((width * 3 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // filter type: none
        // Integer division splits the rows evenly: 0-9 give band 0, 10-19 band 1 and 20-29 band 2.
        const auto colour = band_colour(code, y * 3 / height);
        for (uint32_t x = 0; x < width; ++x) {
            raw += static_cast<char>(colour[0]);
            raw += static_cast<char>(colour[1]);
            raw += static_cast<char>(colour[2]);
        }
    }
    std::string ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr += '\x08';  // bit depth
    ihdr += '\x02';  // colour type: RGB
    ihdr += std::string(3, '\0');  // compression, filter, interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", deflate_bytes(raw, false));
    put_chunk(png, "IEND", std::string());
    return png;
}

// A PNG with nothing but a header that claims `side` x `side` pixels.
std::string png_claiming(uint32_t side) {
    // No IDAT chunk follows, so the file is just 45 bytes whatever size it claims. At 30000 a
    // side, a decoder that trusts the header would need 2.7 GB for RGB pixels.
    std::string ihdr;
    put_u32(ihdr, side);
    put_u32(ihdr, side);
    ihdr += '\x08';
    ihdr += '\x02';
    ihdr += std::string(3, '\0');
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IEND", std::string());
    return png;
}

void mount_flag_images(httplib::Server& server, FlagImageControl& control) {
    // Doesn't consult the control, so a redirected code gets its picture here instead of being
    // redirected again. The other pattern excludes slashes and can't match this path.
    server.Get(R"(/w40/moved/([A-Za-z]{2})\.png)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(draw_flag_png(req.matches[1]), "image/png");
    });
    server.Get(R"(/w40/([^/]+)\.png)", [&control](const httplib::Request& req, httplib::Response& res) {
        const std::string code = req.matches[1];
        const FlagImageControl::Decision decision = control.on_request(code);
        // Comes before the switch, so a reaction set for a malformed code has no effect.
        if (!valid_code(code)) {
            res.status = 404;
            return;
        }
        switch (decision.reaction) {
            case FlagImageControl::Reaction::Serve:
                res.set_content(draw_flag_png(code), "image/png");
                return;
            case FlagImageControl::Reaction::Status:
                res.status = decision.status;
                res.set_content("no flag for " + code, "text/plain");
                return;
            case FlagImageControl::Reaction::Hang:
                // Blocks this server thread; release, shutdown and timeout all lead to the same
                // 503.
                control.hold();
                res.status = 503;
                return;
            case FlagImageControl::Reaction::Gzip:
                res.set_header("Content-Encoding", "gzip");
                res.set_content(deflate_bytes(draw_flag_png(code), true), "image/png");
                return;
            case FlagImageControl::Reaction::Redirect:
                res.set_redirect("/w40/moved/" + code + ".png");
                return;
            case FlagImageControl::Reaction::Trickle: {
                // The provider runs after this handler has returned, so it shares ownership of the
                // image.
                auto png = std::make_shared<const std::string>(draw_flag_png(code));
                res.set_chunked_content_provider("image/png", [&control, png](size_t offset, httplib::DataSink& sink) {
                    // Returning false aborts the transfer. The check precedes each 100 ms sleep,
                    // so a shutdown is noticed after about one more byte.
                    if (control.shut_down()) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    const char byte = offset < png->size() ? (*png)[offset] : '\0';
                    return sink.write(&byte, 1);
                });
                return;
            }
            case FlagImageControl::Reaction::Huge: {
                const std::string signature = "\x89PNG\r\n\x1a\n";
                // The provider is called repeatedly with the offset reached and the length still
                // owed, so the body is made in pieces of at most 64 KiB and never held whole.
                res.set_content_provider(static_cast<size_t>(decision.size), "image/png",
                                         [&control, signature](size_t offset, size_t length, httplib::DataSink& sink) {
                                             if (control.shut_down()) return false;
                                             std::string piece(std::min<size_t>(length, 64 * 1024), 'x');
                                             // Only the first piece carries the signature, cut to
                                             // fit when the body is shorter: a size of 3 sends its
                                             // first three bytes.
                                             if (offset == 0) piece.replace(0, std::min(piece.size(), signature.size()),
                                                                            signature, 0, std::min(piece.size(), signature.size()));
                                             return sink.write(piece.data(), piece.size());
                                         });
                return;
            }
            case FlagImageControl::Reaction::NotImage:
                res.set_content("<html>no picture at all</html>", "image/png");
                return;
            case FlagImageControl::Reaction::HugePicture:
                res.set_content(png_claiming(30000), "image/png");
                return;
        }
    });
}

}  // namespace kavri::devservice
