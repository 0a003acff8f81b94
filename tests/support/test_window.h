#pragma once
// Builds a VPNClient for widget tests with recording collaborators and no
// configured service, in a working directory of the test's choosing.

#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/window/vpn_client.h"
#include "support/find_widget.h"
#include "support/recording_collaborators.h"
#ifndef _WIN32
#include "support/children_process_table.h"
#endif

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTabWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace kavri::testing {

struct TestCollaborators {
    std::shared_ptr<RecordingDialogPresenter> dialogs = std::make_shared<RecordingDialogPresenter>();
    std::shared_ptr<RecordingUrlOpener> urls = std::make_shared<RecordingUrlOpener>();
    // The offscreen platform has no notification area; tests that aren't
    // about its absence run as on a desktop that has one.
    std::function<bool()> tray_available = [] { return true; };
    // The connection counter's clock, in milliseconds: it moves only when a
    // test moves it.
    std::shared_ptr<std::int64_t> counter_clock_ms = std::make_shared<std::int64_t>(0);
    VPNClient::Collaborators bundle() const {
        VPNClient::Collaborators c;
        c.dialogs = dialogs;
        c.url_opener = urls;
        c.engine = EngineFacilities::system_defaults();
        // The version check starts only where a test asks for it.
        c.update_timing.start_delay.reset();
        c.system_tray_available = tray_available;
        c.counter_clock = [clock = counter_clock_ms] { return *clock; };
#ifndef _WIN32
        // A window's sweep must only ever end this test's own cores.
        c.engine.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
#endif
        return c;
    }
};

// The window's tabs and its API client, found by object name.
inline QTabWidget* window_tabs(const QObject& window) { return named<QTabWidget>(window, "tabs"); }
inline APIManager* api_client(const QObject& window) { return named<APIManager>(window, "api_manager"); }
// The page shown at `index` (built now if it is built on first use) and its
// header's welcome text and sign-out button.
inline QWidget* tab_page(const QObject& window, int index) {
    QWidget* page = window_tabs(window)->widget(index);
    if (auto* slot = qobject_cast<kavri::shell::PageSlot*>(page)) return slot->page();
    return page;
}
// The two guest pages, built now if they weren't yet: tests that fill a
// form in a window never shown (or not on that tab) look it up through them.
inline QWidget& sign_up_page(const QObject& window) { return *tab_page(window, VPNClient::SignupTab); }
inline QWidget& sign_in_page(const QObject& window) { return *tab_page(window, VPNClient::LoginTab); }
// The index of the tab whose page is named `page` ("servers_tab"), whether
// the page is built yet or not (a slot waiting for it is named "<page>_slot").
inline int tab_index_of(const QObject& window, const char* page) {
    QTabWidget* tabs = window_tabs(window);
    const QString name = QString::fromLatin1(page);
    for (int i = 0; i < tabs->count(); ++i) {
        const QString at = tabs->widget(i)->objectName();
        if (at == name || at == name + QStringLiteral("_slot")) return i;
    }
    ADD_FAILURE() << "no tab holds a page named " << page;
    return -1;
}
inline QLabel* header_welcome(const QObject& page) { return named<QLabel>(page, "header_welcome"); }
inline QPushButton* header_logout_button(const QObject& page) {
    return named<QPushButton>(page, "header_logout_button");
}

// Changes the working directory for the lifetime of the object.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~ScopedWorkingDirectory() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

}  // namespace kavri::testing
