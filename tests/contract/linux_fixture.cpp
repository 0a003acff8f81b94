// The contract suites' fixture on Linux.
#include "contract_fixture.h"

#include "support/gsettings_readback.h"
#include "support/test_paths.h"

#include <arpa/inet.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace kavri::contract {

bool under_wine() { return false; }

std::string program_name(const std::string& stem) { return stem; }

bool says_program_missing(const std::string& error) { return error.find("No such file") != std::string::npos; }

long own_pid() { return static_cast<long>(::getpid()); }

long unused_pid() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    // Kept when the file can't be read, since a failed open leaves the variable as it was. Process
    // ids stay below pid_max, so with 32768 in the file the answer is 32769.
    long max = 4194304;
    in >> max;
    return max + 1;
}

std::vector<std::string> listed_names(const std::filesystem::path& program) {
    const std::string name = program.filename().string();
    // The kernel keeps the first 15 bytes; the executable's whole name is
    // added when that was cut.
    if (name.size() <= 15) return {name};
    // The test child's "kavri_test_child" has 16 bytes, so it gives "kavri_test_chil" and the
    // whole name; "kavrivpn-guard" has 14 and gives itself alone.
    return {name.substr(0, 15), name};
}

// A zombie keeps its folder in /proc until its parent has waited for it, so a missing folder means
// ended and reaped.
bool leaves_nothing_behind(long pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

void expect_owner_only(const std::filesystem::path& file) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    EXPECT_EQ(st.st_uid, ::getuid()) << file;
}

bool says_folder_missing(const std::string& error) { return error.find("No such file") != std::string::npos; }

HeldPort::HeldPort(const char* address, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    socket_ = fd;
    // The zeroed port asks the system to pick a free one; getsockname then tells which it was, in
    // network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Without listen the port is still taken, but connections to it are refused.
    if (listening) {
        EXPECT_EQ(::listen(fd, 8), 0);
    }
}

HeldPort::~HeldPort() { release(); }

void HeldPort::release() {
    if (socket_ >= 0) ::close(static_cast<int>(socket_));
    // Makes a second release, or the destructor after one, do nothing; otherwise it could close a
    // descriptor since given to something else. port_ stays, so a test can still ask about the
    // port it freed.
    socket_ = -1;
}

bool plain_bind_succeeds(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

namespace {

using kavri::test::gsettings_get;
using kavri::test::gsettings_set;

const std::string kProxy = "org.gnome.system.proxy";
const std::string kNotInstalled = "org.kavri.test.not.installed";
// Written exactly as gsettings prints the list, because user_value_kept() compares the text as a
// whole.
const char* const kBypass = "['localhost', '127.0.0.0/8', 'intranet.example']";

std::string unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') return text.substr(1, text.size() - 2);
    return text;
}

// GNOME's settings in this test process's keyfile (tests/support/
// test_environment.cpp), which the programs it starts inherit.
class GnomeStore final : public ProxyStore {
public:
    GnomeStore() : settings_(platform::system_internet_settings()) {}

    platform::InternetSettings& settings() override { return *settings_; }
    std::shared_ptr<platform::InternetSettings> missing() override {
        return platform::gnome_proxy_settings(kNotInstalled);
    }
    void expect_missing_failure(const std::string& error) override {
        EXPECT_NE(error.find(kNotInstalled), std::string::npos) << error;
    }

    // Sets the http pair only, the one server() reads back. A failed ASSERT leaves just this
    // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void set(bool enabled, const std::string& host, int port) override {
        ASSERT_TRUE(gsettings_set(kProxy + ".http", "host", host));
        ASSERT_TRUE(gsettings_set(kProxy + ".http", "port", std::to_string(port)));
        ASSERT_TRUE(gsettings_set(kProxy, "mode", enabled ? "manual" : "none"));
    }
    bool enabled() override { return gsettings_get(kProxy, "mode") == "'manual'"; }
    std::string server() override {
        const std::string host = unquoted(gsettings_get(kProxy + ".http", "host"));
        // The host decides: with an empty one the port is ignored and the answer is "".
        return host.empty() ? std::string() : host + ":" + gsettings_get(kProxy + ".http", "port");
    }
    void set_mixed_servers() override {
        ASSERT_TRUE(gsettings_set(kProxy + ".http", "host", "127.0.0.1"));
        ASSERT_TRUE(gsettings_set(kProxy + ".http", "port", "65000"));
        ASSERT_TRUE(gsettings_set(kProxy + ".https", "host", "127.0.0.9"));
        ASSERT_TRUE(gsettings_set(kProxy + ".https", "port", "443"));
    }
    void expect_switched_on_form(const std::string& host, int port) override {
        EXPECT_EQ(gsettings_get(kProxy, "mode"), "'manual'");
        for (const char* child : {".http", ".https"}) {
            EXPECT_EQ(gsettings_get(kProxy + child, "host"), "'" + host + "'") << child;
            EXPECT_EQ(gsettings_get(kProxy + child, "port"), std::to_string(port)) << child;
        }
    }
    void set_user_value() override { ASSERT_TRUE(gsettings_set(kProxy, "ignore-hosts", kBypass)); }
    bool user_value_kept() override { return gsettings_get(kProxy, "ignore-hosts") == kBypass; }

private:
    std::shared_ptr<platform::InternetSettings> settings_;
};

}  // namespace

