// The flag folder against the flag image service on a loopback port.
#include "catalogue/catalogue_test_support.h"
#include "dev_service.h"
#include "kavrivpn/connection/flag_cache.h"
#include "support/event_capture.h"
#include "support/self_signed_server.h"
#include "support/test_window.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kavri::testing;
using kavri::connection::download_flag_images;
using kavri::devservice::draw_flag_png;

namespace {

const std::vector<std::string> FETCH_ORDER{"us", "gb", "de", "nl", "se", "fi", "fr", "at"};

// The missing flags are asked for at the same time, so which request reaches
// the service first is not fixed; what is done with the answers is, in the
// list's order.
std::vector<std::string> sorted(std::vector<std::string> codes) {
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Accepts connections and never answers; tells how many of them were open
// at the same time (a connection counts as open until the client closes it).
class SilentCountingHost {
public:
    SilentCountingHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 64);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::pipe2(wake_, O_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentCountingHost() {
        const char stop = 1;
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
        for (int fd : open_) ::close(fd);
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int most_open_at_once() const { return most_open_; }

private:
    void serve() {
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (int fd : open_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) open_.push_back(fd);
                most_open_ = std::max<int>(most_open_, static_cast<int>(open_.size()));
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char buf[4096];
                if (::read(fds[i].fd, buf, sizeof buf) <= 0) {
                    ::close(fds[i].fd);
                    open_.erase(std::find(open_.begin(), open_.end(), fds[i].fd));
                }
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::vector<int> open_;
    std::atomic<int> most_open_{0};
    std::thread thread_;
};

class FlagCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.path());
        settings.flag_service_url = service.base_url();
    }
    static std::string read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll().toStdString();
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A closed loopback port: bound without listening, then released.
    static std::string unreachable_url() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        if (fd >= 0) ::close(fd);
        return "http://127.0.0.1:" + std::to_string(port);
    }

    QTemporaryDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    EventCapture capture;
    LineCapture lines;
    LoopbackFlagService service;
    kavri::Settings settings;
};

void expect_fallback_picture(const QString& path, const char* code) {
    SCOPED_TRACE(code);
    QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor("#2a2a2a"));
    EXPECT_EQ(QColor(image.pixel(39, 29)), QColor("#2a2a2a"));
    // The text: bright pixels, centred in the picture.
    int bright = 0, sum_x = 0, sum_y = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (QColor(image.pixel(x, y)).lightness() > 160) {
                ++bright;
                sum_x += x;
                sum_y += y;
            }
        }
    }
    ASSERT_GT(bright, 10);
    EXPECT_NEAR(double(sum_x) / bright, 19.5, 3.0);
    EXPECT_NEAR(double(sum_y) / bright, 14.5, 3.0);
}

