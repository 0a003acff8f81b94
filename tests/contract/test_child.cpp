// The program the platform tests start as a child, on both systems. What it
// does depends on its first argument:
//   digest             reads standard input to its end, prints "<bytes> <fnv1a-64 hex>"
//   spew N             prints N numbered lines on standard output ("\r\n" ends) and N on
//                      standard error ("\n" ends)
//   echo               for every line of standard input prints "out:<line>" on standard
//                      output and "err:<line>" on standard error
//   endings            prints "a\r\nb\rc\nlast-without-end" and exits
//   wait               prints "ready", then sleeps until it is ended
//   wait-input         reads standard input to its end, then exits with 0
//   exit N             reads standard input to its end, then exits with N
//   close-input        closes its standard input, prints "closed", sleeps until ended
//   listen             listens on a free loopback port, prints "port <n>", sleeps until ended
//   hold-lock FILE     takes the instance lock of FILE, prints "held" ("refused",
//                      "unusable: <why>"), sleeps until ended
//   args FILE ARG...   writes its arguments after FILE as the C runtime split them to
//                      FILE, one "[arg]" a line
// Linux only:
//   ignore-termination ignores SIGTERM, prints "ready", sleeps until ended
//   kill-self          reads standard input to its end, then ends itself with SIGKILL
//   core [--no-deathsig] sleeps until ended; --no-deathsig drops the death signal it
//                      inherited, so only the guard can end it once its client is gone
// Windows only:
//   console            prints whether it has a console window ("window 0" / "window 1")
//   -config stdin:     behaves like the core: digest of its input on standard output, one
//                      line on standard error, then sleeps until it is ended. Environment:
//                        KAVRI_CORE_EXIT_AT_ONCE=text  instead: text on standard error, exit 1
//                        KAVRI_CORE_LISTEN_PORT=n      listen on 127.0.0.1:n first, then say
//                                                      "Xray <pid> started" (a taken port:
//                                                      "Failed to start: can't listen ...", exit 1)
//                        KAVRI_CORE_EXIT_WHEN=path     once that file exists, exit with
//                                                      KAVRI_CORE_EXIT_CODE (default 3)
#include "platform/instance_lock.h"

#ifdef _WIN32
// After winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

void write_to(HANDLE h, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr)) ExitProcess(3);
        done += wrote;
    }
}

void write_out(const std::string& text) { write_to(GetStdHandle(STD_OUTPUT_HANDLE), text); }
void write_err(const std::string& text) { write_to(GetStdHandle(STD_ERROR_HANDLE), text); }

// Bytes of standard input; 0 at its end.
size_t read_input(char* buffer, size_t size) {
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
}

[[noreturn]] void sleep_until_ended() {
    for (;;) Sleep(INFINITE);
}

std::string environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? utf8(std::wstring(value, n).c_str()) : std::string();
}

using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }

#else

void write_to(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::_Exit(3);
        done += static_cast<size_t>(n);
    }
}

void write_out(const std::string& text) { write_to(1, text); }
void write_err(const std::string& text) { write_to(2, text); }

