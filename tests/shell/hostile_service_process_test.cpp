// The client binary against a service gone wrong: replies far over the size
// bound, flags that trickle or flood. It runs in a PID namespace of its own
// (its sweep ends every process named like a core that it can see), from a
// working directory of the test's own (its flag folder starts empty).
#include "accounts.h"
#include "dev_service.h"
#include "flag_images.h"
#include "account/session_store.h"
#include "support/namespaced_client.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using kavri::testing::NamespacedClient;

// Kilobytes of the process's peak resident memory (VmHWM); -1 when unread.
long peak_kib(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class HostileServiceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the client's sweep (unshare refused)";
        ASSERT_TRUE(workdir.isValid());
        service.start();
    }
    void TearDown() override { service.stop(); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
        env.insert("KAVRIVPN_BASE_URL", QString::fromStdString(service.base_url()));
        env.insert("KAVRIVPN_FLAG_SERVICE_URL", QString::fromStdString(service.base_url()));
        env.insert("KAVRIVPN_POSTHOG_KEY", "");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }
    // A stored session, so the client asks for the account's replies at start.
    void store_session() {
        const char* email = "hostile@kavrivpn.local";
        ASSERT_TRUE(service.accounts().create(email, "hostile-secret-pass"));
        const std::string token = service.accounts().issue_token(email);
        const auto folder = kavri::test::test_root() / "appdata" / "KAVRIVPN";
        std::filesystem::create_directories(folder);
        kavri::account::SessionStore(folder / "session.pkl", folder)
            .save({token, kavri::devservice::AccountStore::user_json(*service.accounts().find_by_email(email)), true});
    }
    // The flags the client is not asked about: all there, so only the
    // account's replies are under test.
    void fill_flags() {
        QDir(workdir.path()).mkpath("flags");
        for (const char* code : {"us", "gb", "de", "nl", "se", "fi", "fr", "at"}) {
            QFile f(workdir.path() + QStringLiteral("/flags/%1.png").arg(QLatin1String(code)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(kavri::devservice::draw_flag_png(code)));
        }
    }

    QTemporaryDir workdir;
    kavri::devservice::DevService service;
};

// A 50 MB reply with its Content-Length and one that never ends are each
// cut by the size bound (the line says which bound cut them; the 30 s time
// bound is far off), take the request-failure path, and the client's peak
// memory stays far below what one such reply would take.
TEST_F(HostileServiceProcess, RepliesOverTheBoundFailAtTheBoundWithMemoryBounded) {
    ASSERT_NO_FATAL_FAILURE(store_session());
    ASSERT_NO_FATAL_FAILURE(fill_flags());
    kavri::devservice::Fault huge;
    huge.kind = kavri::devservice::Fault::Kind::Huge;
    huge.size = 50u << 20;
    service.inject("/api/user-info/", huge);
    kavri::devservice::Fault endless;
    endless.kind = kavri::devservice::Fault::Kind::Endless;
    service.inject("/api/app/subscription-link/", endless);

    NamespacedClient ns(environment());
    ASSERT_TRUE(ns.start(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/kavrivpn"), workdir.path()));
    const std::string base = service.base_url();
    for (const char* endpoint : {"user-info/", "app/subscription-link/"}) {
        const QString line = QString::fromStdString("Reply aborted: more than 4194304 bytes from " + base + "/api/" + endpoint);
        EXPECT_TRUE(ns.wait_for_line(line, 100000)) << endpoint << "\n" << ns.output().toStdString();
    }
    ASSERT_TRUE(ns.wait_for_lines(QStringLiteral("API Error: "), 2, 100000)) << ns.output().toStdString();
    const long peak = peak_kib(ns.client_pid());
    ASSERT_GT(peak, 0);
    std::cout << "client peak memory: " << peak / 1024 << " MiB\n";
    EXPECT_LT(peak, 250 * 1024) << "the client's peak memory (a 50 MB body in memory, copied, passes this)";
    EXPECT_EQ(ns.output().count(QStringLiteral("Reply aborted: ")), 2) << ns.output().toStdString();
    EXPECT_FALSE(ns.output().contains(QStringLiteral("no end within")));
}

// A flag service that trickles one flag (every read in time, the answer
// never whole and never ending) and floods another (50 MB, announced) holds
// the window only until the step's deadline: the window is built at all
// (the trickle never ends by itself), nothing over the limit reaches the
// disk, and both flags take the failure path.
TEST_F(HostileServiceProcess, ATricklingAndAFloodingFlagServiceHoldTheWindowOnlyUntilTheDeadline) {
    service.flags().trickle("de");
    service.flags().huge("gb", 50u << 20);

    NamespacedClient ns(environment());
    ASSERT_TRUE(ns.start(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/kavrivpn"), workdir.path()));
    // Built after the flags' step.
    ASSERT_TRUE(ns.wait_for_line(QStringLiteral("Google Auth Manager initialized"), 100000)) << ns.output().toStdString();
    const QString output = ns.output();
    EXPECT_TRUE(output.contains(QStringLiteral("no whole answer within 10000 ms for all flags"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("more than 1048576 bytes, no flag"))) << output.toStdString();

    const QDir flags(workdir.path() + QStringLiteral("/flags"));
    const QStringList stored = flags.entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(stored, (QStringList{"at.png", "fi.png", "fr.png", "nl.png", "se.png", "us.png"}));
    for (const QString& name : stored) {
        EXPECT_LE(QFileInfo(flags.filePath(name)).size(), 1024 * 1024) << name.toStdString();
        EXPECT_FALSE(QImage(flags.filePath(name)).isNull()) << name.toStdString();
    }
    const long peak = peak_kib(ns.client_pid());
    std::cout << "client peak memory: " << peak / 1024 << " MiB\n";
    EXPECT_LT(peak, 250 * 1024) << "the client's peak memory (a 50 MB body in memory, copied, passes this)";
}

}  // namespace
