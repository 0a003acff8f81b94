// The power button's press against the core's own time to listen.
//
// For each core (the staged devcore, and devcore told to take 200 ms before
// it binds) it times, in interleaved pairs:
//   listening - the core started bare and fed its configuration, then a tight
//               loop of connection attempts until its HTTP inbound accepts:
//               when the core really listens, seen from outside as early as
//               possible;
//   press     - a click of the power button until it returns connected: the
//               client's real walk of the process table (the stray-core
//               sweep), the configuration build with its port search, the
//               core's start with the readiness wait, the proxy guard's
//               start, the proxy record, the system proxy switched on
//               (GSettings, keyfile backend), the restyle and the events;
// and the press's own work is "press" minus "listening" of the same pair.
// For each press also the GUI thread's time on a processor, runnable and
// waiting for one, and asleep (the scheduler's own account). Then the
// disconnect, and the parts of a press on their own. Each press
// and each disconnect also counts the durable file replacements it made
// (each one a write, an fsync and a rename): of the GSettings keyfile and of
// the proxy record, seen as renames into their folders (inotify), so nothing
// is put between the client and the system. Last, a few presses and
// disconnects more, untimed, count the system calls the client's threads
// make (bench/syscall_tracer.cpp), a figure the machine's load doesn't move:
// tracing slows each call, so these presses are never the timed ones.
//
// Run it through bench/run_isolated.sh (bench_connection): the sweep ends every process named
// like a core, so the client walks the real process table only in a PID
// namespace of its own; there the benchmark starts idle processes so that the
// walk is as long as on a desktop (KAVRIVPN_BENCH_PROCESSES, default 300).
// KAVRIVPN_BENCH_LOAD=<n> adds n processes that each keep a processor busy,
// for a loaded machine the run brings with it.
//   bench_connection [pairs per core = 30]
#include "bench_support.h"
#include "syscall_counter.h"

#include "backend/xray_backend.h"
#include "kavrivpn/window/collaborators.h"
#include "kavrivpn/window/vpn_client.h"
#include "platform/child_process.h"
#include "platform/port_probe.h"
#include "support/children_process_table.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kLink = "vless://bench-user-id@vpn.example.test:443?security=reality&sni=www.example.test&pbk=KEY&sid=01";
const kavri::Json kServer{{"name", "bench"}, {"country", "DE"}, {"ip_address", "127.0.0.1"}};
const char* const kCore = "../../core/linux/xray";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


void print(const char* core, const char* what, const kavri::bench::Figures& f) {
    std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", core, what, f.min(), f.median(), f.percentile(90),
                f.max());
}

class SilentPresenter final : public kavri::shell::DialogPresenter {
public:
    void present(DarkMessageBox&) override {
        std::fprintf(stderr, "a dialog came up: the run is broken\n");
        std::exit(1);
    }
};

int process_count() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
    }
    return n;
}

