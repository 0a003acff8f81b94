#pragma once
// The real client binary connected on an X server of its own: in a private
// PID namespace (under ns_init, which stays until everything the client
// started has ended), signed in against devservice with a stored session,
// connected through the staged devcore by a click on the power button; the
// proxy read back with `gsettings` (keyfile backend), the events caught by a
// local PostHog receiver.

#include "dev_service.h"
#include "posthog_receiver/posthog_receiver.h"
#include "support/namespaced_client.h"
#include "support/process_watch.h"
#include "support/x_display.h"

#include <QPoint>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kavri::testing {

// Generous bounds: what is asserted is that an end comes at all (driven by
// the guard's end of file, the core's death signal or the client's own exit
// path), not how fast a loaded machine gets there.
constexpr int kConnectedBoundMs = 60000;

inline bool wait_long_until(const std::function<bool()>& done, int timeout_ms = kConnectedBoundMs) {
    return wait_until(done, timeout_ms, 10);
}

// The system proxy's mode as `gsettings` reads it ("'none'", "'manual'", ...).
std::string proxy_mode();
// The same straight from the keyfile, cheap enough to poll every few
// milliseconds: "manual" while it says so, else "" (unset means "none").
std::string keyfile_mode();

class ConnectedClient : public ::testing::Test {
protected:
    static constexpr const char* kWindowTitle = "KAVRI VPN Client";

    void SetUp() override;

    // The client's environment: this display, the keyfile GSettings, the
    // stand-in service and receiver.
    QProcessEnvironment environment() const;
    void click_power_button();
    void click_tun_box();
    // Starts the client, waits for the automatic server choice and presses
    // the power button; returns once the proxy is on.
    void connect(NamespacedClient& ns);
    size_t events_named(const std::string& name);
    // Dialogs the client showed with `text` in them (its "error_message_shown").
    size_t dialogs_saying(const std::string& text);
    // What a sanitizer or a crash leaves on the client's standard error.
    static void expect_no_fault_report(NamespacedClient& ns);

    devservice::DevService service;
    posthog_receiver::LocalReceiver receiver;
    XDisplay x;
    QPoint power_button;
    QPoint tun_box;
    std::filesystem::path record;  // the client's record of the proxy it set
    QString port;
    long client = 0, guard = 0, core = 0;

private:
    // Where the power button and the TUN box sit in the window: the same
    // window, built here from the same code and session, at its default size.
    void locate_widgets();
};

}  // namespace kavri::testing
