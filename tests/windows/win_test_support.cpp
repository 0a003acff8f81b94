/*
 * Gives the Windows tests temporary state that undoes itself and ways to wait for other threads
 * and processes. The scratch folder, private registry hive and environment variable each acquire
 * in the constructor and put back in the destructor, so a test holds them as locals around the
 * code that depends on them. Log lines arrive from any thread under one mutex, and a condition
 * variable wakes the waiting calls. The remaining functions find and start the child program and
 * compute the digest it should print.
 */
#include "win_test_support.h"

#include "platform/windows/win_text.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kavri::wintest {
namespace {

std::wstring unique_suffix() {
    std::random_device rd;
    return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(rd());
}

}  // namespace

std::filesystem::path own_folder() {
    std::wstring path(MAX_PATH * 4, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // On truncation the call returns the buffer size rather than failing, so a full buffer counts
    // as an error too.
    if (n == 0 || n >= path.size()) throw std::runtime_error("GetModuleFileNameW failed");
    path.resize(n);
    return std::filesystem::path(path).parent_path();
}

std::filesystem::path test_child_program() { return own_folder() / L"kavri_test_child.exe"; }

std::unique_ptr<platform::ChildProcess> start_waiting_child(const std::filesystem::path& program) {
    auto child = platform::ChildProcess::start(program, {"wait"});
    auto out = child->take_output();
    std::string line;
    if (!out->read_line(line) || line != "ready")
        throw std::runtime_error("the test child didn't start: " + program.u8string());
    return child;
}

std::string digest_of(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Must match the child's format exactly. No bytes at all give "0 cbf29ce484222325", the
    // untouched starting hash.
    char line[64];
    std::snprintf(line, sizeof line, "%llu %016llx", static_cast<unsigned long long>(bytes.size()),
                  static_cast<unsigned long long>(hash));
    return line;
}

ScratchFolder::ScratchFolder() {
    path_ = std::filesystem::temp_directory_path() / (L"kavri-wintest-" + unique_suffix());
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // The error code overload keeps a file still in use from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

PrivateUserHive::PrivateUserHive() : subkey_(L"Software\\KavriTests\\hive-" + unique_suffix()) {
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &root_, nullptr);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("RegCreateKeyExW: " + win_error(static_cast<DWORD>(rc)));
    rc = RegOverridePredefKey(HKEY_CURRENT_USER, root_);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("RegOverridePredefKey: " + win_error(static_cast<DWORD>(rc)));
}

PrivateUserHive::~PrivateUserHive() {
    // The override has to go first: only then does HKEY_CURRENT_USER mean the real hive again,
    // where subkey_ was created and can be deleted.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
}

void LogLines::add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stamp is 11 characters with its trailing space: "[12:34:56] ready" is stored as "ready".
    // A line of 11 characters or fewer is kept whole.
    lines_.push_back(line.size() > 11 && line[0] == '[' ? line.substr(11) : line);
    changed_.notify_all();
}

std::vector<std::string> LogLines::all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void LogLines::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string LogLines::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, timeout, [&] {
        // Lines already stored count too, and the earliest match wins. It is copied while the lock
        // is held.
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) return !(found = l).empty();
        return false;
    });
    return found;
}

size_t LogLines::count_starting_with(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
}

bool LogLines::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The count is taken before done() runs, so a line added meanwhile isn't missed: with 3
        // seen and 4 stored, the wait below returns at once. done() runs unlocked because it may
        // call members that take this non-recursive mutex.
        size_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen = lines_.size();
        }
        if (done()) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return lines_.size() != seen; })) return false;
    }
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::optional<std::string>& value)
    : name_(platform::win::widen(name)) {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name_.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) saved_ = buffer.substr(0, n);
    // A null value removes the variable. The widened temporary lives until the call returns.
    SetEnvironmentVariableW(name_.c_str(), value ? platform::win::widen(*value).c_str() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string win_error(unsigned long code) {
    return std::system_category().message(static_cast<int>(code)) + " (code " + std::to_string(code) + ")";
}

}  // namespace kavri::wintest
