// The run command's demo part (scripts/demo.sh, which scripts/run.sh starts
// after its build) and the options both README commands share. The demo runs
// the client from the test build's staged folder, in a PID namespace of its
// own, since the client ends every process named like a core it can see.
#include "support/private_pid_namespace.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

using kavri::testing::first_child_of;
using kavri::testing::private_pid_namespace_arguments;

namespace {

const QString kSource = QStringLiteral(KAVRIVPN_TEST_SOURCE_DIR);

// Keeps the rest of the test's own environment, PATH included, so programs are still found; each
// caller then inserts only the variables its case needs.
QProcessEnvironment without_display() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KAVRIVPN_BASE_URL", "KAVRIVPN_CONFIG",
                             "APPDATA"}) {
        env.remove(name);
    }
    return env;
}

struct ScriptRun {
    int exit_code = -1;
    QStringList lines;
};

ScriptRun run_bash(const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess bash;
    bash.setProcessEnvironment(env);
    // Standard error joins the output, so a message counts as a line whichever stream the script
    // writes it to.
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.setWorkingDirectory(kSource);
    bash.start("bash", arguments);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void;
    // after a timeout the result is still returned, with the failure recorded.
    EXPECT_TRUE(bash.waitForFinished(120000));
    // Blank lines are dropped, so the callers' check for one line means one non-empty line.
    return ScriptRun{bash.exitCode(), QString::fromUtf8(bash.readAll()).split('\n', Qt::SkipEmptyParts)};
}

// ----------------------------------------------------------- no display

struct NoDisplay {
    const char* name;
    const char* script;
    const char* display;  // "" for none
};

// GoogleTest finds this by the argument's type and prints the case by its name instead of dumping
// the struct's bytes.
void PrintTo(const NoDisplay& c, std::ostream* os) { *os << c.name; }

