#include "backend/proxy_record.h"

#include "common/json.h"
#include "platform/internet_settings.h"
#include "platform/private_file.h"
#include "platform/process_identity.h"
#include "platform/regular_file.h"

#include <system_error>

namespace kavri {
namespace {

constexpr size_t kMaxRecordBytes = 4096;

}  // namespace

ProxyRecord::ProxyRecord(std::filesystem::path file) : file_(std::move(file)) {}

bool ProxyRecord::write(const std::string& server, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Something that isn't a file in its place (a folder left by hand) would
    // make the replacing rename fail for good.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(file_, ec))) std::filesystem::remove_all(file_, ec);
    const Json record{{"proxy_server", server},
                      {"pid", platform::own_process_id()},
                      {"process", platform::own_process_identity()}};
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

    // The same id with another start time is another program that got the
    // id later: the client that wrote the record is gone all the same.
    const std::string now = platform::process_identity(pid->get<long>());
    if (!now.empty() && now == process->get<std::string>()) {
        result.outcome = Outcome::OwnerAlive;
        return result;
    }
    result.outcome = platform::disable_if_still(settings, result.server) ? Outcome::Restored : Outcome::Removed;
    remove();
    return result;
}

}  // namespace kavri
