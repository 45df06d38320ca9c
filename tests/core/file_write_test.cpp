#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/project.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The files directly in a folder, links and folders included.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::path folderOf(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

// Records the calls a save makes, in order, and makes the one named in failing fail with failError.
struct CallRecorder
{
    static inline std::vector<std::string> calls;
    static inline std::string failing;
    static inline int failError = 0;
    static inline std::string renamedFrom, flushedFolder;
    FileWriteCalls kept = fileWriteCalls;

    CallRecorder()
    {
        calls.clear();
        failing.clear();
        renamedFrom.clear();
        flushedFolder.clear();
        fileWriteCalls = {[](int fd, const void* data, size_t size) -> ssize_t
                          { return fail("write") ? -1 : ::write(fd, data, size); },
                          [](int fd) { return fail("flush") ? -1 : ::fsync(fd); },
                          [](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
                          {
                              renamedFrom = (folderOf(fromFolder) / from).string();
                              return fail("rename") ? -1 : ::renameat2(fromFolder, from, toFolder, to, flags);
                          },
                          [](int fd)
                          {
                              flushedFolder = folderOf(fd).string();
                              return fail("flushFolder") ? -1 : ::fsync(fd);
                          }};
    }
    ~CallRecorder() { fileWriteCalls = kept; }

    static bool fail(const std::string& call)
    {
        calls.push_back(call);
        if (call != failing)
            return false;
        errno = failError;
        return true;
    }
};
} // namespace

TEST(FileWrite, SameContentLeavesTheFileUntouchedAndOtherContentReplacesIt)
{
    ScopedTempDir dir;
    const fs::path file = dir.path / "state.json";
    ASSERT_EQ(fileWriteReplace(file.string(), "{}"), FileWriteResult::Ok);
    const fs::file_time_type old = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, old);

    ASSERT_EQ(fileWriteReplace(file.string(), "{}"), FileWriteResult::Ok);
    EXPECT_EQ(fs::last_write_time(file), old) << "rewritten with the same bytes";
    // JSON is compared as data: another layout, key order or spelling of a number is the same file.
    writeTextFile(file, "{\n  \"b\": [1, 2.5],\n  \"a\": {\"x\": 3}\n}");
    fs::last_write_time(file, old);
    const std::string laidOut = readTextFile(file);
    const struct
    {
        const char* text;
        bool written;
    } cases[] = {
        {R"({"a":{"x":3.0},"b":[1,2.5]})", false},
        {R"({"a":{"x":3},"b":[1,2.5]} )", false},
        {R"({"a":{"x":3},"b":[2.5,1]})", true},
        {"{", true},
        {"", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(fileWriteReplace(file.string(), c.text), FileWriteResult::Ok);
        EXPECT_EQ(readTextFile(file), c.written ? c.text : laidOut);
        EXPECT_EQ(fs::last_write_time(file) == old, !c.written);
    }

    // A folder in the target's place is neither compared nor replaced, and the reason is handed back.
    fs::create_directories(dir.path / "taken/inner");
    std::string problem;
    EXPECT_EQ(fileWriteReplace((dir.path / "taken").string(), "{}", &problem), FileWriteResult::WriteFailed);
    EXPECT_EQ(problem, "Is a directory");
    EXPECT_TRUE(fs::exists(dir.path / "taken/inner"));
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"state.json", "taken"})) << "a temporary file is left";

    // The folder the temporary file is made in is named when it cannot be written.
    EXPECT_EQ(fileWriteReplace((dir.path / "missing/state.json").string(), "{}", &problem),
              FileWriteResult::OpenFailed);
    EXPECT_EQ(problem,
              "cannot make a file in the folder <" + (dir.path / "missing").string() + ">: No such file or directory");
}

