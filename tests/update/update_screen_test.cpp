// The update screen: what it shows, the skip back to the layout that fits
// the sign-in state, and the way to the download page.
#include "update_fixture.h"

#include "accounts.h"
#include "kavrivpn/kit/styled_widgets.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>

#include <httplib.h>

using namespace kavri::testing;
using kavri::Json;

namespace {

// Brings up the update screen in a real window and checks its texts, its sizes and its two
// buttons. The screen is a seventh tab at index 6, added to the six of the normal layout; it hides
// the others when it appears, and skipping removes it and leaves the tabs that fit the sign-in
// state. Most tests begin with show_screen, which builds the window and runs the check, while
// sign_in needs a window that already exists. Dialogs and opened addresses are read from collab.
class UpdateScreen : public UpdateFixture {
protected:
    // The difference between 1.2.0 and 1.3.0 is what brings up the screen. TakesThePlaceOfEveryTab
    // expects both numbers in its text, so they have to change together.
    void show_screen() {
        write_version_file("1.2.0");
        service.set_latest_version("1.3.0");
        make_window();
        run_check();
        ASSERT_TRUE(screen_shown());
    }
    // Creates the account at the service, then signs in through the real form. It returns once the
    // connection tab is visible, the sign that the signed-in layout has been applied.
    void sign_in() {
        ASSERT_TRUE(service.accounts().create("upd@kavrivpn.local", "upd-secret-pass"));
        QWidget& form = sign_in_page(*window);
        form.findChild<QLineEdit*>("login_email_input")->setText("upd@kavrivpn.local");
        form.findChild<QLineEdit*>("login_password_input")->setText("upd-secret-pass");
        // click() needs an enabled button but not a visible one, so this also works while the
        // update screen hides the form's tab.
        form.findChild<QPushButton*>("login_button")->click();
        ASSERT_TRUE(wait_for([&] { return window_tabs(*window)->isTabVisible(VPNClient::ConnectionTab); })) << "no sign-in";
    }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
    // Tabs that aren't listed have to be hidden. The loop follows the present count, so it covers
    // six tabs or seven: with {6} and seven tabs, 0 to 5 must be hidden.
    void expect_visible_tabs(const std::vector<int>& visible) {
        for (int i = 0; i < window_tabs(*window)->count(); ++i) {
            const bool expected = std::find(visible.begin(), visible.end(), i) != visible.end();
            EXPECT_EQ(window_tabs(*window)->isTabVisible(i), expected) << "tab " << i;
        }
    }
};

TEST_F(UpdateScreen, TakesThePlaceOfEveryTab) {
    show_screen();
    // Fatal because widget(6) below is null when there are fewer than seven tabs.
    ASSERT_EQ(window_tabs(*window)->count(), 7);
    EXPECT_EQ(update_tab_index(), 6);
    expect_visible_tabs({6});
    EXPECT_EQ(window_tabs(*window)->currentIndex(), 6);
    EXPECT_EQ(window_tabs(*window)->widget(6)->objectName(), "update_tab");
    EXPECT_EQ(window->findChild<QLabel*>("update_title")->text(), "Требуется обновление");
    EXPECT_EQ(window->findChild<QLabel*>("update_message")->text(),
              "Ваша версия приложения устарела и не может быть использована.\n\n"
              "Текущая версия: 1.2.0\nДоступна версия: 1.3.0\n\n"
              "Для продолжения использования KAVRI VPN необходимо скачать последнюю версию приложения.\n"
              "Работа с устаревшей версией невозможна.");
}

TEST_F(UpdateScreen, PageSizesAndColours) {
    show_screen();
    auto* panel = window->findChild<GlassPanel*>("update_panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->layout()->contentsMargins(), QMargins(50, 100, 50, 100));
    EXPECT_EQ(panel->layout()->spacing(), 40);

    struct Expected {
        const char* name;
        const char* text;
        const char* colour;
    };
    for (const Expected& e : {Expected{"update_download_button", "Скачать обновление", "0, 255, 171"},
                              Expected{"update_skip_button", "Пропустить", "255, 68, 68"}}) {
        SCOPED_TRACE(e.name);
        QPushButton* b = button(e.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), e.text);
        EXPECT_EQ(b->minimumHeight(), 60);
        EXPECT_EQ(b->maximumHeight(), 60);
        const QString style = b->styleSheet();
        // The colour replaces %1, so the first pattern for the download button becomes border: 2px
        // solid rgba(0, 255, 171, 0.3). The closing bracket keeps 0.1 from also matching 0.15.
        for (const QString& part :
             {QStringLiteral("border: 2px solid rgba(%1, 0.3)"), QStringLiteral("background: rgba(%1, 0.1)"),
              QStringLiteral("background: rgba(%1, 0.15)"), QStringLiteral("border: 2px solid rgba(%1, 0.5)")}) {
            EXPECT_TRUE(style.contains(part.arg(e.colour))) << style.toStdString();
        }
        for (const char* value : {"min-width: 250px", "font-size: 18px", "font-weight: 600",
                                  "color: #ffffff"}) {
            EXPECT_TRUE(style.contains(value)) << value;
        }
        // Drawn at their fixed height, at least as wide as their minimum.
        window->resize(1400, 800);
        // The layout gives the buttons their real sizes only once the window is shown and its
        // pending events are processed.
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(b->height(), 60);
        EXPECT_GE(b->width(), 250);
    }
    window->hide();
}

TEST_F(UpdateScreen, FitsTheDefaultWindowWithoutScrolling) {
    // The image has to be in place before the page is built, or the page would be measured with
    // the text logo.
    put_logo();
    show_screen();
    window->resize(1400, 800);
    window->show();
    QCoreApplication::processEvents();
    auto* scroll = window->findChild<QScrollArea*>("main_scroll_area");
    ASSERT_NE(scroll, nullptr);
    // The room a page gets below the tab bar when nothing scrolls.
    const int room = scroll->viewport()->height() - window_tabs(*window)->tabBar()->height() - 2;
    QWidget* page = window->findChild<QWidget*>("update_tab");
    // The hint is the least the page's layout asks for; more than the room available would force
    // scrolling.
    EXPECT_LE(page->minimumSizeHint().height(), room);
    EXPECT_LE(page->minimumSizeHint().width(), scroll->viewport()->width());
    window->hide();
}

// The round without a logo has to come first: put_logo leaves logo.png in the test's directory,
// where a later round would still find it.
TEST_F(UpdateScreen, LogoIsTheImageOrTheName) {
    for (const bool with_logo : {false, true}) {
        SCOPED_TRACE(with_logo ? "logo.png" : "no logo.png");
        if (with_logo) put_logo();
        show_screen();
        QLabel* logo = window->findChild<QLabel*>("update_logo");
        ASSERT_NE(logo, nullptr);
        if (with_logo) {
            // ReturnByValue selects the overload that returns a pixmap, not a pointer, so a label
            // without an image gives a null pixmap.
            const QPixmap image = logo->pixmap(Qt::ReturnByValue);
            ASSERT_FALSE(image.isNull());
            EXPECT_LE(image.width(), 120);
            EXPECT_LE(image.height(), 120);
            // Together with the two limits above, this means the image fills a 120 by 120 box on
            // at least one side; 400 by 200 would come out as 120 by 60.
            EXPECT_TRUE(image.width() == 120 || image.height() == 120);
        } else {
            EXPECT_EQ(logo->text(), "KAVRI VPN");
            EXPECT_TRUE(logo->styleSheet().contains("font-size: 48px"));
        }
        window.reset();
    }
}

TEST_F(UpdateScreen, VersionTextsAreNeverMarkup) {
    write_version_file("1.0.0");
    service.set_latest_version("<b>2.0</b><img src=x>");
    make_window();
    run_check();
    QLabel* message = window->findChild<QLabel*>("update_message");
    ASSERT_NE(message, nullptr);
    // text() returns the raw string in either format, so the format needs its own check: under
    // QLabel's default, AutoText, such tags could be rendered.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->text().contains("Доступна версия: <b>2.0</b><img src=x>"));
}

// Versions of any length from the service and the file: each shows at most
// 32 characters, the last "…" when cut, and changes nothing of the page's
// layout: the buttons stand where they stand with short versions, at the
// default size (whole in the window) and at the minimum size alike.
TEST_F(UpdateScreen, LongVersionsAreCutAndLeaveBothButtonsInView) {
    put_logo();
    std::string spaced;
    while (spaced.size() < 500) spaced += "1.2 beta ";
    spaced.resize(500);
    const std::string newer = "2 " + spaced.substr(0, 498);
    const struct {
        const char* name;
        std::string current;
        std::string latest;
        QString shown_latest;
    } cases[] = {
        {"short", "1.0.0", "1.3.0", QStringLiteral("1.3.0")},
        {"500 without a blank", "1.0.0", std::string(500, '9'), QString(31, QLatin1Char('9')) + QChar(0x2026)},
        {"500 with blanks, in the file too", spaced, newer, QString::fromStdString(newer.substr(0, 31)) + QChar(0x2026)},
        {"32 exactly", "1.0.0", std::string(32, '7'), QString(32, QLatin1Char('7'))},
        {"direction marks dropped", "1.0.0", "\xe2\x80\xae" "2.0", QStringLiteral("2.0")},
    };
    const std::vector<QSize> sizes{QSize(1400, 800), QSize(1200, 600)};
    std::vector<QRect> reference;  // the short case's buttons, per size
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_version_file(c.current);
        service.set_latest_version(c.latest);
        make_window();
        run_check();
        ASSERT_TRUE(screen_shown());
        QLabel* message = window->findChild<QLabel*>("update_message");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().contains(QStringLiteral("Доступна версия: ") + c.shown_latest + QLatin1Char('\n')))
            << message->text().toStdString();
        for (const QString& line : message->text().split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Текущая версия: ")) || line.startsWith(QStringLiteral("Доступна версия: "))) {
                EXPECT_LE(line.size(), 17 + 32) << line.toStdString();
            }
        }
        ASSERT_EQ(window->minimumSize(), sizes[1]);
        std::vector<QRect> placed;
        for (const QSize size : sizes) {
            window->resize(size);
            window->show();
            QCoreApplication::processEvents();
            for (const char* name : {"update_download_button", "update_skip_button"}) {
                QPushButton* b = button(name);
                ASSERT_NE(b, nullptr) << name;
                EXPECT_TRUE(b->isVisible()) << name;
                placed.emplace_back(b->mapTo(window.get(), QPoint(0, 0)), b->size());
                if (size == sizes[0]) {
                    EXPECT_TRUE(window->rect().contains(placed.back())) << name << " outside the window";
                    EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << name << " partly hidden";
                }
            }
        }
        if (reference.empty()) reference = placed;
        EXPECT_EQ(placed, reference) << "the version moved the buttons";
        window.reset();
    }
}

