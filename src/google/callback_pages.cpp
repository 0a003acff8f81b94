/*
 * Assembles the HTML document shown in the browser after sign-in. success_page() copies the fixed
 * kHead, adds a script tag when an icon script URL is configured, and closes the document. That
 * URL is the only text that varies, and it passes through html_attribute() on its way into the
 * page.
 */
#include "google/callback_pages.h"

namespace kavri::google {

namespace {

// Makes text fit a double-quoted attribute. One pass reads the input only, so the "&" of an added
// entity isn't escaped again: "s.js?a=1&b=2" becomes "s.js?a=1&amp;b=2", which the browser reads
// back as the original. Bytes of multi-byte UTF-8 characters match no case and are copied
// unchanged.
std::string html_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Ends with body and html still open, so it isn't a whole document by itself. The starting 5
// stands both in the countdown box and in the script's `count`; change them together. The timer
// shows 4 after one second and 0 after about five, then stops itself and calls window.close().
// Browsers may refuse that for a window no script opened. The raw string ends at the first
// parenthesis followed by a double quote, so the page text must not contain that pair.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="ru">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>KAVRI VPN - Успешная авторизация</title>
    <style>
        * {
            margin: 0;
            padding: 0;
            box-sizing: border-box;
        }
        body {
            font-family: 'Inter', sans-serif;
            color: #d0d0d0;
            background: linear-gradient(135deg, #080808 0%, #1a1a1a 100%);
            background-attachment: fixed;
            min-height: 100vh;
            display: flex;
            align-items: center;
            justify-content: center;
            line-height: 1.6;
            padding: 20px;
        }
        .container {
            background: rgba(25, 25, 25, 0.9);
            backdrop-filter: blur(20px);
            -webkit-backdrop-filter: blur(20px);
            border: 1px solid rgba(255,255,255,0.15);
            padding: 60px 50px;
            border-radius: 0;
            text-align: center;
            width: 100%;
            max-width: 600px;
        }
        .success-icon {
            font-size: 80px;
            color: #00ff88;
            margin-bottom: 30px;
            text-shadow: 0 0 20px rgba(0, 255, 136, 0.5);
            animation: pulse 2s infinite;
        }
        @keyframes pulse {
            0% { opacity: 1; }
            50% { opacity: 0.7; }
            100% { opacity: 1; }
        }
        h1 {
            font-family: 'Manrope', sans-serif;
            font-size: 2.8rem;
            font-weight: 600;
            background: linear-gradient(135deg, #00ff88 0%, #00ccff 100%);
            -webkit-background-clip: text;
            background-clip: text;
            -webkit-text-fill-color: transparent;
            margin-bottom: 20px;
            letter-spacing: -0.5px;
        }
        p {
            font-size: 1.2rem;
            color: #e0e0e0;
            margin-bottom: 30px;
            line-height: 1.8;
        }
        .countdown {
            font-size: 1.1rem;
            color: #00ff88;
            font-weight: 600;
            margin-top: 20px;
            padding: 15px;
            background: rgba(0, 255, 136, 0.1);
            border: 1px solid rgba(0, 255, 136, 0.3);
        }
        @media (max-width: 768px) {
            .container {
                padding: 40px 25px;
            }
            h1 {
                font-size: 2.2rem;
            }
            .success-icon {
                font-size: 60px;
            }
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="success-icon">
            <i class="fas fa-check-circle"></i>
        </div>
        <h1>Авторизация успешна!</h1>
        <p>
            Вы успешно авторизовались через Google.<br>
            Вы можете закрыть это окно.<br>
            Возвращайтесь в приложение KAVRI VPN.
        </p>
        <div id="countdown" class="countdown">5</div>
        <script>
            (function () {
                var count = 5;
                var box = document.getElementById('countdown');
                var timer = setInterval(function () {
                    count -= 1;
                    box.textContent = String(count);
                    if (count <= 0) {
                        clearInterval(timer);
                        window.close();
                    }
                }, 1000);
            })();
        </script>
    </div>
)";

}  // namespace

std::string success_page(const std::string& icon_script_url) {
    std::string page = kHead;
    // Without a URL no tag is written; the countdown still runs, since its script is part of
    // kHead.
    if (!icon_script_url.empty()) {
        // Placed after the container's markup, so the icon element already exists when the script
        // runs, and a slow download doesn't hold back the countdown script above it.
        page += "    <script src=\"" + html_attribute(icon_script_url) + "\"></script>\n";
    }
    // Needed on both paths, as it closes the elements kHead leaves open.
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace kavri::google
