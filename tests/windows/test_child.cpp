// The program the Windows tests start as a child. What it does depends on its
// first argument:
//   digest             reads standard input to its end, prints "<bytes> <fnv1a-64 hex>"
//   spew N             prints N numbered lines on standard output and N on standard error
//   wait               prints "ready", then sleeps until it is ended
//   wait-input         reads standard input to its end, then exits with 0
//   args FILE          writes its arguments as the C runtime split them to FILE, one a line
//   console            prints whether it has a console window ("window 0" / "window 1")
//   -config stdin:     behaves like the core: digest of its input on standard output, one
//                      line on standard error, then sleeps until it is ended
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
    if (mode == L"-config" && argc > 2 && std::wstring(argv[2]) == L"stdin:") {
        write_all(out, "config " + digest_of_input() + "\r\n");
        write_all(err, "core warning: test core started\r\n");
        Sleep(INFINITE);
        return 0;
    }
    write_all(err, "unknown mode\r\n");
    return 2;
}
