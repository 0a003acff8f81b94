// The program the Windows tests start as a child. What it does depends on its
// first argument:
//   digest             reads standard input to its end, prints "<bytes> <fnv1a-64 hex>"
//   spew N             prints N numbered lines on standard output and N on standard error
//   wait               prints "ready", then sleeps until it is ended
//   wait-input         reads standard input to its end, then exits with 0
//   args FILE          writes its arguments as the C runtime split them to FILE, one a line
//   console            prints whether it has a console window ("window 0" / "window 1")
//   listen             listens on a free loopback port, prints "port <n>", sleeps until ended
//   -config stdin:     behaves like the core: digest of its input on standard output, one
//                      line on standard error, then sleeps until it is ended. Environment:
//                        KAVRI_CORE_EXIT_AT_ONCE=text  instead: text on standard error, exit 1
//                        KAVRI_CORE_LISTEN_PORT=n      listen on 127.0.0.1:n first, then say
//                                                      "Xray <pid> started" (a taken port:
//                                                      "Failed to start: can't listen ...", exit 1)
//                        KAVRI_CORE_EXIT_WHEN=path     once that file exists, exit with
//                                                      KAVRI_CORE_EXIT_CODE (default 3)
// After winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

void write_all(HANDLE h, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr)) ExitProcess(3);
        done += wrote;
    }
}

// Every byte of standard input: its count and FNV-1a 64-bit hash.
std::string digest_of_input() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t count = 0;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ull;
        }
        count += got;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%llu %016llx", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(hash));
    return line;
}

// Line i of a stream: "<tag> <i> " then filler up to 120 characters.
std::string numbered_line(const char* tag, int i) {
    std::string line = std::string(tag) + " " + std::to_string(i) + " ";
    while (line.size() < 120) line += static_cast<char>('a' + (line.size() + static_cast<size_t>(i)) % 26);
    return line;
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// A listening socket on 127.0.0.1:`port` (0: any free one); INVALID_SOCKET
// when it can't be had. Connections wait in the backlog: nobody accepts them.
SOCKET listen_on_loopback(int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

int bound_port(SOCKET s) {
    sockaddr_in addr{};
    int size = sizeof addr;
    return getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) == 0 ? ntohs(addr.sin_port) : 0;
}

// The core mode: what the engine starts as its core.
int act_as_core(HANDLE out, HANDLE err) {
    const std::string config = digest_of_input();
    const std::wstring exit_at_once = environment(L"KAVRI_CORE_EXIT_AT_ONCE");
    if (!exit_at_once.empty()) {
        write_all(err, utf8(exit_at_once.c_str()) + "\r\n");
        return 1;
    }
    write_all(out, "config " + config + "\r\n");
    write_all(err, "core warning: test core started\r\n");
    const std::string port = utf8(environment(L"KAVRI_CORE_LISTEN_PORT").c_str());
    if (!port.empty()) {
        if (listen_on_loopback(std::atoi(port.c_str())) == INVALID_SOCKET) {
            write_all(err, "Failed to start: can't listen on 127.0.0.1:" + port + "\r\n");
            return 1;
        }
        write_all(out, "Xray " + std::to_string(GetCurrentProcessId()) + " started\r\n");
    }
    const std::wstring exit_when = environment(L"KAVRI_CORE_EXIT_WHEN");
    if (exit_when.empty()) Sleep(INFINITE);
    while (GetFileAttributesW(exit_when.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    const std::string code = utf8(environment(L"KAVRI_CORE_EXIT_CODE").c_str());
    return code.empty() ? 3 : std::atoi(code.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);

    if (mode == L"digest") {
        write_all(out, digest_of_input() + "\r\n");
        return 0;
    }
    if (mode == L"spew" && argc > 2) {
        const int n = _wtoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            write_all(out, numbered_line("out", i) + "\r\n");
            write_all(err, numbered_line("err", i) + "\n");
        }
        return 0;
    }
    if (mode == L"wait") {
        write_all(out, "ready\r\n");
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"wait-input") {
        digest_of_input();
        return 0;
    }
    if (mode == L"args" && argc > 2) {
        std::string text;
        for (int i = 3; i < argc; ++i) text += "[" + utf8(argv[i]) + "]\n";
        HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return 4;
        write_all(f, text);
        CloseHandle(f);
        return 0;
    }
    if (mode == L"console") {
        write_all(out, GetConsoleWindow() ? "window 1\r\n" : "window 0\r\n");
        return 0;
    }
    if (mode == L"listen") {
        const SOCKET s = listen_on_loopback(0);
        if (s == INVALID_SOCKET) return 5;
        write_all(out, "port " + std::to_string(bound_port(s)) + "\r\n");
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"-config" && argc > 2 && std::wstring(argv[2]) == L"stdin:") return act_as_core(out, err);
    write_all(err, "unknown mode\r\n");
    return 2;
}
