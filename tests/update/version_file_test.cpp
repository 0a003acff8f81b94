// The client's own version, read from version.txt in its working directory.
#include "kavrivpn/update/version_file.h"

#include "support/event_capture.h"
#include "support/files.h"
#include "support/line_capture.h"
#include "support/test_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <string>

using namespace kavri::testing;

namespace {

// The version is compared whole, but the line only as a prefix, so the error row can leave the
// rest of its message open.
struct FileCase {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* version;
    const char* line;
    const char* event;  // the one event or failure recorded, "" for none
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of dumping the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class VersionFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(VersionFile, GivesTheStrippedTextOrTheDefault) {
    const FileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/version.txt";
    // This asks whether there is content, not whether it is empty: the Empty row still writes a
    // file of zero bytes and expects "", while Missing writes none and expects 1.0.0.
    if (c.content) write_file(path.toStdString(), *c.content);
    EventCapture capture;
    capture.clear();  // the facility's own start-up events
    LineCapture lines;

    EXPECT_EQ(kavri::update::read_current_version(path).toStdString(), c.version);
    // Fatal on a mismatch, because the next check indexes the first line.
    ASSERT_EQ(lines.all().size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with the expected text.
    EXPECT_EQ(lines.all()[0].rfind(c.line, 0), 0u) << lines.all()[0];
    const auto names = capture.names();
    if (*c.event) {
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], c.event);
    } else {
        EXPECT_TRUE(names.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, VersionFile,
    ::testing::Values(
        FileCase{"Missing", std::nullopt, "1.0.0", "Version file not found, using default 1.0.0",
                 "version_file_not_found"},
        FileCase{"Padded", " \t1.2.0\r\n", "1.2.0", "Read version from file: 1.2.0", ""},
        FileCase{"Empty", "", "", "Read version from file: ", ""},
        FileCase{"NotUtf8", "1.2.\xff\n", "1.0.0", "Error reading version file: ", "$exception"}),
    [](const auto& param_info) { return param_info.param.name; });

// Something at the file's name that is no version file: a failure and the
// default, never a hang (a FIFO would block a plain open until a writer came).
TEST(VersionFileUnsuitable, IsAFailureAndTheDefault) {
    const std::vector<std::pair<const char*, std::function<bool(const QString&)>>> cases{
        {"folder", [](const QString& path) { return QDir().mkdir(path); }},
        {"fifo", [](const QString& path) { return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0; }},
        {"one megabyte", [](const QString& path) {
             // Every byte is a valid character, so only the size can make this file unsuitable.
             write_file(path.toStdString(), std::string(1024 * 1024, '1'));
             return true;
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/version.txt";
        ASSERT_TRUE(make(path));
        // Fresh captures for each case, made once the object exists, so one case's failure can't
        // satisfy the next one's checks.
        EventCapture capture;
        LineCapture lines;
        EXPECT_EQ(kavri::update::read_current_version(path), "1.0.0");
        EXPECT_TRUE(lines.any_starts_with("Error reading version file: "));
        EXPECT_TRUE(capture.has("$exception"));
    }
}

TEST(StagedVersionFile, HoldsTheProjectVersion) {
    const std::string staged = read_file(KAVRIVPN_TEST_STAGE_DIR "/version.txt");
    // The newline belongs to the expected bytes; the reader strips it, as the Padded row shows.
    EXPECT_EQ(staged, std::string(KAVRIVPN_TEST_PROJECT_VERSION) + "\n");
}

}  // namespace
