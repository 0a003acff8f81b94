#pragma once
// The record of a system proxy this program switched on, for the ends that no
// process survives (a power cut, the guard killed too): an owner-only file in
// the data folder holding the value set and this process's identity, written
// when the proxy is switched on and removed when it is switched off. The next
// start reads it before anything touches the proxy.

#include <filesystem>
#include <string>

namespace kavri::platform {
class InternetSettings;
}

namespace kavri {

class ProxyRecord {
public:
    explicit ProxyRecord(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Replaces whatever is there (a damaged file, an empty folder of that
    // name). False with `error` set when it can't be written.
    bool write(const std::string& server, std::string& error);
    void remove();

    enum class Outcome {
        NoRecord,     // nothing was recorded
        Restored,     // its process is gone and the proxy still named its value: switched off
        Removed,      // its process is gone and the proxy names something else: only the record went
        OwnerAlive,   // the process that wrote it still runs: left alone
        Unreadable,   // damaged, empty or not a file: left for the next connect to replace
    };
    struct Result {
        Outcome outcome = Outcome::NoRecord;
        std::string server;  // the recorded value, when there was one
    };
    // Throws PlatformError when the proxy settings can't be read or written;
    // the record then stays.
    Result restore_left_on(platform::InternetSettings& settings);

private:
    std::filesystem::path file_;
};

}  // namespace kavri
