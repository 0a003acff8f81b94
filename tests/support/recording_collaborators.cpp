/*
 * Records each dialog as a ShownDialog without waiting for an answer. When show_and_click is set,
 * the box is also really shown, drawn and clicked, with a LinkCatcher taking the URLs it opens.
 */
#include "support/recording_collaborators.h"

#include "kavrivpn/kit/styled_widgets.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>

namespace kavri::testing {
namespace {

// Catches the URLs that a label opens through QDesktopServices while it lives.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    LinkCatcher() {
        // Handlers are process-wide and call the slot by its name, so open() must stay a slot with
        // that name.
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~LinkCatcher() override {
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }

private:
    // A link with a scheme not listed here goes to the desktop instead of being recorded.
    static constexpr const char* kSchemes[] = {"file", "http", "https", "mailto", "ftp", "data", "tg"};
};

bool every_label_plain(const DarkMessageBox& box) {
    if (box.textFormat() != Qt::PlainText) return false;
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        // Qt's default AutoText fails here too, even when the text has no markup.
        if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText) return false;
    }
    return true;
}

// Shows the box, draws it, and clicks every 6 pixels across each label that
// carries text.
void click_across(DarkMessageBox& box, ShownDialog& d) {
    LinkCatcher catcher;
    box.show();
    (void)QTest::qWaitForWindowExposed(&box, 5000);
    // Drawn before the clicks, so they can't alter the picture.
    d.picture = box.grab().toImage();
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        for (int y = 2; y < label->height(); y += 6) {
            // A label 20 wide and 14 high gets x 2, 8, 14 and y 2, 8: six clicks.
            for (int x = 2; x < label->width(); x += 6) QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
        }
    }
    box.hide();
    d.links_opened = catcher.opened;
}

}  // namespace

void RecordingDialogPresenter::present(DarkMessageBox& box) {
    ShownDialog d{box.icon(), box.windowTitle(), box.text(), QString::fromLatin1(box.metaObject()->className()),
                  every_label_plain(box), {}, {}};
    if (show_and_click) click_across(box, d);
    // Stored before the callback, which can then find it in `shown`; it gets the local copy, which
    // stays valid if a nested present() grows the vector.
    shown.push_back(d);
    if (on_present) on_present(d);
}

}  // namespace kavri::testing

#include "recording_collaborators.moc"
