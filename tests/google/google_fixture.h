#pragma once
// Shared by the Google tests: the Google stand-in (devservice) on an
// ephemeral loopback port, the events and diagnostic lines of the test, a
// wait clock whose sleeps pass at once, and raw loopback connections. Every
// test ends by checking that no line and no event carried a code, a verifier,
// an ID token or the client secret.

#include "dev_service.h"
#include "google_oauth.h"
#include "google/google_auth_manager.h"
#include "support/event_capture.h"
#include "support/line_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kavri::testing {

inline constexpr const char* kClientId = "123456789012-testclient000000000000000000000000.apps.googleusercontent.com";
inline constexpr const char* kClientSecret = "GOCSPX-test-secret-0000000000000000";

// Virtual time: each sleep advances it by the asked duration and yields the
// thread briefly, so a 120-second wait runs in well under a second. A hook
// can act at the n-th sleep, from the sleeping thread.
class FastClock : public google::WaitClock {
public:
    std::chrono::steady_clock::time_point now() const override;
    void sleep_for(std::chrono::milliseconds duration) override;

    std::vector<std::chrono::milliseconds> sleeps() const;
    std::chrono::milliseconds elapsed() const;
    // Runs `hook(n)` at the start of the n-th sleep (1-based).
    void on_sleep(std::function<void(int)> hook);

private:
    const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::chrono::milliseconds elapsed_{0};
    std::vector<std::chrono::milliseconds> sleeps_;
    std::function<void(int)> hook_;
};

// Sends `request` on a fresh connection to 127.0.0.1:`port` and reads the
// answer until the peer closes. Empty when the connection was refused.
std::string http_exchange(int port, const std::string& request);
// True when nothing listens on 127.0.0.1:`port` (connect refused).
bool refuses_connections(int port);
// Waits until `condition` holds; the bound is a hang guard only.
bool wait_until(const std::function<bool()>& condition);
// Waits (bounded only as a hang guard) until `port` refuses connections.
bool wait_until_refused(int port);
// A connection that stays open until destroyed; `send` writes on it.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Reads until the peer closes; the bytes read.
    std::string read_to_end();
    // True when the peer has closed (reads end of stream), waiting as a hang guard only.
    bool closed_by_peer();

private:
    int fd_ = -1;
};

std::string body_of(const std::string& answer);
std::string status_line_of(const std::string& answer);

class GoogleTest : public ::testing::Test {
protected:
    GoogleTest();
    void SetUp() override;
    void TearDown() override;

    google::GoogleClientConfig config() const;
    google::GoogleAuthManager::Options manager_options();
    // Values that must never appear in a line or an event.
    void add_secret(const std::string& value) { secrets_.push_back(value); }

    devservice::DevService service;
    EventCapture capture;
    LineCapture lines;
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>();

private:
    std::vector<std::string> secrets_;
};

}  // namespace kavri::testing