TEST_F(FlagCache, CompleteFolderSendsNoRequest) {
    QDir().mkdir("flags");
    for (const auto& code : FETCH_ORDER) write(QString::fromStdString("flags/" + code + ".png"), "kept");
    capture.clear();
    download_flag_images(settings);
    EXPECT_TRUE(service.control.requested().empty());
    for (const auto& code : FETCH_ORDER) EXPECT_EQ(read(QString::fromStdString("flags/" + code + ".png")), "kept");
    for (const auto& name : capture.names()) ADD_FAILURE() << "recorded " << name;
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(FlagCache, MissingFolderIsCreatedAndFilledInListOrder) {
    download_flag_images(settings);
    EXPECT_EQ(sorted(service.control.requested()), sorted(FETCH_ORDER));
    for (const auto& code : FETCH_ORDER) {
        EXPECT_EQ(read(QString::fromStdString("flags/" + code + ".png")), draw_flag_png(code)) << code;
    }
    EXPECT_FALSE(QFileInfo::exists("flags/uk.png"));
    EXPECT_FALSE(capture.has("flag_download_failed"));
}

TEST_F(FlagCache, OnlyMissingFilesAreFetchedAndContentIsNeverChecked) {
    QDir().mkdir("flags");
    write("flags/us.png", "");
    write("flags/de.png", "not an image");
    download_flag_images(settings);
    EXPECT_EQ(sorted(service.control.requested()), sorted((std::vector<std::string>{"gb", "nl", "se", "fi", "fr", "at"})));
    EXPECT_EQ(read("flags/de.png"), "not an image");
}

TEST_F(FlagCache, RefusedFlagGetsAFallbackPictureAndAnEvent) {
    for (int status : {404, 503}) {
        SCOPED_TRACE(status);
        QDir("flags").removeRecursively();
        capture.clear();
        service.control.respond_status("gb", status);
        download_flag_images(settings);
        expect_fallback_picture("flags/gb.png", "GB");
        const auto failed = capture.named("flag_download_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(properties_of(failed[0], {"country_code", "status_code"}), (kavri::Json{{"country_code", "gb"}, {"status_code", status}}));
        EXPECT_EQ(read("flags/de.png"), draw_flag_png("de"));
        EXPECT_FALSE(capture.has("$exception"));
    }
    // A fallback is a file like any other: it is not fetched again.
    service.control.serve("gb");
    service.control.clear_requests();
    download_flag_images(settings);
    EXPECT_TRUE(service.control.requested().empty());
}

TEST_F(FlagCache, UnreachableServiceWritesTwoLinesPerFlagAndLeavesNoFile) {
    settings.flag_service_url = unreachable_url();
    ASSERT_NE(settings.flag_service_url, "http://127.0.0.1:0");
    // A refused connection ends at once; waiting for an answer would hold
    // this for the time-out below. Half of it leaves a loaded machine room.
    constexpr auto kTimeout = std::chrono::seconds(100);
    QElapsedTimer clock;
    clock.start();
    download_flag_images(settings, kTimeout);
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(kTimeout).count() / 2) << "a refused connection is no time-out";
    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 2 * FETCH_ORDER.size());
    for (size_t i = 0; i < FETCH_ORDER.size(); ++i) {
        EXPECT_EQ(all[2 * i], FETCH_ORDER[i]);
        EXPECT_FALSE(all[2 * i + 1].empty());
    }
    EXPECT_EQ(capture.named("$exception").size(), FETCH_ORDER.size());
    EXPECT_TRUE(QFileInfo(QStringLiteral("flags")).isDir());
    EXPECT_TRUE(QDir("flags").isEmpty());

    // The next start tries again.
    settings.flag_service_url = service.base_url();
    download_flag_images(settings);
    EXPECT_EQ(sorted(service.control.requested()), sorted(FETCH_ORDER));
}

TEST_F(FlagCache, SilentServiceTimesOutPerFlagAndGoesOn) {
    service.control.hang("de");
    // Long enough for the answered flags to arrive on a loaded machine: the
    // requests are open at once, so this holds the test for one time-out.
    download_flag_images(settings, std::chrono::seconds(5));
    EXPECT_FALSE(QFileInfo::exists("flags/de.png"));
    EXPECT_TRUE(lines.has("de"));
    EXPECT_EQ(capture.named("$exception").size(), 1u);
    EXPECT_EQ(read("flags/at.png"), draw_flag_png("at")) << "later flags are still fetched";
}

// A service that accepts and never answers holds start-up for one time-out
// in all, not one per flag: every missing flag's request is open at once.
// Each flag still takes the failure path, in the list's order.
TEST_F(FlagCache, SilentServiceIsAskedForEveryMissingFlagAtOnce) {
    SilentCountingHost silent;
    settings.flag_service_url = silent.url();
    download_flag_images(settings, std::chrono::seconds(3));
    EXPECT_EQ(silent.most_open_at_once(), static_cast<int>(FETCH_ORDER.size()));
    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 2 * FETCH_ORDER.size());
    for (size_t i = 0; i < FETCH_ORDER.size(); ++i) EXPECT_EQ(all[2 * i], FETCH_ORDER[i]);
    EXPECT_EQ(capture.named("$exception").size(), FETCH_ORDER.size());
    EXPECT_TRUE(QDir("flags").isEmpty());
}

