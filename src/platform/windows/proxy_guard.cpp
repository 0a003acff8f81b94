#include "platform/proxy_guard.h"

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/internet_settings.h"
#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kavri::platform {
namespace {

constexpr std::string_view kProxyPrefix = "proxy ";
constexpr std::string_view kBeforePrefix = "before ";
constexpr std::string_view kRelease = "release";

[[noreturn]] void fail(const std::string& what) { throw PlatformError(win::error_text(what, GetLastError())); }

void close_handle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

// What the thread that waits for the guard's end shares with the guard
// object: whether the guard was released, and whom to tell of an end that
// came first.
struct GuardLife {
    std::mutex mutex;
    bool released = false;
    ProxyGuard::EndedCallback ended;
};

}  // namespace

struct ProxyGuard::Impl {
    DWORD pid = 0;
    HANDLE channel = nullptr;  // the write end of the guard's standard input
    std::shared_ptr<GuardLife> life;
};

ProxyGuard::ProxyGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ProxyGuard> ProxyGuard::start(const std::filesystem::path& guard_program, EndedCallback ended) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) fail("CreatePipe");
    // Our end is never inherited: no other process holds it open.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    // The guard waits on this handle to us; only SYNCHRONIZE, inherited by
    // the guard alone.
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0)) {
        const DWORD err = GetLastError();
        CloseHandle(read_end);
        CloseHandle(write_end);
        throw PlatformError(win::error_text("DuplicateHandle", err));
    }

    // Only these two handles reach the guard, whatever else of ours is
    // inheritable at this moment (a core's pipes being set up on another
    // thread, say).
    HANDLE inherited[] = {read_end, self};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool ok = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
              UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                        nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = read_end;
    si.lpAttributeList = attributes;

    const std::wstring path = guard_program.wstring();
    std::wstring command_line = win::widen(join_windows_command_line(
        {guard_program.u8string(), "--client", std::to_string(reinterpret_cast<uintptr_t>(self))}));
    PROCESS_INFORMATION pi{};
    DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    if (ok) {
        // Out of any job we were started in, so a launcher's job closing
        // with us doesn't end the guard too; a job that forbids it keeps it.
        ok = CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, TRUE, flags | CREATE_BREAKAWAY_FROM_JOB,
                            nullptr, nullptr, &si.StartupInfo, &pi) ||
             CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                            &si.StartupInfo, &pi);
    }
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(read_end);
    CloseHandle(self);
    if (!ok) {
        CloseHandle(write_end);
        throw PlatformError(win::error_text("can't start " + guard_program.u8string(), err));
    }
    CloseHandle(pi.hThread);

    auto life = std::make_shared<GuardLife>();
    life->ended = std::move(ended);
    // Waits on the guard itself: an end before the release is told at once.
    std::thread([process = pi.hProcess, life] {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        std::lock_guard<std::mutex> lock(life->mutex);
        if (!life->released && life->ended) life->ended();
    }).detach();

    auto impl = std::make_unique<Impl>();
    impl->pid = pi.dwProcessId;
    impl->channel = write_end;
    impl->life = std::move(life);
    return std::unique_ptr<ProxyGuard>(new ProxyGuard(std::move(impl)));
}

namespace {

void send_line(HANDLE channel, const std::string& line) {
    const std::string text = line + "\n";
    DWORD wrote = 0;
    if (!WriteFile(channel, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) || wrote != text.size())
        fail("guard channel");
}

}  // namespace

ProxyGuard::~ProxyGuard() {
    {
        // Waits for a report in progress; none comes after this.
        std::lock_guard<std::mutex> lock(impl_->life->mutex);
        impl_->life->released = true;
    }
    try {
        send_line(impl_->channel, std::string(kRelease));
    } catch (const PlatformError&) {
        // A guard that is already gone has nothing left to undo.
    }
    close_handle(impl_->channel);
}

long ProxyGuard::pid() const { return static_cast<long>(impl_->pid); }

void ProxyGuard::watch_core(const ChildProcess&) {
    // The core is in this program's job object, which ends it when this
    // program's handle on the job closes at its end.
}

void ProxyGuard::watch_proxy(const std::string& server, const ProxySnapshot& before) {
    // The settings first: the guard never holds a value without the
    // settings that go with it.
    send_line(impl_->channel, std::string(kBeforePrefix) + snapshot_text(before));
    send_line(impl_->channel, std::string(kProxyPrefix) + server);
}

// ----------------------------------------------------------- the guard side

int run_proxy_guard(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--client") return 2;
    char* end = nullptr;
    const auto value = std::strtoull(argv[2], &end, 10);
    if (!end || *end != '\0') return 2;
    HANDLE client = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    HANDLE channel = GetStdHandle(STD_INPUT_HANDLE);

    // The channel ends (a broken pipe) when the client's write end closes:
    // at a release, or at the client's end however it came.
    std::string proxy;
    std::string before;
    std::string pending;
    char buffer[512];
    bool released = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(channel, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        pending.append(buffer, got);
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (line == kRelease) released = true;
            if (line.compare(0, kProxyPrefix.size(), kProxyPrefix) == 0) proxy = line.substr(kProxyPrefix.size());
            if (line.compare(0, kBeforePrefix.size(), kBeforePrefix) == 0) before = line.substr(kBeforePrefix.size());
        }
        if (released) return 0;
    }
    // The client itself, not only its end of the pipe, must be gone.
    WaitForSingleObject(client, INFINITE);
    CloseHandle(client);
    if (proxy.empty()) return 0;
    // Settings that can't be read back are no reason to leave the proxy on:
    // it is switched off then.
    const ProxySnapshot saved = snapshot_from_text(before).value_or(ProxySnapshot{});
    try {
        restore_if_still(*system_internet_settings(), proxy, saved);
    } catch (const std::exception& e) {
        std::cerr << "kavrivpn-guard: can't restore the system proxy: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace kavri::platform
