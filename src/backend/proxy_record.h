#pragma once
// The record of a system proxy this program switched on, for the ends that no
// process survives (a power cut, the guard killed too): an owner-only file in
// the data folder holding the value set, the settings it replaced and this
// process's identity, written when the proxy is switched on and removed when
// it is switched off. The next start reads it before anything touches the
// proxy.

#include "common/json.h"
#include "platform/internet_settings.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kavri {

class ProxyRecord {
public:
    // `instance_lock`: the data folder's lock file, whose holder is the
    // client that serves the folder (empty: not looked at).
    explicit ProxyRecord(std::filesystem::path file, std::filesystem::path instance_lock = {});

    const std::filesystem::path& file() const { return file_; }

    // Replaces whatever is there (a damaged file, an empty folder of that
    // name). False with `error` set when it can't be written.
    bool write(const std::string& server, const platform::ProxySnapshot& before, std::string& error);
    void remove();

    enum class Outcome {
        NoRecord,     // nothing was recorded
        Restored,     // its process is gone and the proxy still named its value: put back
        Removed,      // its process is gone and the proxy names something else: only the record went
        OwnerAlive,   // the process that wrote it still runs, or a client holds the folder: left alone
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
    std::filesystem::path instance_lock_;
};

// The replaced settings in the record's form: an object of name to value
// (null: absent; text; number; list of texts), in their order.
Json snapshot_json(const platform::ProxySnapshot& snapshot);
// Nullopt for anything that isn't that form.
std::optional<platform::ProxySnapshot> snapshot_from_json(const Json& json);

}  // namespace kavri
