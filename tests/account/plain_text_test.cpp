// Text from the service shown in the window is shown as it stands: markup in
// a sign-in or a payment error is neither drawn nor obeyed (no link opens,
// no image is read), and no label or dialog of any page reads its text as
// markup.

#include "account_window.h"

#include "kavrivpn/tariffs/plan_card.h"
#include "kavrivpn/tariffs/tariffs_tab.h"
#include "support/find_widget.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

using namespace kavri;
using namespace kavri::testing;

namespace {

// Counts the opens of one file by anyone, through inotify.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }
    // Opens since the last call.
    int opens() {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return n;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int watch_ = -1;
};

class PlainText : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        image_path = (std::filesystem::path(dir.path().toStdString()) / "probe.png").string();
        QImage probe(64, 64, QImage::Format_RGB32);
        probe.fill(Qt::red);
        ASSERT_TRUE(probe.save(QString::fromStdString(image_path)));
        collab.dialogs->show_and_click = true;
    }

    // Markup of every kind a rich-text label obeys: a heading, a local
    // image, links to a local file and to a page, a table.
    std::string hostile_error() const {
        return "<h1>Сбой</h1><img src=\"" + image_path + "\" width=64 height=64>"
               "<a href=\"file:///etc/passwd\">подробнее</a> <a href=\"http://127.0.0.1:9/x\">ещё</a>"
               "<table><tr><td>x</td></tr></table>";
    }

    std::string image_path;
};

TEST_F(PlainText, MarkupInASignInOrPaymentErrorShowsLiterally) {
    const std::string error = hostile_error();
    const Json reply{{"success", false}, {"error", error}};
    const struct {
        const char* name;
        const char* path;
        QString shown;  // the dialog's text
    } cases[] = {
        {"sign-in", "/api/app/login/", QString::fromStdString(error)},
        {"payment", "/api/platega/create-payment/", QStringLiteral("Ошибка создания платежа: ") + QString::fromStdString(error)},
    };

    OpenWatch watch(image_path);
    ASSERT_TRUE(watch.watching());
    {
        // The watch sees an open when there is one.
        QFile probe(QString::fromStdString(image_path));
        ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
    }
    ASSERT_EQ(watch.opens(), 1);

    auto window = make_window();
    window->resize(1400, 800);
    window->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collab.dialogs->shown.clear();
        if (std::string(c.name) == "payment") {
            sign_in(*window);
            service.respond_next(c.path, 200, to_text(reply, NonAscii::Escaped));
            window->tariffs().findChild<tariffs::PlanCard*>(QStringLiteral("tariff_card_30"))->buy_button()->click();
        } else {
            service.respond_next(c.path, 200, to_text(reply, NonAscii::Escaped));
            named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText(kEmail);
            named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText(kPassword);
            button(*window, "login_button")->click();
        }
        ASSERT_TRUE(wait_for([&] { return !collab.dialogs->shown.empty(); }));
        const ShownDialog& d = collab.dialogs->shown[0];
        EXPECT_EQ(d.text, c.shown);
        EXPECT_TRUE(d.plain) << "a label of the dialog reads its text as markup";
        EXPECT_TRUE(d.links_opened.empty()) << d.links_opened[0].toString().toStdString();
        EXPECT_TRUE(collab.urls->opened.empty());
        EXPECT_EQ(watch.opens(), 0) << "the dialog read the image its text names";
        // For a person to look at.
        ASSERT_FALSE(d.picture.isNull());
        const QString shots = QStringLiteral(KAVRIVPN_TEST_BINARY_DIR "/tests/account/output");
        QDir().mkpath(shots);
        d.picture.save(shots + QStringLiteral("/plain_text_%1.png").arg(QLatin1String(c.name)));
    }
}

// Every label of every page (the update screen's too) shows its text as it
// stands, whatever it holds now: a label that reads markup once would read
// the service's or the user's the day it shows them.
TEST_F(PlainText, NoLabelOfAnyPageReadsMarkup) {
    {
        QFile version(dir.path() + QStringLiteral("/version.txt"));
        ASSERT_TRUE(version.open(QIODevice::WriteOnly));
        version.write("1.0.0");
    }
    service.set_latest_version("99.0.0");
    auto window = make_window();
    window->resize(1400, 800);
    window->show();
    for (int i = VPNClient::SignupTab; i <= VPNClient::LoginTab; ++i) (void)tab_page(*window, i);
    sign_in(*window);
    for (int i = VPNClient::ConnectionTab; i <= VPNClient::DashboardTab; ++i) {
        window_tabs(*window)->setCurrentIndex(i);
        (void)tab_page(*window, i);
        settle();
    }
    window->check_for_updates();
    ASSERT_TRUE(wait_for([&] { return window->findChild<QWidget*>(QStringLiteral("update_tab")) != nullptr; }));

    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    EXPECT_GT(labels.size(), 40) << "the pages were not all built";
    for (const QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
}

}  // namespace