// A service that trickles a flag (every read in time, the answer never
// whole) holds the step no longer than its deadline: with a trickle that
// never ends, the step returning at all is the deadline at work. The other
// flags are stored; the trickled one takes the failure path.
TEST_F(FlagCache, ATrickledFlagIsCutAtTheStepsDeadline) {
    service.control.trickle("de");
    kavri::connection::FlagFetchLimits limits;
    limits.request_timeout = std::chrono::minutes(5);  // never reached by a trickle
    limits.deadline = std::chrono::seconds(2);
    QElapsedTimer clock;
    clock.start();
    download_flag_images(settings, limits);
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_FALSE(QFileInfo::exists("flags/de.png"));
    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "de");
    EXPECT_NE(all[1].find("no whole answer within 2000 ms for all flags"), std::string::npos) << all[1];
    EXPECT_EQ(capture.named("$exception").size(), 1u);
    for (const auto& code : FETCH_ORDER) {
        if (code != "de") EXPECT_EQ(read(QString::fromStdString("flags/" + code + ".png")), draw_flag_png(code)) << code;
    }
}

// Only a picture of a flag's size is stored, and never more than the limit
// is read: a 50 MB "flag" (its length announced), a body that is no
// picture, and a small file that claims a huge picture each take the
// failure path and leave no file; what is stored is whole, with nothing
// written beside it.
TEST_F(FlagCache, OnlyAPictureWithinTheLimitIsStored) {
    service.control.huge("gb", 50u << 20);
    service.control.not_image("nl");
    service.control.huge_picture("se");
    download_flag_images(settings);
    for (const char* refused : {"gb", "nl", "se"}) {
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("flags/%1.png").arg(QLatin1String(refused)))) << refused;
        EXPECT_TRUE(lines.has(refused)) << refused;
    }
    EXPECT_EQ(capture.named("$exception").size(), 3u);
    EXPECT_FALSE(capture.has("flag_download_failed"));
    EXPECT_FALSE(lines.containing("more than 1048576 bytes").empty());
    const QStringList stored = QDir("flags").entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(stored, (QStringList{"at.png", "de.png", "fi.png", "fr.png", "us.png"}));
    for (const QString& name : stored) {
        EXPECT_LE(QFileInfo("flags/" + name).size(), qint64(kavri::connection::MAX_FLAG_BYTES)) << name.toStdString();
        EXPECT_FALSE(QImage("flags/" + name).isNull()) << name.toStdString();
    }
}

