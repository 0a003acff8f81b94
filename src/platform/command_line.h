#pragma once
// Command-line text that the Windows parser (CommandLineToArgvW and the C
// runtime) splits back into exactly the given arguments.

#include <string>
#include <vector>

namespace kavri::platform {

// One argument in double quotes; embedded quotes and the backslashes before
// them, and trailing backslashes, escaped.
std::string quote_windows_argument(const std::string& argument);

// Every argument quoted, joined by single blanks.
std::string join_windows_command_line(const std::vector<std::string>& arguments);

}  // namespace kavri::platform