class WithoutADisplay : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(WithoutADisplay, TheRunCommandSaysSoInOneLine) {
    const NoDisplay& c = GetParam();
    QProcessEnvironment env = without_display();
    // An empty string leaves DISPLAY unset, which is a different case from setting it to nothing.
    if (*c.display) env.insert("DISPLAY", c.display);
    QStringList args{QString::fromLatin1(c.script)};
    if (QString(c.script).endsWith("demo.sh")) args << KAVRIVPN_TEST_BINARY_DIR;
    const ScriptRun run = run_bash(args, env);
    EXPECT_EQ(run.exit_code, 1);
    // Must stop here on a mismatch, since the next check reads the first line.
    ASSERT_EQ(run.lines.size(), 1) << run.lines.join('\n').toStdString();
    EXPECT_TRUE(run.lines[0].startsWith("No display: ")) << run.lines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scripts, WithoutADisplay,
                         ::testing::Values(NoDisplay{"RunUnset", "scripts/run.sh", ""},
                                           NoDisplay{"RunNoServer", "scripts/run.sh", ":987"},
                                           NoDisplay{"DemoUnset", "scripts/demo.sh", ""}),
                         [](const auto& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------- options

struct OptionCase {
    std::vector<const char*> given;
    int exit_code;
    // Compared only when exit_code is 0.
    const char* parsed;  // JOBS|KEEP|REST
};

TEST(ScriptOptions, JobCountKeepAndTheRestPassedOn) {
    QProcess nproc;
    nproc.start("nproc", QStringList());
    ASSERT_TRUE(nproc.waitForFinished(10000));
    const std::string cores = nproc.readAll().trimmed().toStdString();

    // Has to outlive the table below, which keeps a pointer into it. On a machine with 8 cores it
    // holds "8|0|": no --keep and nothing passed on.
    const std::string default_jobs = cores + "|0|";
    const OptionCase cases[] = {
        {{}, 0, default_jobs.c_str()},
        {{"-j", "3", "-L", "update"}, 0, "3|0|-L update"},
        {{"-j5"}, 0, "5|0|"},
        {{"--jobs", "4", "--keep"}, 0, "4|1|"},
        {{"--jobs=2", "--", "-j", "9", "--keep"}, 0, "2|0|-j 9 --keep"},
        {{"-j", "many"}, 2, ""},
        {{"-j", "0"}, 2, ""},
        {{"-j"}, 2, ""},
    };
    for (const OptionCase& c : cases) {
        // After -c and its command string, bash takes the next word as $0. The word "options"
        // fills that place, so the case's own arguments start at $1 and all reach "$@". When
        // parsing fails, && skips the echo and bash exits with the parser's code.
        QStringList args{"-c",
                         "source scripts/lib/options.sh && parse_script_options \"$@\" && "
                         "echo \"$JOBS|$KEEP|${REST[*]}\"",
                         "options"};
        for (const char* a : c.given) args << a;
        SCOPED_TRACE(args.join(' ').toStdString());
        const ScriptRun run = run_bash(args, QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(run.exit_code, c.exit_code);
        if (c.exit_code == 0) {
            ASSERT_EQ(run.lines.size(), 1);
            EXPECT_EQ(run.lines[0].toStdString(), c.parsed);
        }
    }
}

// ------------------------------------------------------------ the folder

// The client among the children of `script`, 0 while there is none.
long client_child_of(long script) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(script));
    if (!children.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& pid : children.readAll().trimmed().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kavrivpn") return pid.toLong();
    }
    return 0;
}

class DemoFolder : public ::testing::TestWithParam<bool> {};

TEST_P(DemoFolder, IsNamedAtTheStartAndRemovedAtTheEndUnlessKept) {
    const bool keep = GetParam();
    ASSERT_TRUE(kavri::testing::private_pid_namespace_available()) << "unshare refused a PID namespace";
    QProcessEnvironment env = without_display();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GSETTINGS_BACKEND", "keyfile");  // the test's own keyfile folder
    env.insert("KAVRIVPN_POSTHOG_KEY", "");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");

    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.setWorkingDirectory(kSource);
    QStringList args = private_pid_namespace_arguments() << "bash" << "scripts/demo.sh" << KAVRIVPN_TEST_BINARY_DIR;
    if (keep) args << "--keep";
    demo.start("unshare", args);
    ASSERT_TRUE(demo.waitForStarted(10000));

    // The folder is named before the client starts.
    QString output;
    QString folder;
    const QRegularExpression named(QStringLiteral("^Demo folder: (\\S+) \\(analytics events: \\S+posthog-events.jsonl, "
                                                  "session: \\S+/appdata/KAVRIVPN; "));
    QElapsedTimer waited;
    waited.start();
    while (folder.isEmpty() && demo.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        demo.waitForReadyRead(100);
        output += QString::fromUtf8(demo.readAll());
        for (const QString& line : output.split('\n')) {
            const auto match = named.match(line);
            if (match.hasMatch()) folder = match.captured(1);
        }
    }
    ASSERT_FALSE(folder.isEmpty()) << output.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/kavrivpn.ini").isFile());

    // The client, a child of the script (pid 1 in the namespace).
    const long script = first_child_of(demo.processId());
    long client = 0;
    while (!client && demo.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        client = client_child_of(script);
        QThread::msleep(20);
    }
    ASSERT_GT(client, 0) << output.toStdString();
    // Signal once the client's handler is in place, as a user's Ctrl+C
    // would end it.
    while (!kavri::testing::catches_signal(client, SIGTERM) && demo.state() != QProcess::NotRunning &&
           waited.elapsed() < 60000) {
        QThread::msleep(20);
    }
    ASSERT_TRUE(kavri::testing::catches_signal(client, SIGTERM)) << output.toStdString();
    ::kill(static_cast<pid_t>(client), SIGTERM);

    ASSERT_TRUE(demo.waitForFinished(60000));
    output += QString::fromUtf8(demo.readAll());
    EXPECT_EQ(demo.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(QFileInfo::exists(folder), keep) << output.toStdString();
    if (keep) {
        EXPECT_TRUE(output.contains("Demo folder kept: " + folder));
        QDir(folder).removeRecursively();
    }
}

INSTANTIATE_TEST_SUITE_P(Keep, DemoFolder, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Kept" : "Removed"; });

// The restart command ends the client and the demo starts it again against
// the same service, which kept what it was told; a SIGTERM to the demo then
// ends the client and the service, and the demo's pointer to its folder goes.
TEST(DemoRestart, StartsTheClientAgainAgainstTheSameService) {
    ASSERT_TRUE(kavri::testing::private_pid_namespace_available()) << "unshare refused a PID namespace";
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    // A build folder of the test's own, so the pointer to the demo folder is
    // the test's alone; the programs are the test build's.
    for (const char* part : {"stage", "tools"})
        ASSERT_TRUE(QFile::link(QStringLiteral(KAVRIVPN_TEST_BINARY_DIR "/") + part, build.filePath(part)));
    QProcessEnvironment env = without_display();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("KAVRIVPN_POSTHOG_KEY", "");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");

    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.setWorkingDirectory(kSource);
    demo.start("unshare", private_pid_namespace_arguments() << "bash" << "scripts/demo.sh" << build.path());
    ASSERT_TRUE(demo.waitForStarted(10000));
    QString output;
    QElapsedTimer waited;
    waited.start();
    const auto read = [&] {
        demo.waitForReadyRead(100);
        output += QString::fromUtf8(demo.readAll());
    };
    long script = 0;  // the demo script, once unshare has started it
    const auto started_client = [&](long besides) {
        long client = 0;
        while (demo.state() != QProcess::NotRunning && waited.elapsed() < 90000) {
            if (!script) script = first_child_of(demo.processId());
            client = script ? client_child_of(script) : 0;
            if (client && client != besides && kavri::testing::catches_signal(client, SIGTERM)) return client;
            read();
        }
        return 0L;
    };
    const long first = started_client(0);
    ASSERT_GT(first, 0) << output.toStdString();
    const QString pointer = build.filePath("demo-folder");
    ASSERT_TRUE(QFileInfo(pointer).isFile()) << output.toStdString();
    QFile named(pointer);
    ASSERT_TRUE(named.open(QIODevice::ReadOnly));
    const QString folder = QString::fromUtf8(named.readAll()).trimmed();
    const QRegularExpression service(QStringLiteral("Demo service on (http://127\\.0\\.0\\.1:\\d+) "));
    const QString base = service.match(output).captured(1);
    ASSERT_FALSE(base.isEmpty()) << output.toStdString();

    // Outside the demo's PID namespace the client's number names another
    // process: the command refuses.
    EXPECT_EQ(run_bash({"scripts/restart-demo-client.sh", build.path()}, env).exit_code, 1);
    // In the demo's namespace, where a user's shell would run it.
    QProcess in_demo;
    in_demo.setProcessEnvironment(env);
    in_demo.setProcessChannelMode(QProcess::MergedChannels);
    in_demo.setWorkingDirectory(kSource);
    // (Entering the mount namespace moves to its root folder.)
    in_demo.start("nsenter", {"--target", QString::number(script), "--pid", "--mount", "bash",
                              kSource + "/scripts/restart-demo-client.sh", build.path()});
    ASSERT_TRUE(in_demo.waitForFinished(60000));
    const ScriptRun restart{in_demo.exitCode(), QString::fromUtf8(in_demo.readAll()).split('\n', Qt::SkipEmptyParts)};
    EXPECT_EQ(restart.exit_code, 0) << restart.lines.join('\n').toStdString();
    const long second = started_client(first);
    ASSERT_GT(second, 0) << output.toStdString();
    EXPECT_NE(second, first);
    // The new client can be found before the demo's line about it was read.
    for (int i = 0; i < 600 && !output.contains("Starting the client again"); ++i) read();
    EXPECT_TRUE(output.contains("Starting the client again against the same demo service")) << output.toStdString();
    // Still the one service: named once, and its port the same.
    EXPECT_EQ(output.count("Demo service on "), 1) << output.toStdString();
    QFile port(folder + "/port");
    ASSERT_TRUE(port.open(QIODevice::ReadOnly));
    EXPECT_TRUE(base.endsWith(":" + QString::fromUtf8(port.readAll()).trimmed()));

    ::kill(static_cast<pid_t>(script), SIGTERM);
    ASSERT_TRUE(demo.waitForFinished(60000));
    output += QString::fromUtf8(demo.readAll());
    EXPECT_EQ(demo.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(pointer));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Nothing to restart any more.
    EXPECT_EQ(run_bash({"scripts/restart-demo-client.sh", build.path()}, env).exit_code, 1);
}

}  // namespace