// What counts as a flag picture: a whole PNG of a flag's size. A chunk that
// claims more bytes than there are is refused before the decoder would ask
// for that much memory.
TEST(FlagPicture, OnlyAWholePngOfAFlagsSizeCounts) {
    const std::string flag = draw_flag_png("de");
    std::string claims_past_the_end = flag;
    claims_past_the_end.replace(33, 4, std::string("\x60\x00\x00\x00", 4));  // the first chunk after IHDR
    std::string without_end = flag.substr(0, flag.size() - 12);
    QByteArray bmp;
    {
        QBuffer out(&bmp);
        out.open(QIODevice::WriteOnly);
        QImage(40, 30, QImage::Format_RGB32).save(&out, "BMP");
    }
    QByteArray big_png;
    {
        QBuffer out(&big_png);
        out.open(QIODevice::WriteOnly);
        QImage wide(kavri::connection::MAX_FLAG_SIDE + 1, 2, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        wide.save(&out, "PNG");
    }
    const struct {
        const char* name;
        std::string bytes;
        bool counts;
    } cases[] = {
        {"a drawn flag", flag, true},
        {"a chunk past the end", claims_past_the_end, false},
        {"no IEND", without_end, false},
        {"cut in the middle", flag.substr(0, flag.size() / 2), false},
        {"a BMP", bmp.toStdString(), false},
        {"wider than a flag may be", big_png.toStdString(), false},
        {"nothing", std::string(), false},
        {"the signature alone", std::string("\x89PNG\r\n\x1a\n", 8), false},
    };
    for (const auto& c : cases) EXPECT_EQ(kavri::connection::is_flag_picture(c.bytes), c.counts) << c.name;
}

TEST_F(FlagCache, RedirectsAreFollowedAndCompressionUndone) {
    service.control.redirect("us");
    service.control.gzip("gb");
    download_flag_images(settings);
    EXPECT_EQ(read("flags/us.png"), draw_flag_png("us"));
    EXPECT_EQ(read("flags/gb.png"), draw_flag_png("gb"));
    EXPECT_FALSE(capture.has("flag_download_failed"));
}

TEST_F(FlagCache, ServiceWithACertificateNobodyVouchesForIsNeverAsked) {
    SelfSignedServer untrusted(draw_flag_png("us"), "image/png");
    ASSERT_TRUE(untrusted.listening());
    settings.flag_service_url = untrusted.origin();
    // Eight handshakes at once: a loaded machine may need more than the
    // start-up's time-out to refuse them all.
    download_flag_images(settings, std::chrono::minutes(1));
    EXPECT_FALSE(untrusted.reached());
    const auto all = lines.lines();
    ASSERT_EQ(all.size(), 2 * FETCH_ORDER.size());
    for (size_t i = 0; i < FETCH_ORDER.size(); ++i) {
        EXPECT_EQ(all[2 * i], FETCH_ORDER[i]);
        EXPECT_NE(all[2 * i + 1].find("SSLServerVerification"), std::string::npos) << all[2 * i + 1];
    }
    EXPECT_TRUE(QDir("flags").isEmpty());
}

TEST_F(FlagCache, PlainFileNamedFlagsFailsEachFlagButNotTheStart) {
    write("flags", "a file");
    service.control.respond_status("fr", 404);
    EXPECT_NO_THROW(download_flag_images(settings));
    EXPECT_TRUE(QFileInfo(QStringLiteral("flags")).isFile());
    EXPECT_EQ(sorted(service.control.requested()), sorted(FETCH_ORDER));
    // Seven delivered flags fail at the write; the refused one fails its save silently.
    EXPECT_EQ(capture.named("$exception").size(), FETCH_ORDER.size() - 1);
    EXPECT_EQ(capture.named("flag_download_failed").size(), 1u);
    EXPECT_TRUE(lines.has("gb"));
    EXPECT_FALSE(lines.has("fr"));
}

TEST_F(FlagCache, ServiceAddressWithPathPrefix) {
    settings.flag_service_url = service.base_url() + "/";
    download_flag_images(settings);
    EXPECT_EQ(sorted(service.control.requested()), sorted(FETCH_ORDER)) << "a trailing slash makes no double slash";
}

}  // namespace

// The same routes as mounted in the service stand-in that the demo runs.
TEST(FlagCacheAgainstDevService, FillsTheFolderAndDrawsTheRefusedFlag) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedWorkingDirectory cwd(dir.path());
    EventCapture capture;
    kavri::devservice::DevService service;
    service.start();
    service.flags().respond_status("gb", 404);
    kavri::Settings settings;
    settings.flag_service_url = service.base_url();
    download_flag_images(settings);
    EXPECT_EQ(sorted(service.flags().requested()), sorted(FETCH_ORDER));
    expect_fallback_picture("flags/gb.png", "GB");
    QFile us("flags/us.png");
    ASSERT_TRUE(us.open(QIODevice::ReadOnly));
    EXPECT_EQ(us.readAll().toStdString(), draw_flag_png("us"));
    ASSERT_EQ(capture.named("flag_download_failed").size(), 1u);
    service.stop();
}