TEST_F(UpdateScreen, SkipWhenSignedOutBringsBackTheGuestLayout) {
    show_screen();
    window_tabs(*window)->setCurrentIndex(6);
    button("update_skip_button")->click();

    // Down from seven, so the screen's tab is removed and not merely hidden.
    EXPECT_EQ(window_tabs(*window)->count(), 6);
    EXPECT_EQ(update_tab_index(), -1);
    expect_visible_tabs({0, 1});
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::SignupTab);
    EXPECT_TRUE(capture.has("update_skipped"));
    EXPECT_TRUE(lines.has("Update skipped - showing login interface for guest user"));
}

// Signing in reveals tabs 2 to 5 and moves to the connection tab but leaves tab 6 in place;
// skipping then takes away tab 6 alone.
TEST_F(UpdateScreen, SignInWhileItShowsThenSkipGivesTheSignedInLayout) {
    show_screen();
    sign_in();
    // The sign-in applies its layout beside the screen.
    ASSERT_EQ(window_tabs(*window)->count(), 7);
    expect_visible_tabs({2, 3, 4, 5, 6});
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);

    button("update_skip_button")->click();
    EXPECT_EQ(update_tab_index(), -1);
    expect_visible_tabs({2, 3, 4, 5});
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);
    EXPECT_TRUE(lines.has("Update skipped - showing main interface for logged in user"));
}

