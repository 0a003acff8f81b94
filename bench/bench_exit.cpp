// How long the client takes to end after SIGTERM when its PostHog host
// accepts connections and never answers, against the same exit with the host
// answering (the local PostHog receiver), in interleaved pairs. The staged
// client binary runs signed out on the offscreen platform, with analytics
// sending to a host on 127.0.0.1; each run waits until the client has
// reached its host, then a second for the start-up to settle, then sends
// SIGTERM and times until the process has been reaped. With the answering
// host it also counts the events received and checks that "app_exit", the
// last one recorded, arrived.
//
// Run it through bench/run_isolated.sh (bench_exit): the client ends every
// process named like a core, so it only runs in a PID namespace of its own.
//   bench_exit [pairs = 10]
#include "bench_support.h"
#include "posthog_receiver/posthog_receiver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Times a staged client's exit after SIGTERM under two kinds of analytics host, then prints the
// figures and sets the exit status. main copies the client into a temporary tree; each run brings
// up a host, passes its address to start_client, blocks in wait_until until the host has seen the
// client, and hands the pid to terminate_and_time. The host object outlives the client's exit in
// each run, so its port stays open throughout the timed shutdown. All runs use the same directory
// tree, so files the client leaves behind are there for the next run.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 127.0.0.1:<port> that accepts every connection and never reads or answers.
class SilentHost {
public:
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back for host(). Listening has begun before the constructor returns, so a client started
    // afterwards can connect even before the thread first polls.
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("silent host");
            std::exit(2);
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms timeout lets the loop look at stopping_ again when no client connects;
                // a blocking accept alone would leave the destructor stuck in join.
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                // The descriptor is kept open on purpose: closing it would tell the client that
                // the connection is over and cut short the wait this host exists to cause.
                accepted_.push_back(c);
                ++connections_;
            }
        });
    }
    // Joining comes first: once the thread has ended nothing else touches accepted_ or the
    // listening socket, so both can be closed without the lock.
    ~SilentHost() {
        stopping_ = true;
        thread_.join();
        for (const int c : accepted_) ::close(c);
        ::close(fd_);
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> accepted_;
    std::thread thread_;
};


// Starts the client from its copied tree and returns its pid, which the caller must reap. It also
// moves the benchmark's own working directory, because the spawned process inherits it.
pid_t start_client(const std::filesystem::path& dir, const std::string& host) {
    const std::string root = dir.string();
    // This list is the client's whole environment; nothing is inherited from the benchmark's.
    // Settings, configuration and runtime paths all point below the temporary root.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "APPDATA=" + root + "/appdata",
                                    "XDG_CONFIG_HOME=" + root + "/config",
                                    "XDG_RUNTIME_DIR=" + root + "/runtime",
                                    "GSETTINGS_BACKEND=keyfile",
                                    "KAVRIVPN_CONFIG=" + root + "/none.ini",
                                    "KAVRIVPN_POSTHOG_KEY=bench-key",
                                    "KAVRIVPN_POSTHOG_HOST=" + host,
                                    "PATH=/usr/bin:/bin",
                                    "HOME=" + root};
    std::vector<char*> envp;
    // envp borrows the strings' buffers, so env must be complete before this loop and stay alive
    // until the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = root + "/client/kavrivpn";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string cwd = root + "/client";
    if (::chdir(cwd.c_str()) != 0) std::exit(2);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        std::perror("spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// From SIGTERM to the reaped process, in milliseconds; exits on a status
// other than 0.
double terminate_and_time(pid_t pid) {
    // The clock starts before the signal is sent and stops after waitpid returns, so the figure
    // includes the reaping. A client that died of the SIGTERM itself would fail the WIFEXITED test
    // and stop the benchmark, so only orderly exits with status 0 are counted.
    const auto start = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the client ended with status %d\n", status);
        std::exit(1);
    }
    return ms;
}

template <typename Ready>
bool wait_until(Ready ready, std::chrono::seconds bound) {
    // The condition is tested before the deadline, so it gets at least one try. With the 5 ms
    // sleep, success can be noticed about 5 ms late, which doesn't matter because this wait lies
    // outside the timed part.
    const auto until = Clock::now() + bound;
    while (!ready()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kavri::bench::in_private_namespace()) return 2;
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 10;
    // mkdtemp writes the generated name over the X's, so it needs a mutable buffer.
    std::string dir_template = (std::filesystem::temp_directory_path() / "kavri-bench-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(dir_template.data());
    std::filesystem::copy(KAVRIVPN_STAGE, dir / "client", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir / "runtime");
    // The runtime directory is limited to its owner, as XDG_RUNTIME_DIR requires.
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);

    std::printf("%d pairs; load average %.1f at the start\n\n", pairs, kavri::bench::load_average());
    kavri::bench::Figures answered, silent, added;
    // Starts at the largest value so that the first run's count replaces it through std::min.
    size_t fewest_events = SIZE_MAX;
    int app_exit_missing = 0;
    for (int i = 0; i < pairs; ++i) {
        double answered_ms = 0;
        double silent_ms = 0;
        const auto with_answers = [&] {
            // A new receiver for each run keeps the event count and the "app_exit" check from
            // seeing an earlier run's events.
            kavri::posthog_receiver::LocalReceiver receiver;
            const pid_t pid = start_client(dir, receiver.host());
            if (!wait_until([&] { return !receiver.events().empty(); }, 30s)) {
                std::fprintf(stderr, "no event reached the receiver\n");
                std::exit(1);
            }
            std::this_thread::sleep_for(1s);
            answered_ms = terminate_and_time(pid);
            const auto events = receiver.events();
            fewest_events = std::min(fewest_events, events.size());
            const bool has_exit = std::any_of(events.begin(), events.end(),
                                              [](const kavri::Json& e) { return e.value("event", "") == "app_exit"; });
            if (!has_exit) ++app_exit_missing;
        };
        const auto without_answers = [&] {
            SilentHost host;
            const pid_t pid = start_client(dir, host.host());
            if (!wait_until([&] { return host.connections() > 0; }, 30s)) {
                std::fprintf(stderr, "the client never reached the silent host\n");
                std::exit(1);
            }
            std::this_thread::sleep_for(1s);
            silent_ms = terminate_and_time(pid);
        };
        // Alternating the order spreads drift in machine load over both sides.
        if (i % 2 == 0) {
            with_answers();
            without_answers();
        } else {
            without_answers();
            with_answers();
        }
        answered.values.push_back(answered_ms);
        silent.values.push_back(silent_ms);
        // Subtracting within a pair compares neighbouring runs: 900 ms silent and 300 ms answered
        // give 600 ms. A negative value means the silent run ended sooner.
        added.values.push_back(silent_ms - answered_ms);
    }
    std::printf("| exit after SIGTERM | min ms | median ms | max ms |\n|---|---|---|---|\n");
    const auto row = [](const char* what, const kavri::bench::Figures& f) {
        std::printf("| %s | %.0f | %.0f | %.0f |\n", what, f.min(), f.median(), f.max());
    };
    row("host answering", answered);
    row("host accepts, never answers", silent);
    row("silent minus answering, per pair", added);
    std::printf("\nanswering host: at least %zu events received per run; runs without \"app_exit\": %d\n",
                fewest_events, app_exit_missing);
    std::printf("load average %.1f at the end\n", kavri::bench::load_average());
    std::filesystem::remove_all(dir);
    // Timings don't affect the status; a single answered run without "app_exit" makes it 1.
    return app_exit_missing == 0 ? 0 : 1;
}
