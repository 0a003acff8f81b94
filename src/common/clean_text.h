#pragma once
// Text from outside (server names, countries, e-mail addresses, reply
// fields) made harmless where it is shown. A terminal obeys control
// characters (a server name can change the window title or clear the
// screen), and a label obeys bidirectional overrides (a name can show
// reversed or hide what follows it).

#include <string>
#include <string_view>

namespace kavri {

// For diagnostic lines: every control character (C0 but tab, DEL, C1), every
// bidirectional control (embeddings, overrides, isolates, direction marks),
// the line and paragraph separators and every byte that is not valid UTF-8
// are written out as visible escapes ("\x1b", "\u009b", "\u202e"), so
// nothing of the text acts on the terminal or reorders the line, and nothing
// of it is lost either.
std::string printable_line(std::string_view text);

// For labels and painted text: control characters and the bidirectional
// embedding, override and isolate marks are dropped, bytes that are not
// valid UTF-8 become U+FFFD.
std::string display_text(std::string_view text);

}  // namespace kavri
