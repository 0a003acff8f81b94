// Every tab of the real window, signed in against the stand-in service, at
// the default size and at the smallest the window can be made: nothing runs
// past the right edge, no text is cut or shortened, and only the plans page
// scrolls. With KAVRI_FIT_SHOTS=<dir> each tab's picture lands there.

#include "account/account_window.h"
#include "dashboard/card_reading.h"

#include "accounts.h"
#include "kavrivpn/account/dashboard_tab.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/settings_placement.h"
#include "kavrivpn/kit/elided_label.h"
#include "support/find_widget.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>

#include <string>
#include <vector>

using namespace kavri;
using namespace kavri::testing;

namespace {

// A name as long as many people's: the welcome text shows it whole.
constexpr const char* kLongEmail = "konstantin.google.user@kavrivpn.local";
constexpr const char* kLongPassword = "fit-secret-pass";

struct WindowSize {
    const char* name;
    QSize size;  // empty: the window's own minimum
    // Whether every page fits the window's height too; a shorter window
    // scrolls (the plans page always scrolls inside itself).
    bool fits_height;
};
const WindowSize kSizes[] = {{"1400x800", {1400, 800}, true}, {"1200x640", {1200, 640}, false}, {"minimum", {}, false}};

class WindowFit : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        // The pictures the client ships, beside it as in its staged folder.
        for (const char* name : {"logo.png", "logo@2x.png", "power.png", "power@2x.png"})
            QFile::copy(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/") + name, dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(service.accounts().create(kLongEmail, kLongPassword));
        add_secret(kLongPassword);
        devservice::Subscription plan;
        plan.is_active = true;
        plan.days_left = 30;
        plan.subscription_type = "premium";
        plan.start_date = "2026-11-01T09:00:00Z";
        plan.end_date = "2026-12-31T23:30:00Z";
        service.accounts().set_subscription(kLongEmail, plan);
        window = make_window();
        window->show();
        settle();
    }
    void sign_in_with_the_long_name() {
        QSignalSpy rebuilds(&window->dashboard(), &account::DashboardTab::cards_refreshed);
        sign_in(*window, kLongEmail, kLongPassword);
        ASSERT_TRUE(wait_for([&] { return rebuilds.count() >= 2; }));
        // The servers are in and the fastest is chosen.
        ASSERT_TRUE(wait_for([&] { return window->connection().selected_server().has_value(); }));
        settle_cards();
    }
    QScrollArea* frame() const { return qobject_cast<QScrollArea*>(window->centralWidget()); }
    void resize_to(const WindowSize& s) {
        window->resize(s.size.isEmpty() ? window->minimumSize() : s.size);
        settle_cards();
    }
    void show_tab(int index) {
        window_tabs(*window)->setCurrentIndex(index);
        settle_cards();
        settle();
    }
    void save_picture(const WindowSize& s, int index) {
        const QString folder = qEnvironmentVariable("KAVRI_FIT_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        const QString name = QStringLiteral("%1/%2-%3").arg(folder, QString::fromLatin1(s.name)).arg(index);
        // From the top; where the window or the page scrolls, its end too.
        frame()->verticalScrollBar()->setValue(0);
        settle();
        window->grab().save(name + ".png");
        if (frame()->verticalScrollBar()->maximum() > 0) {
            frame()->verticalScrollBar()->setValue(frame()->verticalScrollBar()->maximum());
            settle();
            window->grab().save(name + "-end.png");
            frame()->verticalScrollBar()->setValue(0);
        }
        for (auto* inner : window_tabs(*window)->currentWidget()->findChildren<QScrollArea*>()) {
            if (inner->verticalScrollBar()->maximum() == 0) continue;
            inner->verticalScrollBar()->setValue(inner->verticalScrollBar()->maximum());
            settle();
            window->grab().save(name + "-end.png");
            inner->verticalScrollBar()->setValue(0);
        }
    }

    // Everything a person reads or presses on the page lies inside the
    // window's view, and no text is shown shorter than it is.
    void expect_page_fits(const char* where) {
        QWidget* page = window_tabs(*window)->currentWidget();
        QWidget* view = frame()->viewport();
        EXPECT_EQ(frame()->horizontalScrollBar()->maximum(), 0)
            << where << ": the window scrolls sideways; content " << frame()->widget()->width() << " px wide in "
            << view->width();
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->width() == 0) continue;
            const bool reads = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                               qobject_cast<QLineEdit*>(w);
            if (!reads) continue;
            const QString what = w->objectName() + " \"" +
                                 (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                  : qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                                                                      : QString()) + "\"";
            // Inside a page that scrolls itself, the page's own view counts.
            QWidget* within = view;
            for (QWidget* up = w->parentWidget(); up && up != page->parentWidget(); up = up->parentWidget()) {
                if (auto* inner = qobject_cast<QScrollArea*>(up); inner && inner != frame()) {
                    within = inner->viewport();
                    break;
                }
            }
            const QRect place(w->mapTo(within, QPoint(0, 0)), w->size());
            EXPECT_GE(place.left(), 0) << where << ": " << what.toStdString() << " starts left of the view";
            EXPECT_LE(place.right(), within->width() - 1)
                << where << ": " << what.toStdString() << " runs past the right edge (" << place.right() << " of "
                << within->width() << ")";
            if (auto* elided = dynamic_cast<shell::ElidedLabel*>(w)) {
                EXPECT_FALSE(elided->is_elided()) << where << ": " << what.toStdString() << " is shortened";
            } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && label->pixmap(Qt::ReturnByValue).isNull() &&
                                                               !label->text().isEmpty()) {
                EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                    << where << ": " << what.toStdString() << " is cut";
            }
        }
    }

    std::unique_ptr<VPNClient> window;
};