// What stands at the target is read to be compared only within the budget of a project file: a target grown past it
// (sparse here, so that it costs no disk) is replaced without being held in memory.
TEST(FileWrite, ATargetPastTheFileBudgetIsReplacedWithoutBeingRead)
{
    ScopedTempDir dir;
    const fs::path file = dir.path / "state.json";
    writeTextFile(file, "");
    fs::resize_file(file, kDataFileMaxBytes + 1);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool written = fileWriteReplace(file.string(), "{}") == FileWriteResult::Ok;
        getrusage(RUSAGE_SELF, &after);
        const long grown = written ? after.ru_maxrss - before.ru_maxrss : -1;
        _exit(write(channel[1], &grown, sizeof(grown)) == sizeof(grown) ? 0 : 1);
    }
    close(channel[1]);
    long grown = -1;
    EXPECT_EQ(read(channel[0], &grown, sizeof(grown)), ssize_t(sizeof(grown)));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(grown, 0) << "the save failed";
    EXPECT_LT(grown, 64 * 1024) << "KiB the save took at its peak";
    EXPECT_EQ(readTextFile(file), "{}");
}

// Links in the folder never lead a save out: one named as a temporary file is never written through, and a
// target that is a link keeps being one, its file written.
TEST(FileWrite, LinksAreNeitherFollowedOutNorReplaced)
{
    ScopedTempDir dir;
    writeTextFile(dir.path / "outside/mine.txt", "the user's");
    writeTextFile(dir.path / "project/real.json", "old");
    fs::create_symlink(dir.path / "outside/mine.txt", dir.path / "project/variables.json.tmp");
    fs::create_symlink("real.json", dir.path / "project/linked.json");
    fs::create_symlink("../project/linked.json", dir.path / "project/chain.json");
    fs::create_symlink("new.json", dir.path / "project/dangling.json");
    const struct
    {
        const char* name;
        const char* written; // the file that holds the text afterwards
    } cases[] = {
        {"variables.json", "variables.json"},
        {"linked.json", "real.json"},
        {"chain.json", "real.json"},
        {"dangling.json", "new.json"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path target = dir.path / "project" / c.name;
        const bool wasLink = fs::is_symlink(target);
        ASSERT_EQ(fileWriteReplace(target.string(), c.name), FileWriteResult::Ok);
        EXPECT_EQ(readTextFile(dir.path / "project" / c.written), c.name);
        EXPECT_EQ(fs::is_symlink(target), wasLink);
        EXPECT_EQ(readTextFile(dir.path / "outside/mine.txt"), "the user's");
        EXPECT_TRUE(fs::is_symlink(dir.path / "project/variables.json.tmp"));
    }
    EXPECT_EQ(namesIn(dir.path / "project"),
              (std::vector<std::string>{"chain.json", "dangling.json", "linked.json", "new.json", "real.json",
                                        "variables.json", "variables.json.tmp"}));
}

// The temporary file is written, flushed to the disk and only then renamed, beside the target, under a name of
// its own form; the folder is flushed after the rename.
TEST(FileWrite, TheFileIsFlushedBeforeItsRenameAndTheFolderAfter)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "frames");
    const fs::path file = dir.path / "frames/frame00000000.png";
    CallRecorder recorder;
    const std::string bytes(100000, 'x');
    ASSERT_EQ(fileWriteWhole(file.string(), bytes.data(), bytes.size()), FileWriteResult::Ok);
    ASSERT_FALSE(CallRecorder::calls.empty());
    std::vector<std::string> calls = CallRecorder::calls;
    // However many pieces the bytes were written in.
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"write", "flush", "rename", "flushFolder"}));
    EXPECT_EQ(fs::path(CallRecorder::renamedFrom).parent_path(), fs::canonical(dir.path / "frames"));
    EXPECT_TRUE(fileIsUnfinishedWrite(fs::path(CallRecorder::renamedFrom).filename().string()))
        << CallRecorder::renamedFrom;
    EXPECT_EQ(CallRecorder::flushedFolder, fs::canonical(dir.path / "frames").string());
    EXPECT_EQ(readTextFile(file), bytes);
}

