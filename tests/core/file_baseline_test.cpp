#include "core/data_files.h"
#include "core/file_baseline.h"
#include "core/file_write.h"
#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

// A save never replaces a project file someone else changed since the session read or last wrote it: the session's
// version goes beside it, under a name the one line gives, and the file stays.
TEST(FileBaseline, ASaveKeepsAFileThatChangedOnDiskSinceTheSessionReadOrWroteIt)
{
    ScopedTempDir dir;
    logSetConsoleEcho(false);
    dataSetBasePath((dir.path.string() + "/").c_str());
    const fs::path file = dir.path / "graph.json";
    const fs::path copy = fileBaselineSessionCopy(file.string());
    auto other = [&](const char* text) { return [&file, text] { writeTextFile(file, text); }; };
    const struct
    {
        const char* what;
        const char* before;                 // on disk when the session reads it; null: no file
        std::function<void()> sessionSteps; // what the session does before the save
        std::function<void()> meanwhile;    // done by someone else before the save
        const char* stays;                  // what the file holds after the save
        bool besideIt;                      // the session's version is written beside it
    } table[] = {
        {"nobody else wrote it", "A", nullptr, nullptr, "mine", false},
        {"another wrote it", "A", nullptr, other("theirs"), "theirs", true},
        {"another made it where there was none", nullptr, nullptr, other("theirs"), "theirs", true},
        {"another removed it", "A", nullptr, [&] { fs::remove(file); }, "mine", false},
        {"another wrote it after the session's save", "A",
         [&] { ASSERT_EQ(fileWriteReplace(file.string(), "first"), FileWriteResult::Ok); }, other("theirs"), "theirs",
         true},
        {"the session's own save before", "A",
         [&] { ASSERT_EQ(fileWriteReplace(file.string(), "first"), FileWriteResult::Ok); }, nullptr, "mine", false},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        fileBaselineReset();
        fs::remove(file);
        fs::remove(copy);
        fs::remove(dir.path / "app_log.txt");
        logReset();
        if (row.before)
            writeTextFile(file, row.before);
        dataLoadSavedFile("graph.json", false);
        if (row.sessionSteps)
            row.sessionSteps();
        if (row.meanwhile)
            row.meanwhile();
        EXPECT_EQ(fileWriteReplace(file.string(), "mine"), row.besideIt ? FileWriteResult::Kept : FileWriteResult::Ok);
        EXPECT_EQ(readTextFile(file), row.stays);
        EXPECT_EQ(fs::exists(copy), row.besideIt);
        const std::string line = fmt::format("<{0}> changed on disk since this session read or wrote it; it is kept, "
                                             "and this session's version is written to <{1}>",
                                             file.string(), copy.string());
        const std::string log = readTextFile(dir.path / "app_log.txt");
        EXPECT_EQ(log.find(line) != std::string::npos, row.besideIt) << log;
        if (row.besideIt)
        {
            EXPECT_EQ(readTextFile(copy), "mine");
        }
    }
    // A file the session never read is saved as before.
    fileBaselineReset();
    writeTextFile(file, "theirs");
    EXPECT_EQ(fileWriteReplace(file.string(), "mine"), FileWriteResult::Ok);
    EXPECT_EQ(readTextFile(file), "mine");
}

TEST(FileBaseline, AProjectFolderIsHeldByOneInstanceAtATime)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    EXPECT_TRUE(fileBaselineClaimFolder((dir.path / "a").string()));
    // The same folder however it is spelled.
    EXPECT_FALSE(fileBaselineClaimFolder((dir.path / "b/../a/").string()));
    EXPECT_TRUE(fileBaselineClaimFolder((dir.path / "b").string()));
}

// Every failed replace is counted, for the exit code of a run whose exit saves failed.
TEST(FileBaseline, FailedReplacesAreCounted)
{
    ScopedTempDir dir;
    fileBaselineReset();
    const size_t before = fileWriteFailures();
    EXPECT_EQ(fileWriteReplace((dir.path / "fine.json").string(), "{}"), FileWriteResult::Ok);
    EXPECT_EQ(fileWriteFailures(), before);
    EXPECT_NE(fileWriteReplace((dir.path / "no folder/x.json").string(), "{}"), FileWriteResult::Ok);
    EXPECT_EQ(fileWriteFailures(), before + 1);
}
