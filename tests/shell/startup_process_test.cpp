// The client binary started the way a user starts it, watched from outside:
// its diagnostic lines, its identifier file and what reaches PostHog.
#include "account/session_store.h"
#include "posthog_receiver/posthog_receiver.h"
#include "support/client_process.h"
#include "support/gsettings_readback.h"
#include "support/test_paths.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace kavri::testing;
using kavri::posthog_receiver::LocalReceiver;

namespace {

// Waits for the event `name` to reach the receiver, polling: the bound of a
// minute only ends a hang, since a loaded machine starts the client slowly.
bool wait_for_event(LocalReceiver& receiver, const std::string& name) {
    const auto received = [&] {
        const auto events = receiver.events();
        return std::any_of(events.begin(), events.end(), [&](const kavri::Json& e) { return e["event"] == name; });
    };
    for (int i = 0; i < 1200 && !received(); ++i) {
        receiver.wait_for_events(receiver.events().size() + 1, std::chrono::milliseconds(50));
    }
    return received();
}

QString identifier_from(const QStringList& lines, const QString& prefix) {
    for (const auto& line : lines) {
        if (line.startsWith(prefix)) return line.mid(prefix.size());
    }
    return {};
}

// What the running client has mapped (empty when it isn't running).
QString mapped_files(ClientProcess& client) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(client.pid()));
    if (client.pid() == 0 || !maps.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(maps.readAll());
}

TEST(StartupProcess, OneIdentifierInLinesFileAndFirstEvents) {
    LocalReceiver receiver;
    ClientProcess client;
    client.set_posthog(QString::fromStdString(receiver.host()));
    ASSERT_TRUE(client.start());

    ASSERT_TRUE(wait_for_event(receiver, "no_session_show_auth")) << "events received: " << receiver.events().size();
    ASSERT_TRUE(client.wait_for_line(QStringLiteral("Posthog User ID: "), 60000));

    const QStringList lines = client.output_lines();
    const QString backend_id = identifier_from(lines, QStringLiteral("Backend Posthog User ID: "));
    const QString app_id = identifier_from(lines, QStringLiteral("Posthog User ID: "));
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{9}$")).match(backend_id).hasMatch()) << backend_id.toStdString();
    EXPECT_EQ(app_id, backend_id);
    const int backend_line = lines.indexOf(QStringLiteral("Backend Posthog User ID: ") + backend_id);
    const int app_line = lines.indexOf(QStringLiteral("Posthog User ID: ") + app_id);
    EXPECT_LT(backend_line, app_line);

    QFile id_file(client.appdata() + QStringLiteral("/KAVRIVPN/posthog.txt"));
    ASSERT_TRUE(id_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(id_file.readAll()), backend_id);

    const auto batches = receiver.batches();
    ASSERT_FALSE(batches.empty());
    const auto& first_batch = batches.front()["batch"];
    ASSERT_FALSE(first_batch.empty());
    EXPECT_EQ(first_batch[0]["event"], "backend_module_loaded");

    std::vector<std::string> names;
    for (const auto& e : receiver.events()) {
        names.push_back(e["event"].get<std::string>());
        EXPECT_EQ(e["distinct_id"], backend_id.toStdString());
    }
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "backend_module_loaded");
    const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("app_start"), at("no_session_show_auth"));
    EXPECT_LT(at("no_session_show_auth"), static_cast<long>(names.size()));
    // Nothing of the window's start-up comes before the engine module's event.
    EXPECT_LT(0, at("app_start"));
}

TEST(StartupProcess, StartsNormallyWhenTheDataFolderCannotBeWritten) {
    ClientProcess client;
    // A plain file where the data folder's parent should be: nothing below
    // it can be created, whoever runs the test.
    QFile blocker(client.home() + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    client.environment().insert(QStringLiteral("APPDATA"), blocker.fileName());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.wait_for_line(QStringLiteral("Posthog User ID: "), 10000));
    const QStringList lines = client.output_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("Error handling Posthog ID: ")); }));
    const QString id = identifier_from(lines, QStringLiteral("Backend Posthog User ID: "));
    EXPECT_EQ(id.size(), 10);
}

