#include "core/file_write.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(FileWrite, SameContentLeavesTheFileUntouchedAndOtherContentReplacesIt)
{
    namespace fs = std::filesystem;
    ScopedTempDir dir;
    const fs::path file = dir.path / "state.json";
    ASSERT_EQ(fileWriteReplace(file.string(), "{}"), FileWriteResult::Ok);
    const fs::file_time_type old = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, old);

    ASSERT_EQ(fileWriteReplace(file.string(), "{}"), FileWriteResult::Ok);
    EXPECT_EQ(fs::last_write_time(file), old) << "rewritten with the same bytes";
    for (const char* text : {"{} ", "{", ""})
    {
        ASSERT_EQ(fileWriteReplace(file.string(), text), FileWriteResult::Ok);
        EXPECT_EQ(readTextFile(file), text);
    }

    // A folder in the target's place is neither compared nor replaced.
    fs::create_directories(dir.path / "taken/inner");
    EXPECT_EQ(fileWriteReplace((dir.path / "taken").string(), "{}"), FileWriteResult::WriteFailed);
    EXPECT_TRUE(fs::exists(dir.path / "taken/inner"));
}

// What a save killed before its rename left behind goes; the files it was to replace, and anything not named
// like such a leftover, stay.
TEST(FileWrite, LeftoversOfSavesCutShortAreRemovedAndNothingElse)
{
    namespace fs = std::filesystem;
    ScopedTempDir dir;
    const struct
    {
        const char* name;
        bool stays;
    } files[] = {
        {"graph.json", true}, {"graph.json.tmp", false},    {"sequencer.json.tmp", false},
        {"notes.tmp", true},  {"graph.json.tmp.txt", true},
    };
    for (const auto& f : files)
        writeTextFile(dir.path / f.name, "{");
    fs::create_directories(dir.path / "folder.json.tmp/inner");
    fs::create_symlink(dir.path / "graph.json", dir.path / "link.json.tmp");

    fileRemoveUnfinishedWrites(dir.path.string());
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(dir.path / f.name), f.stays) << f.name;
    EXPECT_TRUE(fs::exists(dir.path / "folder.json.tmp/inner"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.json.tmp"));
    EXPECT_EQ(readTextFile(dir.path / "graph.json"), "{");
}
