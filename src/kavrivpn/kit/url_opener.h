#pragma once
// Opening a web address in the user's browser, behind a face the window
// passes to its parts, so that tests can record what would have been opened.

#include <QUrl>

namespace kavri::shell {

// Opens a web address in the user's default browser; false when it couldn't.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

}  // namespace kavri::shell
