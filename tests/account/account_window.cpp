/*
 * Builds the surroundings of an account widget test and drives the window through its own widgets.
 * SetUp moves APPDATA into a temporary folder and starts the service with one account before a
 * test makes a window. The waiting helpers run the Qt event loop until the service's request
 * counts or the session show that the work is done. TearDown then searches the captured lines for
 * secrets.
 */
#include "account_window.h"
#include "support/find_widget.h"

#include "accounts.h"
#include "kavrivpn/api/api_manager.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <QLineEdit>

#include <cstdlib>

namespace kavri::testing {

void AccountWindowTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    point_appdata_at(dir.path().toStdString() + "/appdata");
    cwd = std::make_unique<ScopedWorkingDirectory>(dir.path());
    service.start();
    ASSERT_TRUE(service.accounts().create(kEmail, kPassword));
    add_secret(kPassword);
    add_secret(devservice::kDemoPassword);
}

void AccountWindowTest::TearDown() {
    std::vector<std::string> secrets = extra_secrets_;
    // Tokens and link ids arise during the test, so they are collected here, at its end.
    for (const auto& t : service.accounts().issued_tokens()) secrets.push_back(t);
    for (const char* email : {kEmail, devservice::kDemoEmail}) {
        if (auto a = service.accounts().find_by_email(email)) secrets.push_back(a->vless_id);
    }
    for (const auto& line : lines.all()) {
        for (const auto& s : secrets) {
            // An empty string is found in any line, so an empty value must not be registered as a
            // secret.
            EXPECT_EQ(line.find(s), std::string::npos) << "secret in diagnostic line: " << line;
        }
    }
    service.stop();
}

// Relies on APPDATA being set, as SetUp does: a path can't be built from a null pointer.
std::filesystem::path AccountWindowTest::appdata() const { return std::getenv("APPDATA"); }

void AccountWindowTest::point_appdata_at(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    setenv("APPDATA", folder.c_str(), 1);
}

std::unique_ptr<VPNClient> AccountWindowTest::make_window(const std::string& base_url) {
    auto bundle = collab.bundle();
    bundle.settings.base_url = base_url.empty() ? service.base_url() : base_url;
    return std::make_unique<VPNClient>(std::move(bundle));
}

bool AccountWindowTest::wait_for(const std::function<bool()>& condition, int timeout_ms) {
    // Events are processed between the checks, so replies can arrive; a plain sleep would hold
    // them back.
    return QTest::qWaitFor(condition, timeout_ms);
}

void AccountWindowTest::settle(int ms) { QTest::qWait(ms); }

QPushButton* AccountWindowTest::button(const QObject& root, const char* object_name) {
    // Gives null when no button has that name.
    return root.findChild<QPushButton*>(QString::fromLatin1(object_name));
}

bool AccountWindowTest::wait_for_loading(VPNClient& window, size_t count) {
    // The counts run from the service's start, so a second loading needs `count` 2.
    const bool received = wait_for([&] {
        return service.count("GET", "/api/user-info/") >= count &&
               service.count("GET", "/api/app/subscription-link/") >= count &&
               service.count("GET", "/api/vpn-servers/") >= count;
    });
    // The link is the last of the information replies to be stored.
    const bool handled = wait_for([&] { return window.session().user_data().contains("subscription_link"); });
    settle();
    return received && handled;
}

void AccountWindowTest::sign_in(VPNClient& window, const char* email, const char* password) {
    named<QLineEdit>(sign_in_page(window), "login_email_input")->setText(QString::fromUtf8(email));
    named<QLineEdit>(sign_in_page(window), "login_password_input")->setText(QString::fromUtf8(password));
    button(sign_in_page(window), "login_button")->click();
    // A failed ASSERT leaves only this helper; the calling test goes on, already marked as failed.
    ASSERT_TRUE(wait_for([&] { return window.session().is_logged_in(); })) << "no sign-in";
    ASSERT_TRUE(wait_for_loading(window));
}

}  // namespace kavri::testing
