// What a write cut short leaves in the data folder, and what start-up
// removes of it: the temporary files of write_private_file, nothing else.
#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kavri::platform {
namespace {

struct Entry {
    const char* name;
    bool removed;
};

TEST(LeftoverFiles, OnlyTheTemporaryFilesOfCutShortWritesGo) {
    std::random_device random;
    const auto folder = std::filesystem::temp_directory_path() / ("kavri-leftovers-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    const std::vector<Entry> files{
        {"session.pkl.tmp-4242-1234567890", true},  // Linux: pid and a random number
        {"posthog.txt.tmp-3054211411", true},       // Windows: a random number
        {"system_proxy.json.tmp-7-8", true},
        {"session.pkl", false},
        {"posthog.txt", false},
        {"notes.tmp-draft", false},
        {".tmp-12", false},
        {"half.tmp-", false},
        {"three.tmp-1-2-3", false},
        {"dash.tmp--1", false},
        {"trailing.tmp-1-", false},
    };
    for (const auto& f : files) std::ofstream(folder / f.name) << "bytes";
    std::filesystem::create_directory(folder / "folder.tmp-1");
    std::ofstream(folder / "target") << "kept";
    std::filesystem::create_symlink(folder / "target", folder / "link.tmp-5");

    std::vector<std::string> removed = remove_leftover_temporary_files(folder);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    for (const auto& f : files)
        if (f.removed) expected.push_back(f.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(folder / f.name), !f.removed) << f.name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.tmp-1"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.tmp-5"));
    EXPECT_TRUE(std::filesystem::exists(folder / "target"));

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(LeftoverFiles, AFolderThatIsntThereIsNothingToDo) {
    EXPECT_TRUE(remove_leftover_temporary_files("/nonexistent/kavri-no-folder").empty());
}

}  // namespace
}  // namespace kavri::platform
