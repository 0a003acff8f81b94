#include "backend/proxy_record.h"

#include "platform/instance_lock.h"
#include "platform/private_file.h"
#include "platform/process_identity.h"
#include "platform/regular_file.h"

#include <system_error>

namespace kavri {
namespace {

// Room for a long list of hosts the proxy is bypassed for.
constexpr size_t kMaxRecordBytes = 64 * 1024;

}  // namespace

Json snapshot_json(const platform::ProxySnapshot& snapshot) {
    Json out = Json::object();
    for (const platform::ProxySetting& s : snapshot) {
        switch (s.kind) {
            case platform::ProxySetting::Kind::Absent: out[s.name] = nullptr; break;
            case platform::ProxySetting::Kind::Text: out[s.name] = s.text; break;
            case platform::ProxySetting::Kind::Number: out[s.name] = s.number; break;
            case platform::ProxySetting::Kind::Texts: out[s.name] = s.texts; break;
        }
    }
    return out;
}

std::optional<platform::ProxySnapshot> snapshot_from_json(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    platform::ProxySnapshot out;
    for (const auto& item : json.items()) {
        platform::ProxySetting s;
        s.name = item.key();
        const Json& v = item.value();
        if (v.is_null()) {
            s.kind = platform::ProxySetting::Kind::Absent;
        } else if (v.is_string()) {
            s.kind = platform::ProxySetting::Kind::Text;
            s.text = v.get<std::string>();
        } else if (v.is_number_integer()) {
            s.kind = platform::ProxySetting::Kind::Number;
            s.number = v.get<long long>();
        } else if (v.is_array()) {
            s.kind = platform::ProxySetting::Kind::Texts;
            for (const Json& t : v) {
                if (!t.is_string()) return std::nullopt;
                s.texts.push_back(t.get<std::string>());
            }
        } else {
            return std::nullopt;
        }
        out.push_back(std::move(s));
    }
    return out;
}

ProxyRecord::ProxyRecord(std::filesystem::path file, std::filesystem::path instance_lock)
    : file_(std::move(file)), instance_lock_(std::move(instance_lock)) {}

bool ProxyRecord::write(const std::string& server, const platform::ProxySnapshot& before, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Something that isn't a file in its place (a folder left by hand) would
    // make the replacing rename fail for good.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(file_, ec))) std::filesystem::remove_all(file_, ec);
    const Json record{{"proxy_server", server},
                      {"pid", platform::own_process_id()},
                      {"process", platform::own_process_identity()},
                      {"before", snapshot_json(before)}};
    return platform::write_private_file(file_, record.dump(), error);
}

void ProxyRecord::remove() {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(file_, ec))) std::filesystem::remove(file_, ec);
}

ProxyRecord::Result ProxyRecord::restore_left_on(platform::InternetSettings& settings) {
    Result result;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return result;

    result.outcome = Outcome::Unreadable;
    // Never blocks on a FIFO, never follows a link, never reads a huge file.
    const platform::FileRead read = platform::read_regular_file(file_, kMaxRecordBytes);
    if (read.outcome != platform::FileReadOutcome::Read) return result;
    const Json record = Json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return result;
    const auto server = record.find("proxy_server");
    const auto pid = record.find("pid");
    const auto process = record.find("process");
    if (server == record.end() || !server->is_string() || server->get<std::string>().empty() || pid == record.end() ||
        !pid->is_number_integer() || process == record.end() || !process->is_string())
        return result;
    result.server = server->get<std::string>();

    // A client that holds the folder's lock is alive, whatever its id says
    // here: in another PID namespace the recorded id names some other
    // process, or none.
    if (!instance_lock_.empty() && platform::InstanceLock::held_elsewhere(instance_lock_)) {
        result.outcome = Outcome::OwnerAlive;
        return result;
    }
    // The same id with another start time is another program that got the
    // id later: the client that wrote the record is gone all the same.
    const std::string now = platform::process_identity(pid->get<long>());
    if (!now.empty() && now == process->get<std::string>()) {
        result.outcome = Outcome::OwnerAlive;
        return result;
    }
    // A record of an older client, or settings damaged since, have nothing
    // to put back: the proxy is switched off then.
    const auto before = record.find("before");
    const platform::ProxySnapshot saved =
        before == record.end() ? platform::ProxySnapshot{} : snapshot_from_json(*before).value_or(platform::ProxySnapshot{});
    result.outcome = platform::restore_if_still(settings, result.server, saved) ? Outcome::Restored : Outcome::Removed;
    remove();
    return result;
}

}  // namespace kavri
