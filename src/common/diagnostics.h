#pragma once
// Diagnostic lines: the client's log on standard output. Each call writes one
// whole line, so lines from the GUI thread and worker threads never interleave.
// Every secret known to the masking registry is replaced by "***" first,
// and control characters are written as visible escapes (clean_text.h).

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

}  // namespace kavri