// What a signed-out start (analytics sending to a local receiver) has
// mapped once its start-up is over.
void map_of_a_signed_out_start(QString& mapped) {
    LocalReceiver receiver;
    ClientProcess client;
    client.set_posthog(QString::fromStdString(receiver.host()));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(wait_for_event(receiver, "no_session_show_auth"));
    mapped = mapped_files(client);
    ASSERT_TRUE(mapped.contains(QStringLiteral("libQt5Widgets"))) << "not the client's map";
}

// A signed-out start on a desktop without a notification area (the
// offscreen platform has none) asks the service for nothing, so it must not
// load the network stack's bearer plugins or D-Bus for a request it never
// makes. What the process has mapped is read once its start-up is over.
TEST(StartupProcess, SignedOutStartLoadsNoNetworkBearersOrDBus) {
    QString mapped;
    ASSERT_NO_FATAL_FAILURE(map_of_a_signed_out_start(mapped));
    EXPECT_FALSE(mapped.contains(QStringLiteral("/bearer/"))) << "a network manager was made";
    EXPECT_FALSE(mapped.contains(QStringLiteral("libQt5DBus")));
}

// The pictures the window shows at start (the logo of its icon and headers,
// the power button's) are read as the PNG files they are: read by file name
// alone, each would first be offered to every image format plugin, loading
// them all and the SVG module with them.
TEST(StartupProcess, SignedOutStartLoadsNoImageFormatPlugin) {
    for (const char* picture : {"logo.png", "power.png"}) {
        ASSERT_TRUE(QFile::exists(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/") + QLatin1String(picture))) << picture;
    }
    QString mapped;
    ASSERT_NO_FATAL_FAILURE(map_of_a_signed_out_start(mapped));
    EXPECT_FALSE(mapped.contains(QStringLiteral("/imageformats/")));
    EXPECT_FALSE(mapped.contains(QStringLiteral("libQt5Svg")));
}

// With analytics off and the flags in place a signed-out start makes no
// HTTP exchange, so the HTTP module and what it brings (cpp-httplib, the TLS
// library, brotli's encoder) stay unloaded; the PKCE hash and random bytes
// come from libsodium, so no libcrypto either.
TEST(StartupProcess, SignedOutStartWithAnalyticsOffLoadsNoHttpOrTlsLibrary) {
    const QString flags = QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/flags");
    QDir().mkpath(flags);
    for (const char* code : {"us", "gb", "de", "nl", "se", "fi", "fr", "at"}) {
        const QString flag = flags + QStringLiteral("/%1.png").arg(QLatin1String(code));
        if (!QFile::exists(flag)) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/logo.png"), flag));
        }
    }
    ClientProcess client;
    ASSERT_TRUE(client.start());
    // The version check starts two seconds after the window is made, long
    // after its first paint; with no service address configured it ends
    // before any exchange.
    ASSERT_TRUE(client.wait_for_line(QStringLiteral("Error checking for updates"), 60000));
    const QString mapped = mapped_files(client);
    ASSERT_TRUE(mapped.contains(QStringLiteral("libQt5Widgets"))) << "not the client's map";
    for (const char* library : {"kavrivpn-http.so", "libcpp-httplib", "libssl.so", "libcrypto.so", "libbrotlienc"}) {
        EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " is loaded";
    }
    const QStringList lines = client.output_lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) { return l.startsWith(QStringLiteral("HTTP module not loaded")); }));
}

// The libraries of the token's protection (the token module, libsodium) and
// of GNOME's proxy settings and the secret service (the desktop module, GIO,
// GObject, libsecret with libgcrypt).
const std::vector<const char*> kTokenLibraries = {"kavrivpn-token.so", "libsodium"};
const std::vector<const char*> kDesktopLibraries = {"kavrivpn-desktop.so", "libgio-2.0", "libgobject-2.0",
                                                    "libsecret-1", "libgcrypt"};

