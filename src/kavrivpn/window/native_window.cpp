#include "kavrivpn/window/native_window.h"

#include "analytics/analytics.h"

#include <QWidget>

#include <exception>

#ifdef _WIN32
#include <windows.h>
#include <dwmapi.h>
#endif

namespace kavri::shell {

void use_dark_title_bar(QWidget* window) {
#ifdef _WIN32
    try {
        // winId() creates the native window before it is shown.
        const HWND hwnd = reinterpret_cast<HWND>(window->winId());
        const int dark = 2;
        DwmSetWindowAttribute(hwnd, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof(dark));
    } catch (const std::exception& e) {
        analytics::record_failure(e);
    }
#else
    (void)window;
#endif
}

}  // namespace kavri::shell
