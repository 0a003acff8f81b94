/*
 * Hands the address to the desktop and passes on its answer.
 */
#include "kavrivpn/kit/url_opener.h"

#include <QDesktopServices>

namespace kavri::shell {

bool DesktopUrlOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace kavri::shell