// Idle processes for the sweep to walk past, ended at the end of the run.
std::vector<pid_t> start_idle_processes(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "100000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

// Processes that keep a processor busy each (KAVRIVPN_BENCH_LOAD), for the
// figures of a loaded machine that the run makes itself; ended at the end of
// the run with the idle ones.
std::vector<pid_t> start_busy_processes(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

// What the scheduler says of the calling thread (/proc/thread-self/schedstat):
// time on a processor and time runnable but waiting for one, in ms.
struct ThreadTimes {
    double on_cpu = 0;
    double waiting = 0;
};

ThreadTimes thread_times() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long run = 0, wait = 0;
    in >> run >> wait;
    return {static_cast<double>(run) / 1e6, static_cast<double>(wait) / 1e6};
}

// Counts the writes of the GSettings keyfile and of the proxy record: files
// renamed into place in their folders (each a temporary file written,
// fsync'ed and renamed over the old one), and the keyfile created in place
// at its first write, when there is none to replace (an open for writing
// that writes nothing is no write: GIO opens the old keyfile so too).
class Replacements {
public:
    Replacements(const QString& keyfile_folder, const QString& data_folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        QDir().mkpath(keyfile_folder);
        QDir().mkpath(data_folder);
        keyfile_ = ::inotify_add_watch(fd_, QFile::encodeName(keyfile_folder).constData(), IN_MOVED_TO | IN_CREATE);
        data_ = ::inotify_add_watch(fd_, QFile::encodeName(data_folder).constData(), IN_MOVED_TO);
    }
    ~Replacements() { ::close(fd_); }
    bool ready() const { return fd_ >= 0 && keyfile_ >= 0 && data_ >= 0; }
    // The keyfile and proxy record replacements since the last call.
    std::pair<int, int> take() {
        int keyfile = 0, record = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = e->len ? e->name : "";
                if (e->wd == keyfile_ && name == "keyfile") ++keyfile;
                if (e->wd == data_ && name == "system_proxy.json") ++record;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return {keyfile, record};
    }

private:
    int fd_;
    int keyfile_ = -1, data_ = -1;
};

// A bare start of the core with the configuration the engine builds, until
// its HTTP inbound accepts.
double time_to_listen(kavri::XrayBackend& config_engine) {
    const auto config = config_engine.generate_xray_config_from_server(kServer, std::string(kLink));
    const int port = *config_engine.current_http_port();
    const std::string text = kavri::serialise_config(*config);
    const auto start = Clock::now();
    auto core = kavri::platform::ChildProcess::start(kCore, {"-config", "stdin:"});
    core->write_input(text);
    core->close_input();
    while (!kavri::platform::loopback_accepts(port)) {
    }
    const double ms = ms_since(start);
    core->force_termination();
    core->wait_for_exit(std::chrono::seconds(5));
    return ms;
}

// The system calls of a press and of a disconnect, each less what starting
// and stopping the count makes on its own (counted just before), and the
// syncs among them.
void count_calls(const char* core_name, VPNClient& window, QPushButton* power) {
    constexpr int kCounted = 5;
    kavri::bench::Figures press_calls, press_syncs, off_calls, off_syncs;
    const auto counted = [&](const std::function<void()>& work) -> std::optional<kavri::bench::SyscallCounts> {
        kavri::bench::SyscallCounter idle(KAVRIVPN_SYSCALL_TRACER);
        if (!idle.start()) return std::nullopt;
        const auto base = idle.stop();
        kavri::bench::SyscallCounter counter(KAVRIVPN_SYSCALL_TRACER);
        if (!base || !counter.start()) return std::nullopt;
        work();
        auto counts = counter.stop();
        if (counts) {
            counts->calls -= base->calls;
            counts->syncs -= base->syncs;
        }
        return counts;
    };
    for (int i = 0; i < kCounted; ++i) {
        const auto on = counted([&] { power->click(); });
        if (!window.connection().is_connected()) {
            std::fprintf(stderr, "a counted press didn't connect\n");
            std::exit(1);
        }
        const auto off = counted([&] { power->click(); });
        QCoreApplication::processEvents();
        if (!on || !off) {
            std::printf("| %s | system calls per press | not counted: tracing is refused here | | | |\n", core_name);
            return;
        }
        press_calls.values.push_back(static_cast<double>(on->calls));
        press_syncs.values.push_back(static_cast<double>(on->syncs));
        off_calls.values.push_back(static_cast<double>(off->calls));
        off_syncs.values.push_back(static_cast<double>(off->syncs));
    }
    print(core_name, "system calls per press, the client's threads (5 untimed presses)", press_calls);
    print(core_name, "of them syncs (fsync, fdatasync, ...)", press_syncs);
    print(core_name, "system calls per disconnect", off_calls);
    print(core_name, "of them syncs", off_syncs);
}

void measure(const char* core_name, VPNClient& window, int pairs, Replacements& replacements) {
    auto* power = window.findChild<QPushButton*>(QStringLiteral("circular_power_button"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("vpn_status_text"));
    // Only builds configurations (and so picks ports); never sweeps.
    kavri::EngineFacilities facilities = kavri::EngineFacilities::system_defaults();
    facilities.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
    kavri::XrayBackend config_engine(facilities);
    config_engine.set_log_callback([](const std::string&) {});

    kavri::bench::Figures listening, press, added, disconnect;
    kavri::bench::Figures press_keyfile, press_record, off_keyfile, off_record;
    kavri::bench::Figures gui_on_cpu, gui_waiting, gui_asleep;
    for (int i = 0; i < pairs; ++i) {
        double listen_ms = 0;
        double press_ms = 0;
        const auto press_once = [&] {
            replacements.take();
            const ThreadTimes before = thread_times();
            const auto start = Clock::now();
            power->click();
            press_ms = ms_since(start);
            const ThreadTimes after = thread_times();
            gui_on_cpu.values.push_back(after.on_cpu - before.on_cpu);
            gui_waiting.values.push_back(after.waiting - before.waiting);
            gui_asleep.values.push_back(press_ms - (after.on_cpu - before.on_cpu) - (after.waiting - before.waiting));
            const auto [keyfile, record] = replacements.take();
            press_keyfile.values.push_back(keyfile);
            press_record.values.push_back(record);
            if (!window.connection().is_connected() || status->text() != QStringLiteral("Активен")) {
                std::fprintf(stderr, "pair %d: the press didn't connect\n", i);
                std::exit(1);
            }
        };
        // Half the pairs in each order, so neither side always runs first.
        if (i % 2 == 0) {
            listen_ms = time_to_listen(config_engine);
            press_once();
        } else {
            press_once();
            // The pair's bare start needs the ports the connected core holds
            // to be free again: measured after the disconnect.
        }
        replacements.take();
        const auto start = Clock::now();
        power->click();
        disconnect.values.push_back(ms_since(start));
        const auto [keyfile, record] = replacements.take();
        off_keyfile.values.push_back(keyfile);
        off_record.values.push_back(record);
        if (window.connection().is_connected()) {
            std::fprintf(stderr, "pair %d: the press didn't disconnect\n", i);
            std::exit(1);
        }
        QCoreApplication::processEvents();
        if (i % 2 == 1) listen_ms = time_to_listen(config_engine);
        listening.values.push_back(listen_ms);
        press.values.push_back(press_ms);
        added.values.push_back(press_ms - listen_ms);
        if (std::getenv("KAVRIVPN_BENCH_VERBOSE"))
            std::fprintf(stderr, "%s pair %d: listening %.2f ms, press %.2f ms, added %.2f ms\n", core_name, i,
                         listen_ms, press_ms, press_ms - listen_ms);
    }
    print(core_name, "listening (bare start + tight connect loop)", listening);
    print(core_name, "press to connected", press);
    print(core_name, "press minus listening, per pair", added);
    print(core_name, "press: the GUI thread on a processor", gui_on_cpu);
    print(core_name, "press: the GUI thread runnable, waiting for a processor", gui_waiting);
    print(core_name, "press: the GUI thread asleep (the core, the guard, syncs, other threads)", gui_asleep);
    print(core_name, "disconnect (press to disconnected)", disconnect);
    print(core_name, "keyfile writes (write, fsync, rename) per press", press_keyfile);
    print(core_name, "proxy record writes per press", press_record);
    print(core_name, "keyfile writes per disconnect", off_keyfile);
    print(core_name, "proxy record writes per disconnect (it is removed)", off_record);
    count_calls(core_name, window, power);
}

kavri::bench::Figures repeat(int times, const std::function<double()>& once) {
    kavri::bench::Figures f;
    for (int i = 0; i < times; ++i) f.values.push_back(once());
    return f;
}

double timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kavri::bench::in_private_namespace()) return 2;
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 30;
    const char* padding = std::getenv("KAVRIVPN_BENCH_PROCESSES");
    std::vector<pid_t> idle = start_idle_processes(padding ? std::atoi(padding) : 300);
    const char* load = std::getenv("KAVRIVPN_BENCH_LOAD");
    const int busy = load ? std::atoi(load) : 0;
    for (const pid_t pid : start_busy_processes(busy)) idle.push_back(pid);

    // The keyfile backend replaces its file (with an fsync) at every key
    // written; KAVRIVPN_BENCH_GSETTINGS=memory takes GLib's in-memory
    // backend instead, which costs about what a desktop's dconf client does
    // (it hands the write to the dconf service and returns).
    const char* backend = std::getenv("KAVRIVPN_BENCH_GSETTINGS");
    const kavri::bench::PrivateRunTree root(KAVRIVPN_CORE_STAGE "/xray", backend ? backend : "keyfile");
    if (!root.ready()) return 2;

    QApplication app(argc, argv);
    int result = 0;
    {
        VPNClient::Collaborators c = VPNClient::Collaborators::system_defaults();
        // The guard beside the client binary, as installed: each connect
        // starts it.
        c.engine.guard_program = KAVRIVPN_GUARD;
        c.dialogs = std::make_shared<SilentPresenter>();
        c.update_timing.start_delay.reset();
        // The real process table: in this namespace it holds only what this
        // run started.
        VPNClient window(std::move(c));
        window.session().set_subscription_link(kLink);
        window.apply_signed_in_layout(VPNClient::ConnectionTab);
        window.resize(1400, 800);
        window.show();
        // As at a real start: the service's list arrives, and the first press
        // comes a second later (the catalogue chooses the fastest server half
        // a second after the list; a user reads the list first).
        window.catalogue().handle_servers_response(kavri::Json::array({kServer}));
        {
            QEventLoop loop;
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        window.select_server(kServer);
        QCoreApplication::processEvents();

        std::printf("%d pairs per core; %d processes in the table; GSettings backend %s; %d busy processes of the "
                    "run's own on %u processors; load average %.1f at the start\n\n",
                    pairs, process_count(), std::getenv("GSETTINGS_BACKEND"), busy,
                    std::thread::hardware_concurrency(), kavri::bench::load_average());
        std::printf("| core | what | min | median | 90th percentile | max |\n|---|---|---|---|---|---|\n");
        ::unsetenv("DEVCORE_BIND_DELAY_MS");
        Replacements replacements(root.path() + "/config/glib-2.0/settings", root.path() + "/appdata/KAVRIVPN");
        if (!replacements.ready()) return 2;
        measure("devcore", window, pairs, replacements);
        ::setenv("DEVCORE_BIND_DELAY_MS", "200", 1);
        measure("devcore, 200 ms to bind", window, pairs, replacements);
        ::unsetenv("DEVCORE_BIND_DELAY_MS");

        // The parts of a press on their own.
        kavri::XrayBackend parts(kavri::EngineFacilities::system_defaults());
        parts.set_log_callback([](const std::string&) {});
        print("-", "part: the sweep's walk of the whole table, nothing to end",
              repeat(pairs, [&] { return timed([&] { parts.kill_existing_xray_processes(); }); }));
        print("-", "part: configuration build with its port search", repeat(pairs, [&] {
                  return timed([&] { parts.generate_xray_config_from_server(kServer, std::string(kLink)); });
              }));
        print("-", "part: system proxy on (proxy record and GSettings)",
              repeat(pairs, [&] { return timed([&] { parts.set_system_proxy("127.0.0.1", 8080); }); }));
        print("-", "part: system proxy off", repeat(pairs, [&] { return timed([&] { parts.disable_system_proxy(); }); }));
        {
            // The readiness wait's check that the core holds its listener.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof at;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd, 1) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
                std::exit(1);
            const int port = ntohs(at.sin_port);
            print("-", "part: the check that the core holds its listener", repeat(pairs, [&] {
                      return timed([&] { kavri::platform::loopback_listener_owner(port, ::getpid()); });
                  }));
            ::close(fd);
        }
        // Both the proxy record and the keyfile are replaced durably: what
        // one forced write of a small file costs on this disk now.
        const std::string probe = root.path().toStdString() + "/fsync-probe";
        print("-", "part: one small file written and fsync'ed (the disk's share)", repeat(pairs, [&] {
                  return timed([&] {
                      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                      if (fd < 0 || ::write(fd, "{}", 2) != 2 || ::fsync(fd) != 0) std::exit(1);
                      ::close(fd);
                  });
              }));
        std::printf("\nload average %.1f at the end\n", kavri::bench::load_average());
        window.cleanup();
    }
    for (const pid_t pid : idle) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return result;
}
