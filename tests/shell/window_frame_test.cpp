#include "kavrivpn/account/dashboard_tab.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "kavrivpn/tariffs/tariffs_tab.h"
#include "support/find_widget.h"
#include "support/event_capture.h"
#include "support/test_paths.h"
#include "support/test_window.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavri::testing;

namespace {

class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.path());
    }
    void put_logo() {
        const QString stage = QStringLiteral(KAVRIVPN_TEST_STAGE_DIR);
        ASSERT_TRUE(QFile::copy(stage + "/logo.png", dir.path() + "/logo.png")) << "logo.png not staged in " << stage.toStdString();
    }
    QTemporaryDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    EventCapture capture;
    TestCollaborators collab;
};

TEST_F(WindowFrame, StartsInGuestLayoutWithSixTabsAtFixedIndices) {
    VPNClient window(collab.bundle());
    ASSERT_EQ(window_tabs(window)->count(), 6);
    const QStringList titles{"Регистрация", "Вход", "Подключение", "Серверы", "Тарифы", "KavriVpn"};
    const QList<QWidget*> pages{&sign_up_page(window),     &sign_in_page(window),
                                tab_page(window, VPNClient::ConnectionTab), tab_page(window, VPNClient::ServersTab),
                                &window.tariffs(),                        &window.dashboard()};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(window_tabs(window)->tabText(i), titles[i]);
        EXPECT_EQ(tab_page(window, i), pages[i]);
        EXPECT_EQ(window_tabs(window)->isTabVisible(i), i < 2) << i;
    }
    EXPECT_EQ(window_tabs(window)->currentIndex(), 0);
    EXPECT_EQ(window.windowTitle(), "KAVRI VPN Client");
    EXPECT_EQ(window.minimumSize(), QSize(1200, 600));

    const auto names = capture.names();
    const int start = capture.index_of("app_start");
    ASSERT_GE(start, 0);
    EXPECT_GT(capture.index_of("no_session_show_auth", start + 1), start);
    EXPECT_EQ(capture.index_of("session_loaded_show_main"), -1);
}

TEST_F(WindowFrame, LayoutsOnlyChangeVisibilityNeverIndices) {
    VPNClient window(collab.bundle());
    window.apply_signed_in_layout(VPNClient::ConnectionTab);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(window)->isTabVisible(i), i >= 2) << i;
    EXPECT_EQ(window_tabs(window)->currentIndex(), 2);
    EXPECT_EQ(tab_page(window, 2), named<QWidget>(window, "connection_tab"));

    window.apply_guest_layout(VPNClient::LoginTab);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(window)->isTabVisible(i), i < 2) << i;
    EXPECT_EQ(window_tabs(window)->currentIndex(), 1);
    EXPECT_EQ(tab_page(window, VPNClient::DashboardTab), &window.dashboard());
}

