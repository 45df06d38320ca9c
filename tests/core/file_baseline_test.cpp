/*
 * Drives the load and save path with real files, links, modes and processes, then checks three
 * outcomes: the result a save returns, what is left on disk, and what the log says. The two save
 * tables share one order: reset the recorded state, lay out the disk, load the file, let something
 * happen to it, save. The load makes the record that the save compares against, so moving or
 * dropping it changes what a row proves. That record, the log, the base path, the failure count
 * and the umask outlive a single row, so rows reset them or measure from a starting value. Folder
 * claims are tested with forked processes, because the answer depends on which process asks.
 */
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
#include <sys/stat.h>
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
    // The base path is given with its trailing slash, here and in the later table, and the log is
    // read back from app_log.txt directly under the temp folder.
    dataSetBasePath((dir.path.string() + "/").c_str());
    const fs::path file = dir.path / "graph.json";
    // Name of the first copy the session would make. Each row deletes it, so number 1 is free
    // every time and the expected log line can name it exactly.
    const fs::path copy = fileBaselineSessionCopy(file.string(), 1);
    // Builds a step that writes text when it is called, not when the table is made. The path is
    // captured by reference and outlives the table; text is a pointer captured by value, so it has
    // to point at something lasting, such as the literals used here.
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
    // Rows five and six differ in one step. Both load "A" and save "first"; in row five "theirs"
    // then lands on disk and "mine" goes beside it, while in row six the disk still holds "first"
    // and "mine" replaces it. So a successful save must move the record from "A" to "first", or
    // row six would be taken for someone else's change.
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        // Forget the previous row before touching the disk; otherwise its record would be compared
        // with this row's file. The old log goes too, since the search below must find only lines
        // this row caused.
        fileBaselineReset();
        fs::remove(file);
        fs::remove(copy);
        fs::remove(dir.path / "app_log.txt");
        logReset();
        if (row.before)
            writeTextFile(file, row.before);
        // Needed even when there is no file: the load records that none was there. That is how row
        // three tells a file made by someone else from one the session never looked at, which the
        // end of this test shows being overwritten.
        dataLoadSavedFile("graph.json", false);
        // A failed ASSERT inside a step returns from that lambda only, so the save and the checks
        // below still run for the row.
        if (row.sessionSteps)
            row.sessionSteps();
        if (row.meanwhile)
            row.meanwhile();
        // A removed file is no conflict: with nothing on disk to protect, the save makes the file
        // again and returns Ok.
        EXPECT_EQ(fileWriteReplace(file.string(), "mine"), row.besideIt ? FileWriteResult::Kept : FileWriteResult::Ok);
        EXPECT_EQ(readTextFile(file), row.stays);
        EXPECT_EQ(fs::exists(copy), row.besideIt);
        const std::string line = fmt::format("<{0}> changed on disk since this session read or wrote it; it is kept, "
                                             "and this session's version is written to <{1}>",
                                             file.string(), copy.string());
        const std::string log = readTextFile(dir.path / "app_log.txt");
        // Checked both ways: the line has to be there when a copy was made and has to be missing
        // when none was.
        EXPECT_EQ(log.find(line) != std::string::npos, row.besideIt) << log;
        if (row.besideIt)
        {
            EXPECT_EQ(readTextFile(copy), "mine");
        }
    }
    // A file the session never read is saved as before.
    fileBaselineReset();
    // The reset dropped the record and no load follows, so the save has nothing to compare
    // "theirs" with and replaces it.
    writeTextFile(file, "theirs");
    EXPECT_EQ(fileWriteReplace(file.string(), "mine"), FileWriteResult::Ok);
    EXPECT_EQ(readTextFile(file), "mine");
}

