// The version query and what the window makes of its outcome.
#include "update_fixture.h"
#include "support/self_signed_server.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <httplib.h>

#include <functional>
#include <thread>

using namespace kavri::testing;
using kavri::Json;
using kavri::update::UpdateCheckerThread;

namespace {

using UpdateCheck = UpdateFixture;

// Runs the version query through a real window and checks how it ends: a different version brings
// up the update screen, an equal or empty one leaves the layout alone, and a failure is only
// recorded. Tests set the service's answer first, then build the window, then start the check.
// run_check returns once the query thread has finished and its result has been handled, so the
// captured events and log lines can be read straight away. The last tests hold the query open
// instead and close the window under it.
struct VersionCase {
    const char* name;
    std::optional<std::string> file;     // version.txt, nullopt: none
    std::optional<std::string> answer;   // the service's "version", nullopt: key missing
    bool screen;
    const char* current;  // as the check reports it
    const char* latest;
};

// gtest finds this by argument-dependent lookup, so it stays in the namespace of VersionCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionOutcome : public UpdateFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionOutcome, ScreenExactlyWhenTheAnswerIsNonEmptyAndDifferent) {
    const VersionCase& c = GetParam();
    write_version_file(c.file);
    service.set_latest_version(c.answer);
    make_window();
    run_check();

    // Both versions are logged trimmed, whatever the verdict: a file holding 1.2.0 between spaces
    // is reported as 1.2.0.
    EXPECT_TRUE(lines.has(std::string("Background check: Current: ") + c.current + ", Latest: " + c.latest));
    EXPECT_EQ(screen_shown(), c.screen);
    EXPECT_EQ(lines.has("App is up to date"), !c.screen);
    EXPECT_FALSE(capture.has("$exception"));
    EXPECT_FALSE(capture.has("update_check_ui_error"));
    if (c.screen) {
        const auto shown = capture.named("update_interface_shown");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["properties"]["current_version"], c.current);
        EXPECT_EQ(shown[0]["properties"]["latest_version"], c.latest);
        const QString text = window->findChild<QLabel*>("update_message")->text();
        EXPECT_TRUE(text.contains(QStringLiteral("Текущая версия: ") + c.current + "\n")) << text.toStdString();
        // The line break pins the end of the version: where 1.2 is expected, a label saying 1.2.0
        // doesn't match.
        EXPECT_TRUE(text.contains(QStringLiteral("Доступна версия: ") + c.latest + "\n")) << text.toStdString();
    } else {
        for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(*window)->isTabVisible(i), i < 2) << "the layout stays " << i;
    }
}