// A signed-out start has no token to open and no proxy to restore, with
// analytics sending or without.
TEST(StartupProcess, SignedOutStartMapsNoKeyringOrSettingsLibrary) {
    struct Case {
        const char* name;
        bool analytics;
    };
    for (const Case& c : {Case{"analytics sending", true}, Case{"analytics off", false}}) {
        SCOPED_TRACE(c.name);
        QString mapped;
        if (c.analytics) {
            ASSERT_NO_FATAL_FAILURE(map_of_a_signed_out_start(mapped));
        } else {
            ClientProcess client;
            ASSERT_TRUE(client.start());
            // Two seconds after the window is made, long after its first paint.
            ASSERT_TRUE(client.wait_for_line(QStringLiteral("Error checking for updates"), 60000));
            mapped = mapped_files(client);
            ASSERT_TRUE(mapped.contains(QStringLiteral("libQt5Widgets"))) << "not the client's map";
        }
        for (const auto* libraries : {&kTokenLibraries, &kDesktopLibraries}) {
            for (const char* library : *libraries) {
                EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " is loaded";
            }
        }
    }
}

// A service on 127.0.0.1 that answers nothing useful and keeps the
// Authorization header of every request.
class RecordingService {
public:
    RecordingService() {
        const auto keep = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            authorizations_.push_back(req.get_header_value("Authorization"));
            res.status = 503;
        };
        server_.Get(".*", keep);
        server_.Post(".*", keep);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~RecordingService() {
        server_.stop();
        thread_.join();
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(port_); }
    bool listening() const { return port_ > 0; }
    std::vector<std::string> authorizations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorizations_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
};

// A restored start opens the stored token through the token module and
// sends it with the restore's requests. The token was protected where no
// secret service answered, with the key file, so opening it asks no secret
// service and the desktop module stays unloaded.
TEST(StartupProcess, RestoredStartOpensTheTokenWithTheTokenModuleAlone) {
    RecordingService service;
    ASSERT_TRUE(service.listening());
    ClientProcess client;
    const std::filesystem::path data = client.appdata().toStdString() + "/KAVRIVPN";
    std::filesystem::create_directories(data);
    // Protected here the way the client keeps it (no secret service in the
    // tests: the key file beside the session).
    kavri::account::SessionStore(data / "session.pkl", data)
        .save({"stored-token-0123", kavri::Json{{"email", "restored@kavrivpn.local"}}, true});
    client.environment().insert(QStringLiteral("KAVRIVPN_BASE_URL"), service.base_url());
    ASSERT_TRUE(client.start());

    const auto sent_the_token = [&] {
        const auto seen = service.authorizations();
        return std::find(seen.begin(), seen.end(), "Token stored-token-0123") != seen.end();
    };
    for (int i = 0; i < 1200 && !sent_the_token(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(sent_the_token()) << client.output_lines().join(QLatin1Char('\n')).toStdString();
    const QString mapped = mapped_files(client);
    for (const char* library : kTokenLibraries) {
        EXPECT_TRUE(mapped.contains(QLatin1String(library))) << library << " is not loaded";
    }
    // (libgcrypt is left out here: the service API's network stack brings
    // it with D-Bus's libsystemd on a start that sends requests.)
    for (const char* library : kDesktopLibraries) {
        if (QLatin1String(library) == QLatin1String("libgcrypt")) continue;
        EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " is loaded";
    }
    const QStringList lines = client.output_lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) { return l.startsWith(QStringLiteral("Error loading session")); }));
}

// A client that died with the system proxy on left its record: the next
// start switches the proxy off through the desktop module (GNOME's settings
// in the keyfile this test reads too).
TEST(StartupProcess, StartAfterACrashSwitchesTheLeftProxyOffThroughTheDesktopModule) {
    ClientProcess client;
    client.environment().insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "manual"));
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy.http", "host", "127.0.0.1"));
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy.http", "port", "8080"));
    const std::filesystem::path data = client.appdata().toStdString() + "/KAVRIVPN";
    std::filesystem::create_directories(data);
    // Written by a process that is gone (no such id in the client's namespace).
    std::ofstream(data / "system_proxy.json")
        << R"({"proxy_server":"127.0.0.1:8080","pid":999999,"process":"999999 gone"})";
    ASSERT_TRUE(client.start());

    ASSERT_TRUE(client.wait_for_line(QStringLiteral("Restored the system proxy left on by an earlier run"), 60000))
        << client.output_lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(kavri::test::gsettings_get("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(std::filesystem::exists(data / "system_proxy.json"));
    EXPECT_TRUE(mapped_files(client).contains(QStringLiteral("/kavrivpn-desktop.so")));
}

}  // namespace