namespace
{
// Runs what in a child process and hands back its answer.
bool inAnotherProcess(const std::function<bool()>& what)
{
    // The child starts with a copy of this process's memory, including whatever was recorded by
    // claims made so far, so what must give its answer from the child's point of view. Changes it
    // makes in memory are lost when the child ends; only the exit code comes back, 0 for true and
    // 1 for false. _exit skips exit handlers and the flushing of inherited output buffers, so the
    // child does not repeat the test program's own shutdown.
    const pid_t child = fork();
    if (child == 0)
        _exit(what() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal counts as false, the same as one that answered no.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process of another user that binds (and listens on) the name of a folder's claim, until it is ended.
struct Squatter
{
    pid_t pid = -1;
    // Returns once the child has reported over the pipe, so the name is already taken when the
    // caller makes its own claim. The caller must be root, because the child changes to another
    // user id.
    explicit Squatter(const std::string& name)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid = fork();
        if (pid == 0)
        {
            // Zeroed so that the first byte of sun_path stays NUL, which on Linux puts the name in
            // the abstract socket namespace: no file appears, and the name is freed when the last
            // descriptor of the socket is closed.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copied from the second byte on, to keep the leading NUL. sun_path has 108 bytes on
            // Linux, so at most 106 characters are copied, and the name must fit in that because
            // the length given to bind counts name.size() in full.
            name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            // The order matters: the user id changes first, so bind and listen are done as the
            // other user. The chain stops at the first step that fails. The address length covers
            // the family, the leading NUL and the name without trailing zeros, since every byte
            // counted is part of an abstract name.
            const bool bound = setuid(65534) == 0 &&
                               bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                    socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0 &&
                               listen(fd, 4) == 0;
            // Sent on failure as well, so the parent gets an 'n' and reports it instead of waiting
            // on the read.
            const char answer = bound ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            // Stays alive to keep the socket open; the name would be free again as soon as this
            // process ended.
            pause();
            _exit(0);
        }
        char answer = 0;
        // Blocks until the child has tried to bind. Without this wait the claim under test could
        // run before the name is taken, and the test would pass without testing anything.
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
        close(ready[0]);
        close(ready[1]);
    }
    ~Squatter()
    {
        // SIGKILL ends the child out of its pause, and root may send it to a process of another
        // user. Waiting for it afterwards leaves no zombie and makes sure the child is gone when
        // the destructor returns.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};
} // namespace

// Folders "a" and "b" are claimed by this process and then tried from a child, which must be
// refused. Folder "c" is never claimed here, so the last check depends only on the other user's
// process holding its name.
TEST(FileBaseline, AProjectFolderIsHeldByOneInstanceAtATime)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    fs::create_directories(dir.path / "c");
    fs::create_directory_symlink(dir.path / "a", dir.path / "link");
    // Claimed before the table runs, so the first three rows are repeated claims of one folder. A
    // repeat by the process that holds it has to succeed.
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
        // This process claims first and the child second. For "b" the order decides the result: a
        // child asking first would find the folder unclaimed and get it.
        EXPECT_EQ(fileBaselineClaimFolder(folder), c.here);
        EXPECT_EQ(inAnotherProcess([&] { return fileBaselineClaimFolder(folder); }), c.elsewhere);
    }
    // Another user who takes the name first holds nothing of this user's.
    ASSERT_EQ(getuid(), 0u) << "needs to start a process of another user";
    // The child runs as the same user as this test, so its claim has to succeed although the name
    // is already bound by someone else. Squatter lives until the end of the scope and so covers
    // the whole claim.
    const std::string squatted = (dir.path / "c").string();
    Squatter squatter(fileBaselineClaimName(squatted));
    EXPECT_TRUE(inAnotherProcess([&] { return fileBaselineClaimFolder(squatted); }));
}

// Every failed replace is counted, for the exit code of a run whose exit saves failed.
TEST(FileBaseline, FailedReplacesAreCounted)
{
    ScopedTempDir dir;
    fileBaselineReset();
    // Only the difference is checked, because the count belongs to the process and may not start
    // at zero. A good save must leave it alone and the save into a folder that does not exist must
    // add exactly one.
    const size_t before = fileWriteFailures();
    EXPECT_EQ(fileWriteReplace((dir.path / "fine.json").string(), "{}"), FileWriteResult::Ok);
    EXPECT_EQ(fileWriteFailures(), before);
    EXPECT_NE(fileWriteReplace((dir.path / "no folder/x.json").string(), "{}"), FileWriteResult::Ok);
    EXPECT_EQ(fileWriteFailures(), before + 1);
}

namespace
{
// A small asset folder in which a project file is loaded, something may happen to it, and the session saves.
struct SaveCase
{
    const char* what;
    std::function<void(const fs::path& root)> before;    // the folders and files before the load
    const char* file;                                    // loaded and saved, under the asset folder
    std::function<void(const fs::path& root)> meanwhile; // done by someone else before the save
    // Compared with the loaded file as data, not as text: after a load of {"old": 1}, saving the
    // same object spread over several lines is no change and makes no copy.
    const char* saved;                                   // what the session saves
    FileWriteResult result;
    // Kept and failed are separate answers. A link that leads out and was already there at the
    // load gives Kept without a failure; one that appears after the load gives Kept and counts as
    // failed, provided the session has changed data to write.
    bool failed; // the save counts as failed
    // Order matters in rows that set mode, since only the first entry's mode is checked. Where a
    // session copy comes first, the mode is the copy's and not the project file's. A symbolic link
    // at a path counts as no file.
    std::vector<std::pair<std::string, const char*>>
        afterwards;                 // file (under the test's folder): text, or null for none
    const char* line;               // in the log, or null for no warning or error
    // This and assets come last with defaults so that most rows can leave them out. A row that
    // names its asset folder must still give a mode, and passes 0 to skip that check.
    mode_t mode = 0;                // of the first file afterwards, when not 0
    const char* assets = "assets/"; // the asset folder, as given
};

// The target is stored as written and need not exist yet. A relative one is resolved from the
// folder that holds the link, so "../x" at assets/projects/lnkx means assets/x.
void link(const char* target, const fs::path& at)
{
    fs::create_directories(at.parent_path());
    ASSERT_EQ(symlink(target, at.c_str()), 0) << at;
}

// The mode is set by chmod after the write because chmod ignores the umask, so 0664 stays 0664
// under the 022 used below.
void writeWithMode(const fs::path& path, const char* text, mode_t mode)
{
    writeTextFile(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Part of each session copy's name: for process 4321 the first copy of graph.json is
// graph.json.session-4321-1.
const std::string kPid = std::to_string(getpid());

// An asset folder reached through a link, as a home or work folder often is: alink -> <root>/real.
void linkedAssetFolder(const fs::path& root)
{
    fs::create_directories(root / "real/projects");
    link((root / "real").c_str(), root / "alink");
}
} // namespace

// Links are followed as the system follows them, at the load and again at the save; a link that leads out of
// the asset folder, also one made during the session, is refused and nothing outside is written; the file saved
// keeps its mode; a session copy is made only for data the session changed, and never through a link.
TEST(FileBaseline, SavesResolveLinksAtTheSaveAndKeepModes)
{
    const auto sessionCopyOf = [](const std::string& file, int number = 1)
    { return file + ".session-" + kPid + "-" + std::to_string(number); };
    const std::string sessionCopy = sessionCopyOf("assets/p/graph.json");
    // Kept in a named string because the row stores only a pointer to its text; it has to live as
    // long as the table.
    const std::string secondCopyLine = "written to <" + sessionCopyOf("assets/p/variables.json", 2) + ">";
    const SaveCase cases[] = {
        {"a file link after a folder link is followed from the folder the system finds",
         [](const fs::path& root)
         {
             // lnkdemo leads to assets/work/demo2, and from there ../common is assets/work/common.
             // Working on the path's text alone would give assets/projects/common, which the row
             // requires to stay empty.
             writeTextFile(root / "assets/work/common/ui_state.json", "{\"old\": 1}");
             fs::create_directories(root / "assets/work/demo2");
             fs::create_directories(root / "assets/projects");
             link("../work/demo2", root / "assets/projects/lnkdemo");
             link("../common/ui_state.json", root / "assets/work/demo2/ui_state.json");
         },
         "projects/lnkdemo/ui_state.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/work/common/ui_state.json", "{\"new\": 1}"}, {"assets/projects/common/ui_state.json", nullptr}},
         nullptr},
        {"a link that leads out once a folder link is followed is refused at the load and kept",
         [](const fs::path& root)
         {
             // The reverse trap. From the real folder assets/x the link reaches
             // outside/variables.json, beyond the asset folder; read from projects/lnkx as text it
             // would seem to reach assets/outside/variables.json. Both files exist, so a wrong
             // reading would find something to load or overwrite.
             writeTextFile(root / "outside/variables.json", "{\"theirs\": 1}");
             writeTextFile(root / "assets/outside/variables.json", "{\"third\": 1}");
             fs::create_directories(root / "assets/projects");
             link("../x", root / "assets/projects/lnkx");
             link("../../outside/variables.json", root / "assets/x/variables.json");
         },
         "projects/lnkx/variables.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{"outside/variables.json", "{\"theirs\": 1}"},
          {"assets/outside/variables.json", "{\"third\": 1}"},
          {sessionCopyOf("assets/x/variables.json"), "{\"new\": 1}"}},
         "it is a link that leads out of the asset folder; it is kept as it is"},
        {"a file replaced during the session by a link out is refused at the save",
         [](const fs::path& root) { writeTextFile(root / "assets/p/graph.json", "{\"old\": 1}"); },
         "p/graph.json",
         [](const fs::path& root)
         {
             // The link's target does not exist, so a save that followed it would create
             // outside/new.json; the row checks that it is still missing. The load saw an ordinary
             // file, so only a fresh look at save time can notice the link.
             fs::remove(root / "assets/p/graph.json");
             fs::create_directories(root / "outside");
             link("../../outside/new.json", root / "assets/p/graph.json");
         },
         "{\"new\": 1}",
         FileWriteResult::Kept,
         true,
         {{"outside/new.json", nullptr}, {sessionCopy, "{\"new\": 1}"}},
         "p/graph.json> is a link to <../../outside/new.json>, which leads out of the asset folder; it is kept as it "
         "is"},
        {"a folder replaced during the session by a link out is refused at the save",
         [](const fs::path& root) { writeTextFile(root / "assets/p/deep/graph.json", "{\"old\": 1}"); },
         "p/deep/graph.json",
         [](const fs::path& root)
         {
             // The copy cannot go into deep, which now leads outside. It is expected in assets/p,
             // the folder holding the link, under the name of graph.json.
             fs::rename(root / "assets/p/deep", root / "assets/p/moved");
             fs::create_directories(root / "outside");
             link("../../outside", root / "assets/p/deep");
         },
         "{\"new\": 1}",
         FileWriteResult::Kept,
         true,
         {{"outside/graph.json", nullptr},
          {"assets/p/moved/graph.json", "{\"old\": 1}"},
          {sessionCopy, "{\"new\": 1}"}},
         "p/deep> is a link to <../../outside>, which leads out of the asset folder"},
        {"a session copy's name planted as a link is neither followed nor replaced",
         [](const fs::path& root)
         {
             writeTextFile(root / "assets/p/graph.json", "{\"old\": 1}");
             writeTextFile(root / "outside/mine.json", "the user's");
         },
         "p/graph.json",
         [sessionCopy](const fs::path& root)
         {
             // The changed file makes the save want a copy, and the link already holds the name
             // with number 1. The copy has to move on to number 2, leaving both the link's target
             // and the changed file as they were.
             writeTextFile(root / "assets/p/graph.json", "{\"theirs\": 1}");
             link((root / "outside/mine.json").c_str(), root / sessionCopy);
         },
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopyOf("assets/p/graph.json", 2), "{\"new\": 1}"},
          {"outside/mine.json", "the user's"},
          {"assets/p/graph.json", "{\"theirs\": 1}"}},
         "changed on disk since this session read or wrote it; it is kept, and this session's version is written"},
        {"no session copy for a file the session did not change",
         [](const fs::path& root) { writeTextFile(root / "assets/p/graph.json", "{\"old\": 1}"); },
         "p/graph.json",
         [](const fs::path& root) { writeTextFile(root / "assets/p/graph.json", "{\"theirs\": 1}"); },
         "{\n    \"old\": 1\n}",
         FileWriteResult::Kept,
         false,
         {{"assets/p/graph.json", "{\"theirs\": 1}"}, {sessionCopy, nullptr}},
         nullptr},
        {"a private file stays private",
         [](const fs::path& root) { writeWithMode(root / "assets/p/variables.json", "{\"old\": 1}", 0600); },
         "p/variables.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/p/variables.json", "{\"new\": 1}"}},
         nullptr,
         0600},
        {"a group-writable file stays group-writable",
         [](const fs::path& root) { writeWithMode(root / "assets/p/variables.json", "{\"old\": 1}", 0664); },
         "p/variables.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/p/variables.json", "{\"new\": 1}"}},
         nullptr,
         0664},
        {"a file its owner made read-only is kept, and the session's version goes beside it as read-only",
         [](const fs::path& root) { writeWithMode(root / "assets/p/variables.json", "{\"old\": 1}", 0444); },
         "p/variables.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopyOf("assets/p/variables.json"), "{\"new\": 1}"}, {"assets/p/variables.json", "{\"old\": 1}"}},
         "its owner made it read-only (mode 0444); this session's version is written to "
         "<assets/p/variables.json.session-",
         0444},
        {"an earlier session of this process id keeps its copy of a read-only file, and this one's goes beside it",
         [sessionCopyOf](const fs::path& root)
         {
             // Number 1 is on disk but was not written by this session, so the new copy takes
             // number 2. The next row is the counterpart: there the session wrote number 1 itself,
             // so its second save reuses that name and no number 2 appears.
             writeWithMode(root / "assets/p/variables.json", "{\"old\": 1}", 0444);
             writeWithMode(root / sessionCopyOf("assets/p/variables.json"), "{\"earlier\": 1}", 0444);
         },
         "p/variables.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopyOf("assets/p/variables.json", 2), "{\"new\": 1}"},
          {sessionCopyOf("assets/p/variables.json"), "{\"earlier\": 1}"},
          {"assets/p/variables.json", "{\"old\": 1}"}},
         secondCopyLine.c_str()},
        {"a later save of the session replaces its own copy",
         [](const fs::path& root) { writeWithMode(root / "assets/p/variables.json", "{\"old\": 1}", 0444); },
         "p/variables.json",
         [](const fs::path&) { fileWriteReplace("assets/p/variables.json", "{\"first\": 1}"); },
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopyOf("assets/p/variables.json"), "{\"new\": 1}"},
          {sessionCopyOf("assets/p/variables.json", 2), nullptr}},
         "this session's version is written to <assets/p/variables.json.session-"},
        {"a read-only file whose data would not change is left without a word",
         [](const fs::path& root) { writeWithMode(root / "assets/p/variables.json", "{ \"old\" : 1 }", 0444); },
         "p/variables.json",
         nullptr,
         "{\n    \"old\": 1\n}",
         FileWriteResult::Ok,
         false,
         {{"assets/p/variables.json", "{ \"old\" : 1 }"}},
         nullptr,
         0444},
        {"an absolute link through the linked asset folder is followed to the folder it lands in",
         [](const fs::path& root)
         {
             // The link's text goes through alink, and so does the asset folder as given. Both
             // resolve to real, so the target counts as inside.
             linkedAssetFolder(root);
             writeTextFile(root / "real/projects/demo_src/graph.json", "{\"old\": 1}");
             link((root / "alink/projects/demo_src").c_str(), root / "real/projects/mine");
         },
         "projects/mine/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"real/projects/demo_src/graph.json", "{\"new\": 1}"}},
         nullptr,
         0,
         "alink/"},
        {"the same link with the asset folder given by its real path",
         [](const fs::path& root)
         {
             // Here the link's text starts with alink while the asset folder is given as real/, so
             // comparing the two as text would wrongly refuse it. Only the resolved paths show
             // that the target is inside.
             linkedAssetFolder(root);
             writeTextFile(root / "real/projects/demo_src/graph.json", "{\"old\": 1}");
             link((root / "alink/projects/demo_src").c_str(), root / "real/projects/mine");
         },
         "projects/mine/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"real/projects/demo_src/graph.json", "{\"new\": 1}"}},
         nullptr,
         0,
         "real/"},
        {"a single file linked through the linked asset folder",
         [](const fs::path& root)
         {
             linkedAssetFolder(root);
             writeTextFile(root / "real/common/graph.json", "{\"old\": 1}");
             fs::create_directories(root / "real/projects/p");
             link((root / "alink/common/graph.json").c_str(), root / "real/projects/p/graph.json");
         },
         "projects/p/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"real/common/graph.json", "{\"new\": 1}"}},
         nullptr,
         0,
         "alink/"},
        {"an absolute link that climbs above the asset folder and comes back in is followed to where it lands",
         [](const fs::path& root)
         {
             // The path leaves assets through .. and enters it again. What counts is where it
             // ends, not that it passes above the asset folder on the way.
             writeTextFile(root / "assets/projects/q2real/graph.json", "{\"old\": 1}");
             link((root / "assets/../assets/projects/q2real").c_str(), root / "assets/projects/q2");
         },
         "projects/q2/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/projects/q2real/graph.json", "{\"new\": 1}"}},
         nullptr},
        {"so is a relative link through the asset folder's name",
         [](const fs::path& root)
         {
             // From assets/projects, ../../ is the folder above assets, and the rest of the link
             // comes back in by name.
             writeTextFile(root / "assets/projects/q5real/graph.json", "{\"old\": 1}");
             link("../../assets/projects/q5real", root / "assets/projects/q5");
         },
         "projects/q5/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/projects/q5real/graph.json", "{\"new\": 1}"}},
         nullptr},
        {"and a file linked that way",
         [](const fs::path& root)
         {
             writeTextFile(root / "assets/shared/ui.json", "{\"old\": 1}");
             link((root / "assets/../assets/shared/ui.json").c_str(), root / "assets/projects/f/ui_state.json");
         },
         "projects/f/ui_state.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/shared/ui.json", "{\"new\": 1}"}},
         nullptr},
        {"a link that climbs out into another folder of the asset folder's name stays out, and is refused",
         [](const fs::path& root)
         {
             // The target is twin/assets/p/graph.json beside the asset folder. It ends in the same
             // names as the real file, so matching on the folder's name would wrongly let it in.
             writeTextFile(root / "twin/assets/p/graph.json", "{\"theirs\": 1}");
             link("../../twin/assets/p/graph.json", root / "assets/p/graph.json");
         },
         "p/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopy, "{\"new\": 1}"}, {"twin/assets/p/graph.json", "{\"theirs\": 1}"}},
         "Cannot read the file p/graph.json: it is a link that leads out of the asset folder; it is kept as it is"},
        {"an absolute link that lands outside is refused, and the session's version goes beside it, private",
         [](const fs::path& root)
         {
             linkedAssetFolder(root);
             writeTextFile(root / "elsewhere/graph.json", "{\"theirs\": 1}");
             fs::create_directories(root / "real/projects/p");
             link((root / "alink/../elsewhere/graph.json").c_str(), root / "real/projects/p/graph.json");
         },
         "projects/p/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopyOf("real/projects/p/graph.json"), "{\"new\": 1}"}, {"elsewhere/graph.json", "{\"theirs\": 1}"}},
         "it is a link that leads out of the asset folder; it is kept as it is",
         0600,
         "alink/"},
        {"a loop of links is named as a loop",
         [](const fs::path& root)
         {
             // The link names itself, so following it never arrives anywhere. The log must give
             // the loop as the reason and not claim that it leads out.
             fs::create_directories(root / "assets/p");
             link("graph.json", root / "assets/p/graph.json");
         },
         "p/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopy, "{\"new\": 1}"}},
         "Cannot read the file p/graph.json: it leads through a loop of links; it is kept as it is"},
        {"a file refused at the load keeps the session's change beside it, as private as it is",
         [](const fs::path& root)
         {
             // A FIFO exists but is no regular file, and an ordinary blocking open for reading
             // would wait for a writer. A load that opened it that way would hang this row instead
             // of failing it.
             fs::create_directories(root / "assets/p");
             ASSERT_EQ(mkfifo((root / "assets/p/graph.json").c_str(), 0640), 0);
         },
         "p/graph.json",
         nullptr,
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopy, "{\"new\": 1}"}},
         "Keeping <assets/p/graph.json>: it could not be read when it was loaded; this session's version is written "
         "to <assets/p/graph.json.session-",
         0600},
        {"no copy of a file refused at the load whose data the session did not change",
         [](const fs::path& root)
         {
             // The meanwhile step records {"new":1} as what the session would save from its start,
             // so the later save of the same data is no change. The expected line ends in a quote
             // right after "loaded", so it does not match a message that goes on to name a copy.
             fs::create_directories(root / "assets/p");
             ASSERT_EQ(mkfifo((root / "assets/p/graph.json").c_str(), 0640), 0);
         },
         "p/graph.json",
         [](const fs::path&)
         { fileWriteRecordSessionStart([] { fileWriteReplace("assets/p/graph.json", "{\"new\":1}"); }); },
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopy, nullptr}},
         "Keeping <assets/p/graph.json>: it could not be read when it was loaded\""},
        {"a private file changed on disk gets a private session copy",
         [](const fs::path& root) { writeWithMode(root / "assets/p/graph.json", "{\"old\": 1}", 0600); },
         "p/graph.json",
         [](const fs::path& root) { writeTextFile(root / "assets/p/graph.json", "{\"theirs\": 1}"); },
         "{\"new\": 1}",
         FileWriteResult::Kept,
         false,
         {{sessionCopy, "{\"new\": 1}"}, {"assets/p/graph.json", "{\"theirs\": 1}"}},
         "changed on disk since this session read or wrote it; it is kept, and this session's version is written",
         0600},
        {"a file swapped for a link out with nothing of the session's to write is kept, and nothing failed",
         [](const fs::path& root) { writeTextFile(root / "assets/p/variables.json", "{\"old\": 1}"); },
         "p/variables.json",
         [](const fs::path& root)
         {
             // /dev/zero never ends, so reading through the link to compare contents would not
             // finish. The data saved equals the data loaded, so there is nothing to rescue: no
             // copy is made and, unlike the earlier swapped link, no failure is counted.
             fs::remove(root / "assets/p/variables.json");
             link("/dev/zero", root / "assets/p/variables.json");
         },
         "{ \"old\": 1 }",
         FileWriteResult::Kept,
         false,
         {{sessionCopyOf("assets/p/variables.json"), nullptr}},
         "p/variables.json> is a link to </dev/zero>, which leads out of the asset folder; it is kept as it is\""},
        {"a file only re-indented by hand has not changed, and takes the session's change",
         [](const fs::path& root) { writeTextFile(root / "assets/p/graph.json", "{\"old\": 1}"); },
         "p/graph.json",
         [](const fs::path& root) { writeTextFile(root / "assets/p/graph.json", "{\n\t\"old\": 1.0\n}\n"); },
         "{\"new\": 1}",
         FileWriteResult::Ok,
         false,
         {{"assets/p/graph.json", "{\"new\": 1}"}, {sessionCopy, nullptr}},
         nullptr},
    };
    // A fixed umask makes the expected modes independent of the caller's. It also gives the 0664
    // row its point: a new file asked for with 0664 would come out as 0644, so the save has to
    // restore the group's write bit itself.
    const mode_t umaskBefore = umask(022);
    for (const SaveCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        logReset();
        logSetConsoleEcho(false);
        fileBaselineReset();
        // The asset folder is relative while the rows build their files under dir.path, so the
        // test relies on the temp folder being the working directory. The folder does not exist
        // yet here; c.before makes it, and that has to happen before the load.
        dataSetBasePath(c.assets);
        c.before(dir.path);
        dataLoadSavedFile(c.file);
        if (c.meanwhile)
            c.meanwhile(dir.path);
        // Taken after the meanwhile step, which in some rows saves too, so the difference covers
        // only the save under test.
        const size_t failuresBefore = fileWriteFailures();
        EXPECT_EQ(fileWriteReplace(dataFullPathStr(c.file), c.saved), c.result);
        EXPECT_EQ(fileWriteFailures() - failuresBefore, c.failed ? 1u : 0u);
        for (const auto& [file, text] : c.afterwards)
        {
            std::error_code error;
            // symlink_status looks at the entry itself, so a dangling link is still seen as
            // present. The next check then rules links out: a file expected with text must be a
            // real file, and a link left at a path expected to have none is accepted.
            const bool present = fs::exists(fs::symlink_status(dir.path / file, error));
            EXPECT_EQ(present && !fs::is_symlink(dir.path / file), text != nullptr) << file;
            if (text)
            {
                EXPECT_EQ(readTextFile(dir.path / file), text) << file;
            }
        }
        if (c.mode)
        {
            // Every row runs, whatever an earlier one found.
            struct stat status;
            // The mask keeps the permission and special bits and drops the file type that st_mode
            // also carries.
            if (stat((dir.path / c.afterwards.front().first).c_str(), &status) == 0)
                EXPECT_EQ(status.st_mode & 07777, c.mode);
            else
                ADD_FAILURE() << c.afterwards.front().first << " is not there to have a mode";
        }
        const std::string log = readTextFile(dir.path / "app_log.txt");
        // A row without an expected line must log no warning or error at all; a row with one must
        // log at least one, and the text is looked for separately below.
        const bool warned = log.find("ERROR ") != std::string::npos || log.find("WARNING ") != std::string::npos;
        EXPECT_EQ(warned, c.line != nullptr) << log;
        if (c.line)
        {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        dataReset();
    }
    // The umask belongs to the whole process, so it is put back for the tests that run after this
    // one.
    umask(umaskBefore);
}