size_t read_input(char* buffer, size_t size) {
    const ssize_t n = ::read(0, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

[[noreturn]] void sleep_until_ended() {
    for (;;) ::pause();
}

using Socket = int;
const Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }

#endif

// Every byte of standard input: its count and FNV-1a 64-bit hash.
std::string digest_of_input() {
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t count = 0;
    static char buffer[65536];
    while (const size_t got = read_input(buffer, sizeof buffer)) {
        for (size_t i = 0; i < got; ++i) {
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

// A listening socket on 127.0.0.1:`port` (0: any free one); kNoSocket when
// it can't be had. Connections wait in the backlog: nobody accepts them.
Socket listen_on_loopback(int port) {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return kNoSocket;
#endif
    const Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0) {
        close_socket(s);
        return kNoSocket;
    }
    return s;
}

int bound_port(Socket s) {
    sockaddr_in addr{};
#ifdef _WIN32
    int size = sizeof addr;
#else
    socklen_t size = sizeof addr;
#endif
    return getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) == 0 ? ntohs(addr.sin_port) : 0;
}

void echo_lines() {
    std::string pending;
    char buffer[4096];
    while (const size_t got = read_input(buffer, sizeof buffer)) {
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            write_out("out:" + line + "\n");
            write_err("err:" + line + "\n");
        }
    }
}

#ifdef _WIN32

// The core mode: what the engine starts as its core.
int act_as_core() {
    const std::string config = digest_of_input();
    const std::string exit_at_once = environment(L"KAVRI_CORE_EXIT_AT_ONCE");
    if (!exit_at_once.empty()) {
        write_err(exit_at_once + "\r\n");
        return 1;
    }
    write_out("config " + config + "\r\n");
    write_err("core warning: test core started\r\n");
    const std::string port = environment(L"KAVRI_CORE_LISTEN_PORT");
    if (!port.empty()) {
        if (listen_on_loopback(std::atoi(port.c_str())) == kNoSocket) {
            write_err("Failed to start: can't listen on 127.0.0.1:" + port + "\r\n");
            return 1;
        }
        write_out("Xray " + std::to_string(GetCurrentProcessId()) + " started\r\n");
    }
    const std::string exit_when = environment(L"KAVRI_CORE_EXIT_WHEN");
    if (exit_when.empty()) sleep_until_ended();
    while (GetFileAttributesW(wide(exit_when).c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    const std::string code = environment(L"KAVRI_CORE_EXIT_CODE");
    return code.empty() ? 3 : std::atoi(code.c_str());
}

#endif

int run(const std::vector<std::string>& args) {
    const std::string mode = args.size() > 1 ? args[1] : "";

    if (mode == "digest") {
        write_out(digest_of_input() + "\r\n");
        return 0;
    }
    if (mode == "spew" && args.size() > 2) {
        const int n = std::atoi(args[2].c_str());
        for (int i = 0; i < n; ++i) {
            write_out(numbered_line("out", i) + "\r\n");
            write_err(numbered_line("err", i) + "\n");
        }
        return 0;
    }
    if (mode == "echo") {
        echo_lines();
        return 0;
    }
    if (mode == "endings") {
        write_out("a\r\nb\rc\nlast-without-end");
        return 0;
    }
    if (mode == "wait") {
        write_out("ready\r\n");
        sleep_until_ended();
    }
    if (mode == "wait-input") {
        digest_of_input();
        return 0;
    }
    if (mode == "exit" && args.size() > 2) {
        digest_of_input();
        return std::atoi(args[2].c_str());
    }
    if (mode == "close-input") {
#ifdef _WIN32
        CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
        SetStdHandle(STD_INPUT_HANDLE, nullptr);
#else
        ::close(0);
#endif
        write_out("closed\n");
        sleep_until_ended();
    }
    if (mode == "listen") {
        const Socket s = listen_on_loopback(0);
        if (s == kNoSocket) return 5;
        write_out("port " + std::to_string(bound_port(s)) + "\r\n");
        sleep_until_ended();
    }
    if (mode == "hold-lock" && args.size() > 2) {
#ifdef _WIN32
        kavri::platform::InstanceLock lock{std::filesystem::path(wide(args[2]))};
#else
        kavri::platform::InstanceLock lock{std::filesystem::path(args[2])};
#endif
        switch (lock.try_lock()) {
            case kavri::platform::InstanceLock::Outcome::Held: write_out("held\n"); break;
            case kavri::platform::InstanceLock::Outcome::HeldByAnother: write_out("refused\n"); break;
            case kavri::platform::InstanceLock::Outcome::Unusable: write_out("unusable: " + lock.error() + "\n"); break;
        }
        sleep_until_ended();
    }
    if (mode == "args" && args.size() > 2) {
        std::string text;
        for (size_t i = 3; i < args.size(); ++i) text += "[" + args[i] + "]\n";
#ifdef _WIN32
        HANDLE f = CreateFileW(wide(args[2]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (f == INVALID_HANDLE_VALUE) return 4;
        write_to(f, text);
        CloseHandle(f);
#else
        FILE* f = std::fopen(args[2].c_str(), "wb");
        if (!f) return 4;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
#endif
        return 0;
    }
#ifdef _WIN32
    if (mode == "console") {
        write_out(GetConsoleWindow() ? "window 1\r\n" : "window 0\r\n");
        return 0;
    }
    if (mode == "-config" && args.size() > 2 && args[2] == "stdin:") return act_as_core();
#else
    if (mode == "ignore-termination") {
        ::signal(SIGTERM, SIG_IGN);
        write_out("ready\n");
        sleep_until_ended();
    }
    if (mode == "kill-self") {
        digest_of_input();
        ::raise(SIGKILL);
    }
    if (mode == "core") {
        if (args.size() > 2 && args[2] == "--no-deathsig") ::prctl(PR_SET_PDEATHSIG, 0);
        sleep_until_ended();
    }
#endif
    write_err("unknown mode\n");
    return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
