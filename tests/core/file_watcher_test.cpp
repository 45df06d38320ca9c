#include "core/data_files.h"
#include "core/file_watcher.h"
#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Watch users are opaque to the watcher; distinct addresses stand in for programs.
int programTokens[2];
ShaderProgram* const programA = reinterpret_cast<ShaderProgram*>(&programTokens[0]);
ShaderProgram* const programB = reinterpret_cast<ShaderProgram*>(&programTokens[1]);

std::vector<std::pair<std::string, ShaderProgram*>> calls;
void (*onCall)(WatchEntry*) = nullptr;

void recordCall(WatchEntry* entry, ShaderProgram* user)
{
    calls.emplace_back(entry->path, user);
    if (onCall)
        onCall(entry);
}

struct FileWatcherTest : testing::Test
{
    void SetUp() override
    {
        logReset();
        dataReset();
        resReset();
        logSetConsoleEcho(false);
        dataSetBasePath("assets/");
        resSetReloadCallback(recordCall);
        calls.clear();
        onCall = nullptr;
    }
    void write(const std::string& path, const std::string& text) { writeTextFile(dir.path / "assets" / path, text); }
    void grow(const std::string& path) { std::ofstream(dir.path / "assets" / path, std::ios::app) << "x"; }
    // Polls until the first callback and returns the number of that call, or 0 after `limit` calls.
    int pollsUntilCall(int limit)
    {
        for (int i = 1; i <= limit; i++)
        {
            resUpdateAll();
            if (!calls.empty())
                return i;
        }
        return 0;
    }
    ScopedTempDir dir;
};
} // namespace

TEST_F(FileWatcherTest, ChangeFiresOnTheSecondQuietPoll)
{
    write("a.glsl", "a");
    ASSERT_TRUE(resRegister("a.glsl", programA));
    resUpdateAll();
    EXPECT_TRUE(calls.empty());

    grow("a.glsl");
    EXPECT_EQ(pollsUntilCall(5), 3) << "seen on the first poll, due two polls later";
    EXPECT_EQ(calls, (decltype(calls){{"a.glsl", programA}}));
    calls.clear();
    EXPECT_EQ(pollsUntilCall(4), 0) << "fires once";
}

TEST_F(FileWatcherTest, FileSavedOnEveryPollWaitsUntilTheSavingStops)
{
    write("a.glsl", "a");
    ASSERT_TRUE(resRegister("a.glsl", programA));
    for (int i = 0; i < 6; i++)
    {
        grow("a.glsl");
        resUpdateAll();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(pollsUntilCall(5), 2);
}

TEST_F(FileWatcherTest, RegistrationRules)
{
    write("a.glsl", "a");
    EXPECT_TRUE(resRegister("a.glsl", programA));
    EXPECT_FALSE(resRegister("a.glsl", programA));
    EXPECT_TRUE(resRegister("a.glsl", programB));
    EXPECT_FALSE(resRegister("missing.glsl", programA));
    EXPECT_FALSE(resRegister("", programA));
    EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                  .find("[resRegister :  163]\"Failed to register resource:<missing.glsl>\""),
              std::string::npos);
    ASSERT_EQ(resWatchList().size(), 2u);

    grow("a.glsl");
    EXPECT_EQ(pollsUntilCall(5), 3);
    EXPECT_EQ(calls, (decltype(calls){{"a.glsl", programA}, {"a.glsl", programB}}));

    resUnregister("a.glsl", programA);
    resUnregister("a.glsl", programA);
    ASSERT_EQ(resWatchList().size(), 1u);
    EXPECT_EQ(resWatchList()[0]->user, programB);
    resReassignUser(recordCall, programB, programA);
    EXPECT_EQ(resWatchList()[0]->user, programA);
}

