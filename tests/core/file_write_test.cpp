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
