#include "platform/instance_meeting.h"

#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <thread>
#include <utility>
#include <vector>

namespace kavri::platform {
namespace {

constexpr size_t kMaxLine = 64;
constexpr DWORD kPeerAnswerMs = 2000;

[[noreturn]] void fail(const std::string& what, DWORD code = GetLastError()) {
    throw PlatformError(win::error_text(what, code));
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h, o.h);
        return *this;
    }
};

// The user this process runs as, as a SID in its text form ("S-1-5-21-...").
std::wstring user_sid_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring out(text);
    LocalFree(text);
    return out;
}

const std::wstring& own_sid() {
    static const std::wstring sid = user_sid_of(GetCurrentProcess());
    return sid;
}

bool process_is_ours(DWORD pid) {
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.h) return false;
    const std::wstring sid = user_sid_of(process.h);
    return !sid.empty() && sid == own_sid();
}

// The pipe's name: this session, and a digest of this user and the folder
// (FNV-1a; what keeps others out is the access list and the checks, not
// the name).
std::wstring pipe_name(const std::filesystem::path& data_folder) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    std::error_code ec;
    std::wstring key = own_sid() + L"|" + std::filesystem::absolute(data_folder, ec).wstring();
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    std::uint64_t hash = 1469598103934665603ull;
    for (const wchar_t c : key) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t digest[17];
    swprintf(digest, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"\\\\.\\pipe\\kavrivpn-" + std::to_wstring(session) + L"-" + digest;
}

// One overlapped transfer with a time limit; false on failure, time-out or
// `stop` (then the transfer is cancelled).
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, HANDLE stop, DWORD timeout_ms) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.h) return false;
    OVERLAPPED ov{};
    ov.hEvent = event.h;
    const BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event.h, stop};
    const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &done, FALSE) && done > 0;
}

bool send_line(HANDLE pipe, const std::string& line, HANDLE stop, DWORD timeout_ms) {
    std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        DWORD done = 0;
        if (!transfer(pipe, true, &text[sent], static_cast<DWORD>(text.size() - sent), done, stop, timeout_ms))
            return false;
        sent += done;
    }
    return true;
}

bool read_line(HANDLE pipe, std::string& line, HANDLE stop, DWORD timeout_ms) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD done = 0;
        if (!transfer(pipe, false, &c, 1, done, stop, timeout_ms)) return false;
        if (c == '\n') return true;
        if (line.size() >= kMaxLine) return false;
        line += c;
    }
}

}  // namespace

struct MeetingServer::Impl {
    Handle pipe;
    Handle stop;
    std::string greeting;
    Request request;
    std::thread thread;

    void run() {
        const Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = connected.h;
            ResetEvent(connected.h);
            if (!ConnectNamedPipe(pipe.h, &ov)) {
                const DWORD code = GetLastError();
                if (code == ERROR_IO_PENDING) {
                    HANDLE waits[2] = {connected.h, stop.h};
                    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                        CancelIo(pipe.h);
                        return;
                    }
                    DWORD ignored = 0;
                    if (!GetOverlappedResult(pipe.h, &ov, &ignored, FALSE)) {
                        DisconnectNamedPipe(pipe.h);
                        continue;
                    }
                } else if (code != ERROR_PIPE_CONNECTED) {
                    if (WaitForSingleObject(stop.h, 100) == WAIT_OBJECT_0) return;
                    DisconnectNamedPipe(pipe.h);
                    continue;
                }
            }
            // The access list lets only this user in; the peer's process is
            // checked all the same.
            ULONG client = 0;
            if (GetNamedPipeClientProcessId(pipe.h, &client) && process_is_ours(client) &&
                send_line(pipe.h, greeting, stop.h, kPeerAnswerMs)) {
                std::string line;
                if (read_line(pipe.h, line, stop.h, kPeerAnswerMs) && request) request(line);
            }
            DisconnectNamedPipe(pipe.h);
            if (WaitForSingleObject(stop.h, 0) == WAIT_OBJECT_0) return;
        }
    }
};

MeetingServer::MeetingServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<MeetingServer> MeetingServer::serve(const std::filesystem::path& data_folder, std::string greeting,
                                                    Request request) {
    if (own_sid().empty()) fail("cannot tell which user this program runs as");
    auto impl = std::make_unique<Impl>();
    impl->greeting = std::move(greeting);
    impl->request = std::move(request);

    // A pipe of this name that anyone serves already is never joined: asked
    // first (Wine doesn't refuse a second "first instance"), and refused by
    // the system too, below.
    const std::wstring name = pipe_name(data_folder);
    if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
        throw PlatformError("cannot serve the meeting pipe: another program serves its name");
    // Full access for this user only; no inherited entries.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"D:P(A;;GA;;;" + own_sid() + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        fail("meeting pipe access list");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The first instance of its name, or nothing: a pipe of that name made
    // by anyone else first is never joined.
    impl->pipe = Handle(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 512, 512, 0, &attributes));
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!impl->pipe.h) fail("cannot serve the meeting pipe", code);
    impl->stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!impl->stop.h) fail("meeting stop event");
    Impl* served = impl.get();
    impl->thread = std::thread([served] { served->run(); });
    return std::unique_ptr<MeetingServer>(new MeetingServer(std::move(impl)));
}

// The pipe goes with its last handle.
MeetingServer::~MeetingServer() {
    SetEvent(impl_->stop.h);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::filesystem::path meeting_point_of(const std::filesystem::path& data_folder) {
    return std::filesystem::path(pipe_name(data_folder));
}

Meeting meet(const std::filesystem::path& data_folder, const std::function<std::string(const std::string&)>& reply,
             std::chrono::milliseconds timeout) {
    Meeting result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::max<long long>(0, left.count()));
    };
    const std::wstring name = pipe_name(data_folder);
    Handle pipe;
    for (;;) {
        pipe = Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.h) break;
        const DWORD code = GetLastError();
        if (code == ERROR_PIPE_BUSY && remaining_ms() > 0) {
            WaitNamedPipeW(name.c_str(), std::min<DWORD>(remaining_ms(), 500));
            continue;
        }
        result.outcome = code == ERROR_ACCESS_DENIED ? Meeting::Outcome::NotOurs : Meeting::Outcome::NoAnswer;
        result.problem = win::error_text("nobody serves the meeting pipe", code);
        return result;
    }
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.h, &server) || !process_is_ours(server)) {
        result.outcome = Meeting::Outcome::NotOurs;
        result.problem = "the meeting pipe is served by another user";
        return result;
    }
    std::string greeting;
    if (!read_line(pipe.h, greeting, nullptr, remaining_ms())) {
        result.problem = "the client serving the folder didn't answer";
        return result;
    }
    send_line(pipe.h, reply(greeting), nullptr, std::max<DWORD>(remaining_ms(), 1000));
    result.outcome = Meeting::Outcome::Answered;
    result.greeting = greeting;
    return result;
}

}  // namespace kavri::platform