TEST_F(WindowFrame, HeadersOfTabsTwoToFive) {
    put_logo();
    VPNClient window(collab.bundle());
    struct Row { QWidget* page; const char* title; bool placed; };
    const Row rows[] = {
        {tab_page(window, VPNClient::ConnectionTab), "Подключение", false},
        {tab_page(window, VPNClient::ServersTab), "Серверы", false},
        {&window.tariffs(), "Тарифы", false},
        {&window.dashboard(), "KavriVpn", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        ASSERT_NE(r.page, nullptr);
        QLabel* const welcome = header_welcome(*r.page);
        QPushButton* const button = header_logout_button(*r.page);
        ASSERT_NE(welcome, nullptr);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(welcome->text(), "Добро пожаловать, Пользователь");
        EXPECT_EQ(welcome->textFormat(), Qt::PlainText) << "it shows a name the service sent";
        EXPECT_EQ(button->text(), "Выйти");
        EXPECT_EQ(button->height(), 50);
        EXPECT_GE(button->width(), 140);  // the main sheet's min-width counts the 2px borders
        EXPECT_EQ(button->parentWidget()->layout()->indexOf(button) >= 0, r.placed);
        auto* title = r.page->findChild<QLabel*>("header_title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), r.title);
        EXPECT_NE(r.page->findChild<QLabel*>("header_logo"), nullptr);
        EXPECT_EQ(qobject_cast<GlassPanel*>(title->parentWidget()) != nullptr, true);
    }
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST_F(WindowFrame, WithoutLogoHeadersBeginWithTheTitle) {
    VPNClient window(collab.bundle());
    EXPECT_EQ(window.dashboard().findChild<QLabel*>("header_logo"), nullptr);
    EXPECT_TRUE(window.windowIcon().isNull());
}

TEST_F(WindowFrame, StyledClassesKeepTheirNamesForTheirStyleRules) {
    GlassPanel panel;
    GlassCard card;
    DarkMessageBox box;
    EXPECT_STREQ(panel.metaObject()->className(), "GlassPanel");
    EXPECT_STREQ(card.metaObject()->className(), "GlassCard");
    EXPECT_STREQ(box.metaObject()->className(), "DarkMessageBox");
    EXPECT_TRUE(panel.styleSheet().startsWith("GlassPanel"));
    EXPECT_TRUE(card.styleSheet().startsWith("GlassCard"));
}

struct DialogCase {
    void (VPNClient::*show)(const QString&);
    QMessageBox::Icon icon;
    const char* title;
    bool recorded;
};

TEST_F(WindowFrame, MessageDialogsAndOnlyTheErrorOneIsRecorded) {
    VPNClient window(collab.bundle());
    const DialogCase cases[] = {
        {&VPNClient::show_error_message, QMessageBox::Critical, "Ошибка", true},
        {&VPNClient::show_warning_message, QMessageBox::Warning, "Предупреждение", false},
        {&VPNClient::show_info_message, QMessageBox::Information, "Информация", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        capture.clear();
        collab.dialogs->shown.clear();
        (window.*c.show)(QStringLiteral("Текст сообщения"));
        ASSERT_EQ(collab.dialogs->shown.size(), 1u);
        const auto& d = collab.dialogs->shown.front();
        EXPECT_EQ(d.icon, c.icon);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.text, "Текст сообщения");
        EXPECT_EQ(d.class_name, "DarkMessageBox");
        const auto shown = capture.named("error_message_shown");
        EXPECT_EQ(shown.size(), c.recorded ? 1u : 0u);
        if (c.recorded && !shown.empty()) {
            EXPECT_EQ(shown[0]["properties"]["message"], "Текст сообщения");
        }
    }
}

}  // namespace

namespace {

TEST_F(WindowFrame, ScrollBarsWearTheDarkStyle) {
    VPNClient window(collab.bundle());
    window.resize(1200, 600);  // the minimum: the sign-up form no longer fits
    window.show();
    QApplication::processEvents();
    auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
    ASSERT_NE(scroll, nullptr);
    auto* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage image = bar->grab().toImage();
    // The groove is #1a1a1a: a bar left in the platform's light style would
    // show the dark content area next to a pale strip.
    const QColor groove = image.pixelColor(image.width() / 2, image.height() - 3);
    EXPECT_LT(groove.lightness(), 60) << groove.name().toStdString();
    EXPECT_EQ(bar->width(), 15);
}

}  // namespace

namespace {

// Counts the paint events of one top-level widget (each one repaints the
// whole window) and notes how many came before the event loop first went idle
// after the first of them: a zero timer started at the first paint fires once
// everything queued behind that paint has run.
class WindowPaints : public QObject {
public:
    explicit WindowPaints(QWidget& window) : window_(window) { window.installEventFilter(this); }
    bool idle() const { return idle_; }
    int before_idle() const { return before_idle_; }
    int after_idle() const { return paints_ - before_idle_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && ++paints_ == 1) {
            QTimer::singleShot(0, this, [this] {
                idle_ = true;
                before_idle_ = paints_;
            });
        }
        return false;
    }

private:
    QWidget& window_;
    int paints_ = 0;
    int before_idle_ = 0;
    bool idle_ = false;
};

// Whatever is still settling after the first paint (a layout request per
// level of widgets, then the repaint it asks for) is posted work that a few
// turns of the loop deliver; nothing waits on a timer.
TEST_F(WindowFrame, ShownWindowIsPaintedOnceAndNotAgainOnceIdle) {
    struct Case {
        const char* layout;
        bool signed_in;
    };
    for (const Case& c : {Case{"signed out", false}, Case{"signed in", true}}) {
        VPNClient window(collab.bundle());
        if (c.signed_in) window.apply_signed_in_layout(VPNClient::ConnectionTab);
        WindowPaints paints(window);
        window.show();
        for (int turn = 0; turn < 200 && !paints.idle(); ++turn) QApplication::processEvents();
        ASSERT_TRUE(paints.idle()) << c.layout << ": never painted";
        for (int turn = 0; turn < 50; ++turn) QApplication::processEvents();
        EXPECT_EQ(paints.before_idle(), 1) << c.layout;
        EXPECT_EQ(paints.after_idle(), 0) << c.layout;
    }
}

// A page built when its tab is first opened is settled before it is
// painted: opening it repaints the window no more often than opening a page
// built before.
TEST_F(WindowFrame, OpeningAPageBuiltOnFirstUsePaintsTheWindowNoMoreThanOneBuiltBefore) {
    const auto paints_on_opening = [this](int tab, bool built_before) {
        VPNClient window(collab.bundle());
        window.apply_signed_in_layout(VPNClient::ConnectionTab);
        if (built_before) {
            for (int i = VPNClient::ConnectionTab; i <= VPNClient::DashboardTab; ++i) tab_page(window, i);
        }
        window.show();
        for (int turn = 0; turn < 200; ++turn) QApplication::processEvents();
        WindowPaints paints(window);
        window_tabs(window)->setCurrentIndex(tab);
        for (int turn = 0; turn < 200; ++turn) QApplication::processEvents();
        return paints.before_idle() + paints.after_idle();
    };
    for (int tab : {VPNClient::ServersTab, VPNClient::TariffsTab, VPNClient::DashboardTab}) {
        EXPECT_LE(paints_on_opening(tab, false), paints_on_opening(tab, true)) << "tab " << tab;
    }
}

}  // namespace

namespace {

// The window's diagonal gradient is drawn once per paint as its styled
// background, over a plain fill: what shows is the gradient, corner to corner.
TEST_F(WindowFrame, TheBackgroundGradientIsDrawnOverAPlainFill) {
    VPNClient window(collab.bundle());
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.palette().brush(QPalette::Window).style(), Qt::SolidPattern);
    const QImage image = window.grab().toImage();
    // Along the top edge, which the pages leave uncovered, the gradient
    // lightens from #080808 at the left; down the right edge it goes on
    // lightening. A plain fill alone would show one colour, no fill at all
    // black.
    const QColor top_left = image.pixelColor(1, 1);
    const QColor top_right = image.pixelColor(image.width() - 5, 1);
    const QColor bottom_right = image.pixelColor(image.width() - 5, image.height() - 5);
    EXPECT_EQ(top_left, QColor(0x08, 0x08, 0x08)) << top_left.name().toStdString();
    EXPECT_GT(top_right.red(), top_left.red()) << top_right.name().toStdString();
    EXPECT_GT(bottom_right.red(), top_right.red()) << bottom_right.name().toStdString();
    EXPECT_LE(bottom_right.red(), 0x14) << bottom_right.name().toStdString();
}

}  // namespace
