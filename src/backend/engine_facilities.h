#pragma once
// What the connection engine is given from outside: the OS facilities, the
// programs and files it uses, its time bounds. Defaults are the real ones;
// tests give their own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavri::platform {
class InternetSettings;
class ProcessTable;
class Privileges;
}  // namespace kavri::platform

namespace kavri {

// The OS facilities the engine uses; defaults are the real ones.
struct EngineFacilities {
    std::shared_ptr<platform::InternetSettings> internet_settings;
    std::shared_ptr<platform::ProcessTable> process_table;
    std::shared_ptr<platform::Privileges> privileges;
    // For the elevated relaunch: every argument the program received, its own
    // path first. Empty: the own executable path alone.
    std::vector<std::string> program_arguments;
    // How long a start waits for the core to accept on its HTTP inbound; a
    // core still silent then is a failed start (ended, proxy left alone).
    // The connect waits on the GUI thread, so this is also how long the
    // window can stand still for a core that never listens.
    std::chrono::milliseconds core_ready_bound = std::chrono::seconds(5);
    // Draws a whole number from low to high inclusive for the random port
    // fallback; empty means uniformly at random.
    std::function<int(int low, int high)> random_port;
    // The guard started when the proxy is switched on, and the record of the
    // switched-on proxy; empty leaves either out.
    std::filesystem::path guard_program;
    std::filesystem::path proxy_record;
    // The data folder's lock: a client holding it is alive, whatever the
    // record's process id says (empty: not looked at).
    std::filesystem::path instance_lock;
    // The core every start runs; empty means XRAY_PATH (relative to the
    // working directory).
    std::string core_path;
    static EngineFacilities system_defaults();
};

}  // namespace kavri