TEST_F(WindowFit, TheMinimumIsTwelveHundredBySixHundred) { EXPECT_EQ(window->minimumSize(), QSize(1200, 600)); }

// The connection tab's settings stand between its other two panels where
// the window is wide enough for all three, and under the power button
// where it isn't.
TEST_F(WindowFit, TheConnectionSettingsMoveUnderThePowerButtonInANarrowWindow) {
    ASSERT_NO_FATAL_FAILURE(sign_in_with_the_long_name());
    show_tab(VPNClient::ConnectionTab);
    auto* tab = named<connection::ConnectionTab>(*window, "connection_tab");
    ASSERT_TRUE(tab);
    QWidget* control = named<QWidget>(*tab, "control_panel");
    QWidget* settings = named<QWidget>(*tab, "settings_panel");
    QWidget* quick = named<QWidget>(*tab, "quick_connect_panel");
    const auto place = [&](QWidget* w) { return QRect(w->mapTo(tab, QPoint(0, 0)), w->size()); };
    for (int round = 0; round < 2; ++round) {  // there and back again
        SCOPED_TRACE(round);
        resize_to(kSizes[0]);
        EXPECT_FALSE(tab->settings_placement().settings_under_control());
        EXPECT_LT(place(control).right(), place(settings).left());
        EXPECT_LT(place(settings).right(), place(quick).left());
        EXPECT_EQ(place(settings).top(), place(control).top());

        resize_to(kSizes[2]);
        EXPECT_TRUE(tab->settings_placement().settings_under_control());
        EXPECT_LT(place(control).bottom(), place(settings).top());
        EXPECT_EQ(place(settings).left(), place(control).left());
        EXPECT_LT(place(settings).right(), place(quick).left());
    }
}

TEST_F(WindowFit, GuestTabsFitAtEverySize) {
    for (const auto& s : kSizes) {
        resize_to(s);
        for (int index : {VPNClient::SignupTab, VPNClient::LoginTab}) {
            const std::string where = std::string(s.name) + ", tab " + std::to_string(index);
            show_tab(index);
            expect_page_fits(where.c_str());
            if (s.fits_height) EXPECT_EQ(frame()->verticalScrollBar()->maximum(), 0) << where;
            save_picture(s, index);
        }
    }
}

TEST_F(WindowFit, SignedInTabsFitAtEverySizeAndOnlyThePlansScroll) {
    ASSERT_NO_FATAL_FAILURE(sign_in_with_the_long_name());
    EXPECT_EQ(window->dashboard().header().welcome->text(), QStringLiteral("Добро пожаловать, konstantin.google.user"));
    for (const auto& s : kSizes) {
        resize_to(s);
        for (int index : {VPNClient::ConnectionTab, VPNClient::ServersTab, VPNClient::TariffsTab,
                          VPNClient::DashboardTab}) {
            const std::string where = std::string(s.name) + ", tab " + std::to_string(index);
            show_tab(index);
            expect_page_fits(where.c_str());
            // At the default size the window itself doesn't scroll: the
            // plans, taller than the view, scroll inside their page.
            if (s.fits_height) EXPECT_EQ(frame()->verticalScrollBar()->maximum(), 0) << where;
            save_picture(s, index);
        }
    }
}

// The update screen, which takes the place of every tab, at every size.
TEST_F(WindowFit, TheUpdateScreenFitsAtEverySize) {
    service.set_latest_version("9.9.9");
    window->check_for_updates();
    ASSERT_TRUE(wait_for([&] {
        return window_tabs(*window)->currentWidget()->objectName() == QStringLiteral("update_tab");
    }));
    for (const auto& s : kSizes) {
        resize_to(s);
        settle();
        const std::string where = std::string(s.name) + ", the update screen";
        expect_page_fits(where.c_str());
        if (s.fits_height) EXPECT_EQ(frame()->verticalScrollBar()->maximum(), 0) << where;
        save_picture(s, 6);
    }
}

}  // namespace
