#pragma once
// The header that the signed-in tabs (connection, servers, plans, dashboard)
// open with: logo, title, welcome text and sign-out button on a GlassPanel.

#include <QString>

class GlassPanel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The widgets of the header, for the page that owns it.
struct TabHeader {
    GlassPanel* panel = nullptr;
    QLabel* title = nullptr;
    QLabel* welcome = nullptr;
    QPushButton* logout_button = nullptr;
};

namespace kavri::shell {

// Builds the header as the next item of `page_layout`. The sign-out button is
// always created (and owned by the header); `place_button` decides whether it
// is shown in the header's row.
TabHeader create_tab_header(QVBoxLayout* page_layout, const QString& title, bool place_button);

}  // namespace kavri::shell