TEST_F(UpdateScreen, SignedInWindowGetsTheScreenAndTheQueryCarriesNoToken) {
    make_window();
    // Signing in before the check means there is a sign-in whose token the query could carry. It
    // also makes the screen come second, so tabs 2 to 5 end up hidden, unlike in the test above.
    sign_in();
    service.set_latest_version("7.0.0");
    run_check();
    ASSERT_TRUE(screen_shown());
    expect_visible_tabs({6});
    const auto sent = service.requests_to("/api/version/win");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_FALSE(sent[0].header("Content-Type"));
}

TEST_F(UpdateScreen, DownloadOpensThePageOnlyAfterTheDialogIsClosed) {
    show_screen();
    // If on_present never ran, the value would stay 99 and the check for 0 below would fail.
    size_t opened_while_open = 99;
    collab.dialogs->on_present = [&](const ShownDialog&) { opened_while_open = collab.urls->opened.size(); };
    button("update_download_button")->click();

    ASSERT_EQ(collab.dialogs->shown.size(), 1u);
    EXPECT_EQ(collab.dialogs->shown[0].title, "Информация");
    EXPECT_EQ(collab.dialogs->shown[0].text, "Пожалуйста, посетите наш сайт для загрузки последней версии приложения.");
    EXPECT_EQ(opened_while_open, 0u) << "the browser opened before the dialog was closed";
    ASSERT_EQ(collab.urls->opened.size(), 1u);
    const QUrl page = collab.urls->opened[0];
    EXPECT_EQ(page.toString().toStdString(), service.base_url() + "/api/download/win");
    EXPECT_LT(capture.index_of("download_update_clicked"), capture.index_of("update_site_opened"));
    EXPECT_TRUE(screen_shown()) << "the screen stays";
    EXPECT_EQ(window_tabs(*window)->currentIndex(), 6);

    // What the browser would get there is a page.
    httplib::Client browser("127.0.0.1", page.port());
    auto reply = browser.Get(page.path().toStdString().c_str());
    // A failed request gives an empty result, which the lines below must not dereference.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

TEST_F(UpdateScreen, DownloadWithoutABrowserShowsTheErrorAndKeepsTheScreen) {
    show_screen();
    // Set before the click, because click() runs the handler before it returns.
    collab.urls->result = false;
    button("update_download_button")->click();

    // The first dialog is the usual notice shown before the browser opens, so the error is the one
    // at index 1.
    ASSERT_EQ(collab.dialogs->shown.size(), 2u);
    EXPECT_EQ(collab.dialogs->shown[1].title, "Ошибка");
    EXPECT_TRUE(collab.dialogs->shown[1].text.startsWith("Ошибка при открытии сайта: "))
        << collab.dialogs->shown[1].text.toStdString();
    EXPECT_FALSE(capture.has("update_site_opened"));
    EXPECT_LT(capture.index_of("error_message_shown"), capture.index_of("$exception"));
    EXPECT_TRUE(screen_shown());
}

}  // namespace