// A screen needs an answer that is non-empty after trimming and differs from the current version.
// Blank text and a missing key both count as empty, so they end as up to date, not as an error. An
// empty version.txt gives an empty current version, while having no file gives 1.0.0.
INSTANTIATE_TEST_SUITE_P(
    Answers, VersionOutcome,
    ::testing::Values(VersionCase{"SameVersion", "1.4.0\n", "1.4.0", false, "1.4.0", "1.4.0"},
                      VersionCase{"EmptyVersion", "1.4.0", "", false, "1.4.0", ""},
                      VersionCase{"BlankVersion", "1.4.0", "  \t ", false, "1.4.0", ""},
                      VersionCase{"NoVersionKey", "1.4.0", std::nullopt, false, "1.4.0", ""},
                      // Plain text comparison: a lower version is just as different.
                      VersionCase{"LowerVersionWithSpaces", " 1.2.0 \n", " 1.1.9 ", true, "1.2.0", "1.1.9"},
                      VersionCase{"DifferentlyWritten", "1.2.0", "1.2", true, "1.2.0", "1.2"},
                      VersionCase{"EmptyVersionFile", "", "0.0.1", true, "", "0.0.1"},
                      VersionCase{"NoVersionFile", std::nullopt, "1.0.1", true, "1.0.0", "1.0.1"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(UpdateCheck, AskedWithNoneOfTheServiceHeadersOnlyOnce) {
    make_window();
    run_check();
    window->check_for_updates();
    // A second query would run on a thread of its own, so it gets 50 ms to arrive before the
    // requests are counted.
    QTest::qWait(50);
    const auto sent = service.requests_to("/api/version/win");
    ASSERT_EQ(sent.size(), 1u) << "the check runs once per process";
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_FALSE(sent[0].header("Content-Type"));
    EXPECT_TRUE(lines.has("Background update check at: " + service.base_url() + "/api/version/win"));
}

TEST_F(UpdateCheck, StartsByItselfNoEarlierThanTheStartDelay) {
    service.set_latest_version("9.9.9");
    // make_window isn't used here because the whole timing has to be replaced before the window is
    // built, so that the default start delay applies.
    auto bundle = collab.bundle();
    bundle.settings.base_url = service.base_url();
    bundle.update_timing = VPNClient::Collaborators::UpdateTiming{};  // as the product starts
    QElapsedTimer since_construction;
    // Started before the window exists, so the time includes the whole delay; started afterwards,
    // a slow constructor could make a correct delay look too short.
    since_construction.start();
    window = std::make_unique<VPNClient>(std::move(bundle));
    // Generous waits: a sanitizer build on a loaded machine; only the lower
    // bound is the point.
    ASSERT_TRUE(wait_for([&] { return service.count("GET", "/api/version/win") == 1; }, 90000));
    EXPECT_GE(since_construction.elapsed(), 2000);
    EXPECT_TRUE(wait_for([&] { return screen_shown(); }, 90000));
}

// An error status is recorded as update_check_failed with its number, whereas the time-out test
// below expects $exception and no such event.
TEST_F(UpdateCheck, RefusedQueryShowsNothingAndRecordsTheStatus) {
    kavri::devservice::Fault not_found;
    not_found.status = 404;
    not_found.body = R"({"detail": "Not found."})";
    service.answer_version_with(not_found);
    make_window();
    run_check();

    EXPECT_FALSE(screen_shown());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(*window)->isTabVisible(i), i < 2) << i;
    const auto failed = capture.named("update_check_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["properties"]["status_code"], 404);
    EXPECT_EQ(failed[0]["properties"]["error"], "Version check failed with status: 404");
    EXPECT_TRUE(lines.has("Error checking for updates: Version check failed with status: 404"));
    const auto ui_error = capture.named("update_check_ui_error");
    ASSERT_EQ(ui_error.size(), 1u);
    EXPECT_EQ(ui_error[0]["properties"]["error"], "Version check failed with status: 404");
    EXPECT_TRUE(collab.dialogs->shown.empty()) << "nothing is shown to the user";
}

TEST_F(UpdateCheck, SilentServiceEndsInTheTimeOutAndIsRecorded) {
    kavri::devservice::Fault silent;
    silent.kind = kavri::devservice::Fault::Kind::Hang;
    service.answer_version_with(silent);
    // The service holds the query, so only this time-out can end it; 200 ms keeps the test short
    // against the default of 10 s.
    make_window(std::chrono::milliseconds(200));
    run_check();

    EXPECT_FALSE(screen_shown());
    EXPECT_TRUE(capture.has("$exception"));
    EXPECT_FALSE(capture.has("update_check_failed"));
    // The error text already begins with the prefix when the prefix is put before it; a refused
    // status has it only once.
    EXPECT_EQ(lines.starting_with("Error checking for updates: Error checking for updates: ").size(), 1u);
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

TEST_F(UpdateCheck, NoServiceListeningIsAFailureNotAScreen) {
    const std::string address = service.base_url();
    service.stop();
    make_window(std::chrono::seconds(10), address);
    run_check();
    EXPECT_FALSE(screen_shown());
    EXPECT_TRUE(capture.has("$exception"));
    EXPECT_TRUE(capture.has("update_check_ui_error"));
}

// -------------------------------------------------- replies of the wrong shape

struct BadReply {
    const char* name;
    std::string body;
};

void PrintTo(const BadReply& c, std::ostream* os) { *os << c.name; }

class BadVersionReply : public UpdateFixture, public ::testing::WithParamInterface<BadReply> {};

TEST_P(BadVersionReply, IsARecordedFailureAndNoScreen) {
    kavri::devservice::Fault reply;
    // Status 200 gets the reply past the status check, so the body alone has to cause the failure.
    reply.status = 200;
    reply.body = GetParam().body;
    service.answer_version_with(reply);
    make_window();
    run_check();

    EXPECT_FALSE(screen_shown());
    EXPECT_FALSE(lines.has("App is up to date"));
    EXPECT_EQ(capture.named("$exception").size(), 1u);
    EXPECT_EQ(lines.starting_with("Error checking for updates: Error checking for updates: ").size(), 1u);
    EXPECT_TRUE(capture.has("update_check_ui_error"));
}

// The result is 10,485,760 filler characters plus 35 of JSON, just over 10 MiB. Accepting it would
// bring up the screen and fail the test.
std::string ten_megabytes_padding() {
    // A well-formed object naming a new version: only its size is wrong.
    return R"({"version": "9.9.9", "padding": ")" + std::string(10 * 1024 * 1024, 'x') + R"("})";
}

// A null version is a failure, though a missing key counts as an empty answer in VersionOutcome: a
// key that is present has to hold a string, and the number 2 isn't converted. NotUtf8 uses escapes
// because the bytes FF and FE can't occur in UTF-8 text.
INSTANTIATE_TEST_SUITE_P(Shapes, BadVersionReply,
                         ::testing::Values(BadReply{"Array", R"(["9.9.9"])"},
                                           BadReply{"VersionNumber", R"({"version": 2})"},
                                           BadReply{"VersionNull", R"({"version": null})"},
                                           BadReply{"NotJson", "<html><body>Service unavailable</body></html>"},
                                           BadReply{"NotUtf8", "{\"version\": \"9.\xff\xfe\"}"},
                                           BadReply{"TenMegabytes", ten_megabytes_padding()}),
                         [](const auto& param_info) { return param_info.param.name; });

// An HTTP server of the test's own on a loopback port, for replies the
// stand-in service doesn't give (redirects).
class LocalServer {
public:
    // Routes are registered and the port is bound before the thread starts listening, and the
    // constructor returns only once the server runs, so base_url() can be used at once.
    explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LocalServer() {
        // stop() makes listen_after_bind return so that join() can finish; destroying a thread
        // that is still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// The two routes point at each other, so no reply carries a version and the query can end only by
// giving up.
TEST_F(UpdateCheck, RedirectLoopIsARecordedFailure) {
    LocalServer looping([](httplib::Server& server) {
        server.Get("/api/version/win", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/api/version/win/again");
        });
        server.Get("/api/version/win/again", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/api/version/win");
        });
    });
    make_window(std::chrono::seconds(10), looping.base_url());
    run_check();

    EXPECT_FALSE(screen_shown());
    EXPECT_EQ(capture.named("$exception").size(), 1u);
    EXPECT_TRUE(capture.has("update_check_ui_error"));
}

TEST_F(UpdateCheck, FollowsARedirectToTheAnswer) {
    LocalServer moved([&](httplib::Server& server) {
        server.Get("/api/version/win", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(service.base_url() + "/api/version/win");
        });
    });
    service.set_latest_version("2.0.0");
    make_window(std::chrono::seconds(10), moved.base_url());
    run_check();
    // Without a version file the current version is 1.0.0, so the screen shows that the 2.0.0
    // behind the redirect was used.
    EXPECT_TRUE(screen_shown());
}

// A service whose certificate nobody vouches for is never asked, whether it
// is the configured address or where a plain one redirects.
TEST_F(UpdateCheck, ServiceWithACertificateNobodyVouchesForIsNeverAsked) {
    SelfSignedServer untrusted(R"({"version": "99.0.0"})");
    ASSERT_TRUE(untrusted.listening());
    LocalServer moved([&](httplib::Server& server) {
        server.Get("/api/version/win", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(untrusted.origin() + "/api/version/win");
        });
    });
    for (const std::string& base_url : {untrusted.origin(), moved.base_url()}) {
        SCOPED_TRACE(base_url);
        // The old window goes before the log is cleared, so its last lines go too. Without the
        // clear, the second round would count two errors instead of one.
        window.reset();
        lines.clear();
        make_window(std::chrono::seconds(10), base_url);
        run_check();
        EXPECT_FALSE(screen_shown());
        const auto errors = lines.starting_with("Error checking for updates: ");
        ASSERT_EQ(errors.size(), 1u);
        // Names the certificate check as the cause, which tells this failure from a refused
        // connection or a time-out.
        EXPECT_NE(errors[0].find("SSLServerVerification"), std::string::npos) << errors[0];
    }
    EXPECT_FALSE(untrusted.reached());
}

// ------------------------------------------------------ the window closing

class WhileTheQueryWaits : public UpdateFixture {
protected:
    // Leaves each test with a query the service has received and still holds. Without the final
    // wait, the window could close before the query was sent, and the tests would miss their case.
    void SetUp() override {
        UpdateFixture::SetUp();
        kavri::devservice::Fault silent;
        silent.kind = kavri::devservice::Fault::Kind::Hang;
        service.answer_version_with(silent);
        // Once released, the held query is answered with a new version.
        service.set_latest_version("9.9.9");
        make_window();
        window->check_for_updates();
        thread = check()->update_checker();
        ASSERT_TRUE(wait_for([&] { return service.count("GET", "/api/version/win") == 1; }));
    }
    // Turns null when the thread object is deleted, so a test can watch for the deletion without
    // touching freed memory.
    QPointer<UpdateCheckerThread> thread;
};

TEST_F(WhileTheQueryWaits, QuittingReturnsAtOnceAndDropsTheLateResult) {
    window->quit_application();
    EXPECT_TRUE(thread->isRunning()) << "the quit didn't wait for the query";

    // The late answer is 9.9.9 against a current 1.0.0, so handling it would bring up the screen.
    service.answer_version_with(std::nullopt);
    service.release_hung();
    ASSERT_TRUE(wait_for([&] { return thread->isFinished(); }));
    // The finished thread may have left a signal queued for this one; running the event loop
    // delivers it before the checks that nothing happened.
    QTest::qWait(50);
    EXPECT_FALSE(screen_shown());
    EXPECT_FALSE(capture.has("update_interface_shown"));
    EXPECT_FALSE(lines.has("App is up to date"));
}

TEST_F(WhileTheQueryWaits, DestroyingTheWindowLetsTheThreadEndOnItsOwn) {
    window.reset();
    ASSERT_FALSE(thread.isNull()) << "a running thread was destroyed";
    EXPECT_TRUE(thread->isRunning());

    service.release_hung();
    // Deleted once it has finished, from this thread's event loop.
    EXPECT_TRUE(wait_for([&] { return thread.isNull(); }));
    // screen_shown() reaches through the window, which is gone, so the log and the events are
    // checked instead.
    EXPECT_FALSE(lines.has("App is up to date"));
    EXPECT_FALSE(capture.has("update_interface_shown"));
}

}  // namespace
