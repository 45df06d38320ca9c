#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
// The log opens its file at its first line; each test restarts it in a fresh folder.
struct Log : testing::Test
{
    void SetUp() override { logReset(); }
    ScopedTempDir dir;
};
} // namespace

TEST_F(Log, FileAndConsoleLines)
{
    writeTextFile(dir.path / "app_log.txt", "a previous run\n");
    testing::internal::CaptureStdout();
    LOG_INFO("main", 329, "Initialize quorvane...");
    LOG_ERROR("main", 283, "-project param requires a value");
    LOG_WARN("dataLoadFile", 7, "two\nlines %d", 5);
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(console, "[main :  329]\"Initialize quorvane...\"\033[39m\n"
                       "\033[31m[main :  283]\"-project param requires a value\"\033[39m\n"
                       "\033[33m[dataLoadFile :    7]\"two\nlines 5\"\033[39m\n");
    // The file holds plain text: the colours are the console's, errors and warnings say so in words.
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt"), "[main :  329]\"Initialize quorvane...\"\n"
                                                      "ERROR [main :  283]\"-project param requires a value\"\n"
                                                      "WARNING [dataLoadFile :    7]\"two\nlines 5\"\n");
}

// Only whole colour sequences leave the file, and only a line's leading red or yellow becomes a word; an escape
// that starts something else stays as written.
TEST_F(Log, FileLeavesOutColourSequencesOnly)
{
    logSetConsoleEcho(false);
    const struct
    {
        const char* written;
        const char* inFile;
    } cases[] = {
        {"\033[1;31mbold red\033[0m after", "bold red after"},
        {"\033[33m[w : 2]\"\033[31minner\"", "WARNING [w : 2]\"inner\""},
        {"x\033[31m[e : 3]", "x[e : 3]"},
        {"[a : 1] \033[39m", "[a : 1] "},
        {"\033[2J cleared", "\033[2J cleared"},
        {"open \033[31", "open \033[31"},
        {"\033\033[33mx", "\033x"},
    };
    std::string expected;
    for (const auto& c : cases)
    {
        logPrintf("%s", c.written);
        expected += std::string(c.inFile) + "\n";
    }
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt"), expected);
}

TEST_F(Log, EchoOffStillWritesFileAndTruncatesLongMessages)
{
    logSetConsoleEcho(false);
    testing::internal::CaptureStdout();
    logPrintf("%s", std::string(40000, 'x').c_str());
    LOG_INFO("main", 1, "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt"), std::string(32767, 'x') + "\n[main :    1]\"quiet\"\n");
}

TEST_F(Log, UnopenableFileReportsOnceOnConsole)
{
    std::filesystem::create_directory(dir.path / "app_log.txt"); // a folder cannot be opened for writing
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LOG_INFO("main", 2, "first");
    LOG_INFO("main", 3, "second");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\033[31m[log_init :   27]\"Failed to initialize log file <app_log.txt>\"\033[39m\n"
              "[main :    2]\"first\"\033[39m\n[main :    3]\"second\"\033[39m\n");
    // The player keeps its console quiet: standard error says it, once, with the reason.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to initialize log file <app_log.txt>: Is a directory\n");
}

TEST_F(Log, ThreadsNeverInterleaveWithinALine)
{
    logSetConsoleEcho(false);
    std::vector<std::thread> threads;
    for (char c : {'a', 'b', 'c', 'd'})
        threads.emplace_back(
            [c]
            {
                const std::string line(200, c);
                for (int i = 0; i < 200; ++i)
                    logPrintf("%s", line.c_str());
            });
    for (auto& t : threads)
        t.join();
    std::istringstream text(readTextFile(dir.path / "app_log.txt"));
    int lines = 0;
    for (std::string line; std::getline(text, line); ++lines)
        ASSERT_EQ(line, std::string(200, line[0]));
    EXPECT_EQ(lines, 800);
}

TEST_F(Log, ScopedTimerReportsMillisecondsAndSeconds)
{
    logSetConsoleEcho(false);
    {
        ScopedTimer timer("ProjectLoading");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::string text = readTextFile(dir.path / "app_log.txt");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(text, m, std::regex(R"(\[~ScopedTimer :   19\]"ProjectLoading : (\d+)ms : (\d+\.\d{4})s"\n)")))
        << text;
    const int ms = std::stoi(m[1]);
    EXPECT_GE(ms, 25);
    // Seconds carry only millisecond resolution.
    char expected[32];
    snprintf(expected, sizeof(expected), "%.4f", double(float(ms / 1000.0)));
    EXPECT_EQ(m[2].str(), expected);
}