TEST_F(FileWatcherTest, PollsAtMost32QueriesPerCall)
{
    struct Case
    {
        int files;
        int coveringCalls; // calls before the change, leaving the cursor where the case needs it
        int changed;
        int expectedCall; // the call that fires, counted from the first call after the change
    };
    const Case cases[] = {
        // 4 calls cover 100 files (32, 32, 32, 4) and the fourth wraps; the change to the last file is seen in
        // the 4th call after it and fires two rounds later.
        {100, 4, 99, 12},
        // The budget runs out exactly at the last of 96 files: the next call only resets the cursor.
        {96, 3, 0, 10},
    };
    for (const Case& c : cases)
    {
        while (!resWatchList().empty())
        {
            const WatchEntry& e = *resWatchList().front();
            resUnregister(std::string(e.path), e.user);
        }
        resUpdateAll(); // an empty list resets the cursor
        calls.clear();
        for (int i = 0; i < c.files; i++)
        {
            write("many/" + std::to_string(i), "x");
            ASSERT_TRUE(resRegister("many/" + std::to_string(i), programA));
        }
        for (int i = 0; i < c.coveringCalls; i++)
            resUpdateAll();
        grow("many/" + std::to_string(c.changed));
        EXPECT_EQ(pollsUntilCall(30), c.expectedCall) << c.files;
        EXPECT_EQ(calls.size(), 1u);
    }
}

TEST_F(FileWatcherTest, FolderHashSeesAddedFiles)
{
    write("folder/a.txt", "a");
    const int32_t before = hashdirectory((dir.path / "assets/folder").string());
    ASSERT_TRUE(resRegister("folder", programA));
    EXPECT_NE(readTextFile(dir.path / "app_log.txt").find("Initial hash for directory <folder> : 0x"),
              std::string::npos);
    write("folder/sub/ignored.txt", "s");
    EXPECT_EQ(hashdirectory((dir.path / "assets/folder").string()), before) << "sub-folders are not looked into";

    write("folder/b.txt", "bb");
    EXPECT_NE(hashdirectory((dir.path / "assets/folder/").string()), before);
    EXPECT_EQ(pollsUntilCall(5), 3);

    EXPECT_EQ(hashdirectory((dir.path / "assets/none").string()), 0);
    EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                  .find("[hashdirectory :   62]\"Failed to inspect directory:" + (dir.path / "assets/none/*").string()),
              std::string::npos);
}

TEST_F(FileWatcherTest, EntriesRemovedByACallbackAreNotCalled)
{
    write("a.glsl", "a");
    write("b.glsl", "b");
    ASSERT_TRUE(resRegister("a.glsl", programA));
    ASSERT_TRUE(resRegister("b.glsl", programB));
    // Registering anew in the callback may reuse the freed entry's memory: it must still not be called.
    onCall = [](WatchEntry*)
    {
        resUnregister("b.glsl", programB);
        resRegister("b.glsl", programA);
    };
    grow("a.glsl");
    grow("b.glsl");
    EXPECT_EQ(pollsUntilCall(5), 3);
    EXPECT_EQ(calls, (decltype(calls){{"a.glsl", programA}}));
    EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                  .find("[resUpdateAll :  264]\"Resource already removed from the list. No callback called\""),
              std::string::npos);
}

// A vanished file is named once, however many programs watch it and however long it stays away, and once more
// each time it goes again after coming back.
TEST_F(FileWatcherTest, VanishedFileIsNamedOnceAndSkippedUntilItReturns)
{
    const std::string gone = "WARNING [resUpdateAll";
    const std::string line =
        "\"Watched file <a.glsl> is gone: what was built from it stays as it is until the file is back\"";
    const auto namings = [&]
    {
        const std::string log = readTextFile(dir.path / "app_log.txt");
        int count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            count++;
        return count;
    };
    write("a.glsl", "a");
    write("b.glsl", "b");
    ASSERT_TRUE(resRegister("a.glsl", programA));
    ASSERT_TRUE(resRegister("a.glsl", programB));
    ASSERT_TRUE(resRegister("b.glsl", programA));
    std::filesystem::remove(dir.path / "assets/a.glsl");
    EXPECT_EQ(pollsUntilCall(4), 0);
    EXPECT_EQ(namings(), 1);
    EXPECT_NE(readTextFile(dir.path / "app_log.txt").find(gone), std::string::npos);
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt").find("b.glsl> is gone"), std::string::npos);
    write("a.glsl", "back again");
    EXPECT_EQ(pollsUntilCall(5), 3);
    EXPECT_EQ(namings(), 1);
    std::filesystem::remove(dir.path / "assets/a.glsl");
    resUpdateAll();
    EXPECT_EQ(namings(), 2);
}
