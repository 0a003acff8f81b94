/*
 * Gives the Google tests a virtual clock, blocking loopback socket helpers and a fixture around
 * the local service. The service has to be started before its base URL is used to build client
 * settings, so SetUp does that first. Tests then drive the client or raw connections, while
 * captured lines and events pile up. TearDown searches them for each registered secret and for
 * those the service issued, and only then stops the service.
 */
#include "google_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kavri::testing {

std::chrono::steady_clock::time_point FastClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return base_ + elapsed_;
}

// The hook is copied under the lock but called after it is released, because the mutex is not
// recursive and a hook may call now(), sleeps() or on_sleep(). Virtual time moves only after the
// hook returns, so now() inside it still shows the time before this sleep.
void FastClock::sleep_for(std::chrono::milliseconds duration) {
    std::function<void(int)> hook;
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(duration);
        n = static_cast<int>(sleeps_.size());
        hook = hook_;
    }
    if (hook) hook(n);
    // A short real pause lets other threads run. With 500 ms steps, a 120-second wait is 240
    // sleeps, about half a second of real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ += duration;
}

std::vector<std::chrono::milliseconds> FastClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

std::chrono::milliseconds FastClock::elapsed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return elapsed_;
}

void FastClock::on_sleep(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

namespace {

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A hang guard only: no answer within it fails the test instead of holding it.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is end of stream and a negative value is an error or the receive timeout. Either
        // way the bytes read so far are returned.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

std::string http_exchange(int port, const std::string& request) {
    RawConnection c(port);
    if (!c.connected()) return {};
    c.send(request);
    return c.read_to_end();
}

bool refuses_connections(int port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

bool wait_until(const std::function<bool()>& condition) {
    // 3000 rounds of 10 ms give about 30 seconds, plus the time the condition itself takes. One
    // last check follows the final sleep.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool wait_until_refused(int port) {
    return wait_until([port] { return refuses_connections(port); });
}

RawConnection::RawConnection(int port) : fd_(connect_loopback(port)) {}
RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the whole test process. A partial send continues from the first unsent byte.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

std::string RawConnection::read_to_end() { return fd_ >= 0 ? read_all(fd_) : std::string(); }

bool RawConnection::closed_by_peer() {
    if (fd_ < 0) return true;
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A reset counts as closed too. A timeout or received data gives false, and that data is
    // consumed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string body_of(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string status_line_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

namespace {
devservice::DevService::Options stand_in_options() {
    devservice::DevService::Options o;
    o.google_client_id = kClientId;
    o.google_client_secret = kClientSecret;
    return o;
}
}  // namespace

GoogleTest::GoogleTest() : service(stand_in_options()) {}

void GoogleTest::SetUp() {
    service.start();
    add_secret(kClientSecret);
}

void GoogleTest::TearDown() {
    std::vector<std::string> secrets = secrets_;
    for (const auto& s : service.google().issued_secrets()) secrets.push_back(s);
    const auto all_lines = lines.all();
    std::string events;
    for (const auto& e : capture.events()) events += to_text(e, NonAscii::Raw) + "\n";
    for (const auto& s : secrets) {
        // EXPECT rather than ASSERT, so a leak is reported and service.stop() below still runs.
        for (const auto& line : all_lines) EXPECT_EQ(line.find(s), std::string::npos) << "secret in line: " << line;
        EXPECT_EQ(events.find(s), std::string::npos) << "secret in an event: " << s;
    }
    service.stop();
}

google::GoogleClientConfig GoogleTest::config() const {
    const std::string base = service.base_url();
    return {kClientId, kClientSecret, base + "/google/auth", base + "/google/token", base + "/google/certs"};
}

google::GoogleAuthManager::Options GoogleTest::manager_options() {
    google::GoogleAuthManager::Options o;
    o.icon_script_url = service.base_url() + "/static/icons.js";
    // The manager shares the fixture's clock, so a test can inspect its sleeps or hook into them.
    o.clock = clock;
    return o;
}

}  // namespace kavri::testing
