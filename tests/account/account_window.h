#pragma once
// Fixture of the account widget tests: the real window with recording
// dialogs and browser, the real network stack, and devservice on an
// ephemeral loopback port; a fresh data folder per test. Every test ends by
// checking that no diagnostic line carried a token, a password or a link's
// user id.

#include "dev_service.h"
#include "support/line_capture.h"
#include "support/event_capture.h"
#include "support/test_window.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;

namespace kavri::testing {

class AccountWindowTest : public ::testing::Test {
protected:
    static constexpr const char* kEmail = "abc@kavrivpn.local";
    static constexpr const char* kPassword = "abc-secret-pass";

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<VPNClient> make_window(const std::string& base_url = {});
    // Fills the sign-in form, presses "Войти" and waits for the signed-in
    // state and its three loading replies.
    void sign_in(VPNClient& window, const char* email = kEmail, const char* password = kPassword);
    // Waits for every request of `paths` to have been received `count` times
    // and every reply to have been handled.
    bool wait_for_loading(VPNClient& window, size_t count = 1);

    static bool wait_for(const std::function<bool()>& condition, int timeout_ms = 60000);
    // Lets queued replies and deferred deletions run.
    static void settle(int ms = 150);
    static QPushButton* button(const QObject& root, const char* object_name);

    std::filesystem::path appdata() const;
    std::filesystem::path session_file() const { return appdata() / "KAVRIVPN" / "session.pkl"; }
    void point_appdata_at(const std::filesystem::path& folder);
    // Values that must never appear in a diagnostic line.
    void add_secret(const std::string& value) { extra_secrets_.push_back(value); }

    QTemporaryDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    devservice::DevService service;
    EventCapture capture;
    LineCapture lines;
    TestCollaborators collab;

private:
    std::vector<std::string> extra_secrets_;
};

}  // namespace kavri::testing
