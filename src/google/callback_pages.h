#pragma once
// The pages the loopback listener answers the browser with.

#include <string>

namespace kavri::google {

// The page after a usable redirect: the check icon (drawn by the icon script
// at `icon_script_url`), the success texts and a countdown from 5 to 0 after
// which the page closes its window.
std::string success_page(const std::string& icon_script_url);

// The one-line page for every other request.
inline constexpr const char* kPlainCallbackPage = "<html><body>KAVRI VPN OAuth Callback</body></html>";

}  // namespace kavri::google
