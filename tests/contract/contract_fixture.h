#pragma once
// What the platform contract suites need that differs between the systems.
// The suites (tests/contract/*_contract.cpp) are one source of cases for an
// interface of src/platform, compiled into the Linux test program and into
// the Windows one (run under Wine); each system's fixture
// (linux_fixture.cpp, windows_fixture.cpp) supplies what this header names.

#include "platform/child_process.h"
#include "platform/internet_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavri::contract {

// ------------------------------------------------------------------ the system

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The Windows build run under Wine, where a few things differ from Windows
// (each check that meets one says which).
bool under_wine();

// Generous: only a broken stop or a hung child ever waits this long.
constexpr auto kBound = std::chrono::seconds(60);

// ------------------------------------------------------------------ programs

// The test child (test_child.cpp) beside the test program.
std::filesystem::path test_child_program();
// `stem` as the name of a program of this system ("stem" / "stem.exe").
std::string program_name(const std::string& stem);

// Starts the test child in `mode` (and its arguments); when it says a first
// line (such as "ready"), that line is returned in `said`: a child that said
// it runs its own code has left its start-up behind (Wine can lose a
// termination that reaches a process still starting up, which no real core
// ever is when it is ended).
std::unique_ptr<platform::ChildProcess> start_child(const std::vector<std::string>& arguments);
std::unique_ptr<platform::ChildProcess> start_child_saying(const std::vector<std::string>& arguments,
                                                           const std::string& first_line);

// Every line of a reader until its end, the empty ones ("\r\n" may come as a
// line and an empty one) left out.
std::vector<std::string> non_empty_lines(platform::PipeReader& reader);

// "<byte count> <FNV-1a 64-bit hash in hex>": what the test child's digest
// mode prints for the bytes it read.
std::string digest_of(const std::string& bytes);

// Whether the system's text for a program that isn't there is in `error`.
bool says_program_missing(const std::string& error);

// ------------------------------------------------------------------ processes

long own_pid();
// A process id no process has, and none will be given while the test runs.
long unused_pid();
// What the process table lists for a process started from the program at
// `program` (Linux: the name the kernel keeps, cut to 15 bytes, and the
// executable's name; Windows: the executable's name).
std::vector<std::string> listed_names(const std::filesystem::path& program);
// Once a ChildProcess has reaped its ended child, nothing of it is left
// (Linux: no zombie); where the system keeps nothing to look at, true.
bool leaves_nothing_behind(long pid);

// ------------------------------------------------------------------ files

// A fresh folder under the user's temporary folder (on Windows in a profile
// named with Cyrillic letters), removed with everything in it when destroyed.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
size_t entries_in(const std::filesystem::path& folder);

// Fails the test unless only the file's owner may read or write it (Linux:
// mode 0600; Windows: the access list).
void expect_owner_only(const std::filesystem::path& file);
// Whether the system's text for a folder that isn't there is in `error`.
bool says_folder_missing(const std::string& error);

// ------------------------------------------------------------------ sockets

// A TCP socket of this process bound to `address` ("127.0.0.1", "0.0.0.0",
// "127.0.0.2") at a port the system picks; listening when asked.
class HeldPort {
public:
    HeldPort(const char* address, bool listening);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }
    void release();

private:
    long long socket_ = -1;
    int port_ = 0;
};

// Whether a bind to 127.0.0.1:`port` succeeds now (a socket of the test's
// own, without the probe's options), released at once.
bool plain_bind_succeeds(int port);

// ------------------------------------------------------------------ proxy settings

// The per-user proxy settings the test works on, read and written beside the
// implementation the way another program would (Linux: the gsettings
// command; Windows: the registry functions). private_to_test(): this test
// process's own (Linux: its keyfile; Windows: a private HKEY_CURRENT_USER);
// shared_with_children(): what a program the test starts sees too (Linux:
// the same keyfile, inherited; Windows: the prefix's real per-user key, so
// such tests hold a lock).
class ProxyStore {
public:
    static std::unique_ptr<ProxyStore> private_to_test();
    static std::unique_ptr<ProxyStore> shared_with_children();
    virtual ~ProxyStore() = default;

    // The implementation under test, on these settings.
    virtual platform::InternetSettings& settings() = 0;
    // Settings that don't exist (Linux: a schema that isn't installed;
    // Windows: a user hive without the Internet settings key).
    virtual std::shared_ptr<platform::InternetSettings> missing() = 0;
    // After a failed open of missing(): the text names what was missing, and
    // nothing was created.
    virtual void expect_missing_failure(const std::string& error) = 0;

    // As a user or another program sets them.
    virtual void set(bool enabled, const std::string& host, int port) = 0;
    virtual bool enabled() = 0;
    // "host:port" the settings name now ("" when none).
    virtual std::string server() = 0;
    // Fails the test unless the settings are in the form the system's
    // programs read for "on, at host:port" (Linux: mode 'manual' and the
    // http and https pairs; Windows: a REG_DWORD 1 and a REG_SZ with exactly
    // one terminating null).
    virtual void expect_switched_on_form(const std::string& host, int port) = 0;
    // An earlier value that named other servers for http and https (Linux:
    // two pairs; Windows: a per-protocol ProxyServer text).
    virtual void set_mixed_servers() = 0;
    // A value of the user's beside the proxy (Linux: the hosts that bypass
    // it; Windows: ProxyOverride), and whether it is still as it was set.
    virtual void set_user_value() = 0;
    virtual bool user_value_kept() = 0;
};

// ------------------------------------------------------------------ the guard

// The guard program the client starts (kavrivpn-guard).
std::filesystem::path guard_program();

// How a process ended, as far as the system tells a process that isn't its
// parent: its exit status, or the signal (POSIX) that ended it.
struct ProcessEnd {
    bool ended = false;
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// A process playing the client around the guard (guard_client.cpp), started
// so that it can be killed hard: it starts a core (the test child, which on
// Linux drops its death signal when `core_outlives`, so that only the guard
// can end it; on Windows the client's job object ends it in any case), the
// guard, hands the guard the core and `server` ("host:port"), switches the
// proxy on (the settings of ProxyStore::shared_with_children()) and then
// obeys lines: "end-core" (answers "core-ended"), "release" ("released"),
// "exit".
class GuardedClient {
public:
    static std::unique_ptr<GuardedClient> start(const std::string& server, bool core_outlives);
    virtual ~GuardedClient() = default;

    long guard_pid() const { return guard_pid_; }
    long core_pid() const { return core_pid_; }
    virtual long client_pid() const = 0;
    // Sends a line; with `answer`, fails the test unless the client answers it.
    virtual void tell(const std::string& command, const std::string& answer = {}) = 0;
    // Ends the client without asking (SIGKILL; TerminateProcess) and waits for its end.
    virtual void kill_client() = 0;
    // Waits (at most kBound) for the client's own end after "exit".
    virtual bool client_ends() = 0;
    // Waits for the guard or the core to end (at most kBound).
    virtual ProcessEnd await_end(long pid) = 0;

protected:
    long guard_pid_ = 0;
    long core_pid_ = 0;
};

}  // namespace kavri::contract
