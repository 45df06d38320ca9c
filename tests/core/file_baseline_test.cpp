#include "core/data_files.h"
#include "core/file_baseline.h"
#include "core/file_write.h"
#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

namespace
{
// Runs what in a child process and hands back its answer.
bool inAnotherProcess(const std::function<bool()>& what)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(what() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process of another user that binds (and listens on) the name of a folder's claim, until it is ended.
struct Squatter
{
    pid_t pid = -1;
    explicit Squatter(const std::string& name)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid = fork();
        if (pid == 0)
        {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = setuid(65534) == 0 &&
                               bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                    socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0 &&
                               listen(fd, 4) == 0;
            const char answer = bound ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            pause();
            _exit(0);
        }
        char answer = 0;
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
        close(ready[0]);
        close(ready[1]);
    }
    ~Squatter()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};
} // namespace

TEST(FileBaseline, AProjectFolderIsHeldByOneInstanceAtATime)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    fs::create_directories(dir.path / "c");
    fs::create_directory_symlink(dir.path / "a", dir.path / "link");
    EXPECT_TRUE(fileBaselineClaimFolder((dir.path / "a").string()));
    const struct
    {
        const char* folder;
        bool here;      // a claim by this process
        bool elsewhere; // by another process of the same user
    } claims[] = {
        {"a", true, false},
        {"b/../a/", true, false}, // the same folder however it is spelled
        {"link", true, false},    // a project listed twice, once through a link
        {"b", true, false},
    };
    for (const auto& c : claims)
    {
        SCOPED_TRACE(c.folder);
        const std::string folder = (dir.path / c.folder).string();
        EXPECT_EQ(fileBaselineClaimFolder(folder), c.here);
        EXPECT_EQ(inAnotherProcess([&] { return fileBaselineClaimFolder(folder); }), c.elsewhere);
    }
    // Another user who takes the name first holds nothing of this user's.
    ASSERT_EQ(getuid(), 0u) << "needs to start a process of another user";
    const std::string squatted = (dir.path / "c").string();
    Squatter squatter(fileBaselineClaimName(squatted));
    EXPECT_TRUE(inAnotherProcess([&] { return fileBaselineClaimFolder(squatted); }));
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
