/*
 * Converts text between UTF-8 and UTF-16 and formats system error codes. Each conversion calls
 * Windows twice, first to count the units, then to fill a string of that size.
 */
#include "platform/windows/win_text.h"

#include <windows.h>

namespace kavri::platform::win {

std::wstring widen(const std::string& utf8) {
    // The conversion call treats a length of 0 as an error, so empty text returns early.
    if (utf8.empty()) return {};
    // With flags 0, malformed UTF-8 is replaced rather than refused. The explicit length keeps a
    // terminator out of the count.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string error_text(const std::string& what, unsigned long code) {
    wchar_t* message = nullptr;
    // Windows allocates the message, hence the address of the pointer and the LocalFree below.
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = n && message ? std::wstring(message, n) : std::wstring();
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    // A code without a system message still shows its number, after an empty text.
    return what + ": " + narrow(text) + " (code " + std::to_string(code) + ")";
}

}  // namespace kavri::platform::win
