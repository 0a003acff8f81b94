#include "common/diagnostics.h"

#include "common/clean_text.h"
#include "common/masking.h"

#include <mutex>

#ifdef _WIN32
#include "platform/windows/win_text.h"

#include <windows.h>
#else
#include <cstdio>
#endif

namespace kavri {
namespace {

// Never destroyed, like the secrets' registry: a thread may still write a
// line while the process runs its exit handlers.
std::mutex& sink_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

LineSink& current_sink() {
    static auto* sink = new LineSink;
    return *sink;
}

#ifdef _WIN32

enum class Output { Unknown, Nowhere, Console, Bytes };

Output kind_of(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return Output::Nowhere;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) return Output::Console;
    SetLastError(NO_ERROR);
    if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return Output::Nowhere;
    return Output::Bytes;
}

// What standard output is, looked at with the first line (under the sink's
// mutex) and again after attach_parent_console.
Output& standard_output() {
    static Output output = Output::Unknown;
    if (output == Output::Unknown) output = kind_of(GetStdHandle(STD_OUTPUT_HANDLE));
    return output;
}

void write_out(const std::string& line) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (standard_output() == Output::Console) {
        // The console's code page would show UTF-8 bytes as other letters.
        const std::wstring text = platform::win::widen(line) + L"\n";
        size_t done = 0;
        while (done < text.size()) {
            DWORD wrote = 0;
            if (!WriteConsoleW(h, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr) ||
                wrote == 0)
                return;
            done += wrote;
        }
        return;
    }
    const std::string bytes = line + "\n";
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr) || wrote == 0)
            return;
        done += wrote;
    }
}

#endif

}  // namespace

void write_line(std::string_view text) {
#ifdef _WIN32
    {
        std::lock_guard<std::mutex> lock(sink_mutex());
        if (!current_sink() && standard_output() == Output::Nowhere) return;
    }
#endif
    // Lines quote outside text (server names, replies): nothing of it may
    // act on the terminal that shows them, and a link quoted anywhere in
    // one (an error text, a key) keeps its user id to itself.
    std::string line = printable_line(mask_links(mask_registered_secrets(std::string(text))));
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (auto& sink = current_sink()) {
        sink(line);
        return;
    }
#ifdef _WIN32
    if (standard_output() != Output::Nowhere) write_out(line);
#else
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
#endif
}

LineSink set_line_sink(LineSink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    LineSink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

void attach_parent_console() {
#ifdef _WIN32
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (kind_of(GetStdHandle(STD_OUTPUT_HANDLE)) == Output::Nowhere && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // The standard handles a GUI program was started with are empty;
        // the console's own output buffer serves both streams.
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            SetStdHandle(STD_OUTPUT_HANDLE, console);
            if (kind_of(GetStdHandle(STD_ERROR_HANDLE)) == Output::Nowhere) SetStdHandle(STD_ERROR_HANDLE, console);
        }
    }
    standard_output() = Output::Unknown;
#endif
}

}  // namespace kavri