// A step that fails leaves the old file and no temporary one, and hands back the system's reason; a folder
// that cannot be flushed after the rename leaves the new file in place.
TEST(FileWrite, AFailedStepKeepsTheOldFileAndSaysWhy)
{
    const struct
    {
        const char* failing;
        int error;
        FileWriteResult result;
        const char* problem;
        const char* afterwards;
    } cases[] = {
        {"write", ENOSPC, FileWriteResult::WriteFailed, "No space left on device", "old"},
        {"flush", EIO, FileWriteResult::WriteFailed, "Input/output error", "old"},
        {"rename", EXDEV, FileWriteResult::WriteFailed, "Invalid cross-device link", "old"},
        {"flushFolder", EIO, FileWriteResult::Ok, "", "new"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.failing);
        ScopedTempDir dir;
        logReset();
        logSetConsoleEcho(false);
        LOG_INFO("test", __LINE__, "%s", c.failing); // the log is made in the case's folder
        writeTextFile(dir.path / "graph.json", "old");
        CallRecorder recorder;
        CallRecorder::failing = c.failing;
        CallRecorder::failError = c.error;
        std::string problem;
        EXPECT_EQ(fileWriteReplace((dir.path / "graph.json").string(), "new", &problem), c.result);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(readTextFile(dir.path / "graph.json"), c.afterwards);
        EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"app_log.txt", "graph.json"}));
        // Only the unflushed folder is worth a line: the other failures are the caller's to tell.
        EXPECT_EQ(readTextFile(dir.path / "app_log.txt")
                          .find("but its folder could not be flushed to the disk: "
                                "Input/output error") != std::string::npos,
                  std::string(c.failing) == "flushFolder");
        // Nothing unflushed is ever renamed into place.
        const auto renamed = std::find(CallRecorder::calls.begin(), CallRecorder::calls.end(), "rename");
        EXPECT_EQ(renamed == CallRecorder::calls.end(),
                  std::string(c.failing) == "write" || std::string(c.failing) == "flush");
    }
}

TEST(FileWrite, OnlyNamesOfTheWritersOwnFormAreTemporaryFiles)
{
    const struct
    {
        const char* name;
        bool temporary;
    } names[] = {
        {".graph.json.quorvane-Ab12Cd", true},
        {".frame00000003.png.quorvane-zzzzzz", true},
        {".x.quorvane-000000", true},
        {"graph.json.tmp", false},
        {"notes.json.tmp", false},
        {"graph.json.quorvane-Ab12Cd", false},
        {".graph.json.quorvane-Ab12C", false},
        {".graph.json.quorvane-Ab12Cd7", false},
        {".graph.json.quorvane-Ab_2Cd", false},
        {".graph.json.quorvane-Ab12Cd.txt", false},
        {".quorvane-Ab12Cd", false},
        {"", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(fileIsUnfinishedWrite(n.name), n.temporary) << n.name;
}

// What a save killed before its rename left behind goes; the files it was to replace, and anything not named
// like such a leftover of a file the program saves there (a user's "notes.json.tmp" or
// ".mynotes.txt.quorvane-abc123" too), stay.
TEST(FileWrite, LeftoversOfSavesCutShortAreRemovedAndNothingElse)
{
    ScopedTempDir dir;
    const struct
    {
        const char* name;
        bool stays;
    } files[] = {
        {"graph.json", true},
        {".graph.json.quorvane-Ab12Cd", false},
        {".sequencer.json.quorvane-x0x0x0", false},
        {"graph.json.tmp", true},
        {"notes.json.tmp", true},
        {"notes.tmp", true},
        {"graph.json.quorvane-Ab12Cd", true},
        {".graph.json.quorvane-Ab12Cd.txt", true},
        {".graph.json.session-4242.quorvane-Ab12Cd", false},
        {".ui_state.json.session-1-2.quorvane-Ab12Cd", false},
        {".ui_state.json.session-1-.quorvane-Ab12Cd", true},
        {".mynotes.txt.quorvane-abc123", true},
        {".notes.json.quorvane-Ab12Cd", true},
        {".graph.json.session-.quorvane-Ab12Cd", true},
    };
    for (const auto& f : files)
        writeTextFile(dir.path / f.name, "{");
    fs::create_directories(dir.path / ".folder.json.quorvane-Ab12Cd/inner");
    fs::create_symlink(dir.path / "graph.json", dir.path / ".link.json.quorvane-Ab12Cd");

    EXPECT_EQ(fileRemoveUnfinishedWrites(dir.path.string(), projectSavesFile), 4u);
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(dir.path / f.name), f.stays) << f.name;
    EXPECT_TRUE(fs::exists(dir.path / ".folder.json.quorvane-Ab12Cd/inner"));
    EXPECT_TRUE(fs::is_symlink(dir.path / ".link.json.quorvane-Ab12Cd"));
    EXPECT_EQ(readTextFile(dir.path / "graph.json"), "{");
}
