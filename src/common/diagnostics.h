#pragma once
// Diagnostic lines: the client's log on standard output. Each call writes one
// whole line, so lines from the GUI thread and worker threads never interleave.
// Every secret known to the masking registry is replaced by "***" first,
// and control characters are written as visible escapes (clean_text.h).
//
// On Windows a console gets the line as UTF-16 (WriteConsoleW), so it shows
// whatever the console's code page; a file or pipe gets the UTF-8 bytes, as
// on Linux. Where standard output leads nowhere (a GUI-subsystem program
// started from Explorer) a line costs no more than that check.

#include <functional>
#include <string>
#include <string_view>

namespace kavri {

void write_line(std::string_view text);

// Replaces where lines go (standard output by default); returns the previous
// sink. Used by tools that embed the client's code and by tests that read
// the lines back. Passing an empty function restores standard output.
using LineSink = std::function<void(std::string_view line)>;
LineSink set_line_sink(LineSink sink);

// Windows: a GUI-subsystem program gets no console. When its standard output
// leads nowhere and it was started from a console (a command prompt), this
// attaches to that console and makes it standard output and error, so the
// lines show there; a program started otherwise stays without one (no
// console window opens). Output already redirected to a file or pipe is
// kept. Call once, first thing in main. Does nothing on Linux.
void attach_parent_console();

}  // namespace kavri