// One class serves both kinds, as the children inherit the same keyfile. GnomeStore doesn't reset
// anything when made or destroyed, so each test sets the values it relies on.
std::unique_ptr<ProxyStore> ProxyStore::private_to_test() { return std::make_unique<GnomeStore>(); }
std::unique_ptr<ProxyStore> ProxyStore::shared_with_children() { return std::make_unique<GnomeStore>(); }

std::filesystem::path guard_program() { return KAVRIVPN_TEST_STAGE_DIR "/kavrivpn-guard"; }

namespace {

// The client as a child of the test, which is a child subreaper: the
// client's orphans (the guard, the core) come to it, and their ends can be
// awaited exactly.
class LinuxGuardedClient final : public GuardedClient {
public:
    LinuxGuardedClient(const std::string& server, bool core_outlives) {
        // Must be in force before the client dies: only then do its orphans become children of
        // this process, which waitpid in await_end() needs. It holds for the whole test process
        // and is not switched off again.
        EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::vector<std::string> args{guard_program().string(), server};
        if (core_outlives) args.push_back("--core-outlives");
        const auto own = test_child_program().parent_path();
        client_ = platform::ChildProcess::start(own / "kavri_guard_client", args);
        output_ = client_->take_output();
        std::string line;
        // Leaving here keeps both pids at 0, which the destructor takes as nothing to end.
        if (!output_->read_line(line)) {
            ADD_FAILURE() << "the client ended before it was ready";
            return;
        }
        std::istringstream words(line);
        std::string ready;
        // The order is the one the client prints: "ready 812 813" means guard 812, core 813.
        words >> ready >> guard_pid_ >> core_pid_;
        EXPECT_EQ(ready, "ready") << line;
    }
    ~LinuxGuardedClient() override {
        // The client goes first, so that a guard or core it leaves behind is handed to this
        // process and can be reaped below.
        if (!client_->has_exited()) {
            client_->force_termination();
            client_->wait_for_exit(kBound);
        }
        // Signal 0 only asks whether the process exists; a zombie still does, and await_end() then
        // reaps it. The test for a pid above 0 matters, because kill() with 0 would signal the
        // test's own process group.
        for (long pid : {guard_pid_, core_pid_})
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                await_end(pid);
            }
    }

    long client_pid() const override { return client_->pid(); }
    void tell(const std::string& command, const std::string& answer) override {
        client_->write_input(command + "\n");
        // Without an expected answer nothing is read, so a command that does answer needs its
        // answer named, or the next tell() would read it instead.
        if (answer.empty()) return;
        std::string line;
        ASSERT_TRUE(output_->read_line(line));
        ASSERT_EQ(line, answer);
    }
    void kill_client() override {
        client_->force_termination();
        // Once this wait is over the client's orphans have been handed over, so await_end() can
        // learn how they ended.
        ASSERT_TRUE(client_->wait_for_exit(kBound));
    }
    bool client_ends() override { return client_->wait_for_exit(kBound); }

    // Polls every 5 ms rather than blocking, so a hung process costs at most kBound. An exit with
    // status 0 gives exit_code 0 and no signal; a SIGKILL gives signal 9 and no exit code. The
    // wait reaps the process, so its status can be had only once.
    ProcessEnd await_end(long pid) override {
        ProcessEnd end;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            int status = 0;
            // Gives 0 while a child is still running, and -1 for a process that isn't a child of
            // this one. A core still owned by the client is the second case; if the client dies
            // meanwhile, a later round finds it as a child.
            const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
            if (r == pid) {
                end.ended = true;
                if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
                return end;
            }
            // Not ours (never handed to us): gone once its parent reaped it.
            if (r < 0 && ::kill(static_cast<pid_t>(pid), 0) != 0) {
                // How it ended is known only to the parent that reaped it, so exit_code and signal
                // stay empty.
                end.ended = true;
                return end;
            }
            // Checked after the look at the process, so an end just before the deadline still
            // counts; past it, ended stays false.
            if (std::chrono::steady_clock::now() >= deadline) return end;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::unique_ptr<platform::ChildProcess> client_;
    // Kept for the object's life, since the answers tell() reads follow the ready line on the same
    // stream.
    std::unique_ptr<platform::PipeReader> output_;
};

}  // namespace

std::unique_ptr<GuardedClient> GuardedClient::start(const std::string& server, bool core_outlives) {
    return std::make_unique<LinuxGuardedClient>(server, core_outlives);
}

}  // namespace kavri::contract
