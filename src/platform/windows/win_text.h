#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary, and the system's text for an error code.

#include <string>

namespace kavri::platform::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// "<what>: <system message> (code N)"
std::string error_text(const std::string& what, unsigned long code);

}  // namespace kavri::platform::win
