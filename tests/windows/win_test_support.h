#pragma once
// Helpers of the Windows tests: where the test programs are, a private scratch
// folder, and a private HKEY_CURRENT_USER for tests that must not share the
// real one.

#include <windows.h>

#include "platform/child_process.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavri::wintest {

// The folder of the running test executable (the helper programs sit beside it).
std::filesystem::path own_folder();

// The small program the child-process and process-table tests start.
std::filesystem::path test_child_program();

// Starts the test child in "wait" mode and returns once it runs its own code
// (it said "ready"): Wine can lose a termination that reaches a process still
// starting up, which no real core ever is when it is ended.
std::unique_ptr<platform::ChildProcess> start_waiting_child(const std::filesystem::path& program);

// "<byte count> <FNV-1a 64-bit hash in hex>": what the test child prints for
// the bytes it read.
std::string digest_of(const std::string& bytes);

// A fresh folder under the user's temporary folder, removed with everything
// in it when destroyed.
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

// For its lifetime this process's HKEY_CURRENT_USER is an empty key of its
// own (RegOverridePredefKey), so a test can shape the user's hive and no
// other test sees it. The key is deleted afterwards.
class PrivateUserHive {
public:
    PrivateUserHive();
    ~PrivateUserHive();
    PrivateUserHive(const PrivateUserHive&) = delete;
    PrivateUserHive& operator=(const PrivateUserHive&) = delete;
    // The real key that stands in for HKEY_CURRENT_USER.
    HKEY root() const { return root_; }

private:
    std::wstring subkey_;
    HKEY root_ = nullptr;
};

// Log lines, from any thread, without their "[HH:MM:SS] " stamp.
class LogLines {
public:
    void add(const std::string& line);
    std::vector<std::string> all();
    void clear();
    // Waits until a line starting with `prefix` came; returns it ("" if none
    // within `timeout`).
    std::string wait_for(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    size_t count_starting_with(const std::string& prefix);
    // Waits until `done` holds (asked again at every new line); false if it
    // didn't within `timeout`. `done` may call the counting members.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// An environment variable of this process (and so of the children it
// starts), set to UTF-8 `value` or removed (nullopt) for its lifetime, then
// put back as it was. Wide throughout: the narrow environment holds only the
// ANSI code page.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

// True under Wine, where a few things differ from Windows (noted where checked).
bool running_under_wine();

// Text of GetLastError / a registry result, for assertion messages.
std::string win_error(unsigned long code);

}  // namespace kavri::wintest
