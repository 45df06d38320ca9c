/*
 * Tests the command-line lookups and the start-up steps built on them: making the project list,
 * refusing bad switches, dropping projects without a folder, choosing mode, asset folder and
 * window size, and claiming project folders. The tests install their arguments through the
 * CommandLine helper, whose strings must stay alive while lookups run. Projects, the base path and
 * the log are global state, so tests that touch the project list reset it around their runs. The
 * last test forks a second process to hold a project folder while this one starts up.
 */
#include "app/cmdline.h"
#include "app/startup.h"
#include "core/data_files.h"
#include "core/file_baseline.h"
#include "core/log.h"
#include "core/project.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Keeps an argument vector alive for the lookups, with the program path as argument 0.
struct CommandLine
{
    explicit CommandLine(std::initializer_list<const char*> args)
    {
        storage.push_back("quorvane");
        storage.insert(storage.end(), args.begin(), args.end());
        // Pointers are taken once storage is complete: growing the vector could move the strings
        // and leave earlier pointers dangling.
        for (auto& s : storage)
            argv.push_back(s.data());
        cmdArgSet(int(argv.size()), argv.data());
    }
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

// The projects the start-up made are the test's to free.
void resetProjects()
{
    for (Project* project : projectList)
        delete project;
    // Deleting null does nothing, and the list and this pointer are cleared below, so calling this
    // twice in a row frees nothing twice.
    delete globalProject;
    projectList.clear();
    globalProject = nullptr;
    projectMakeCurrent(nullptr);
}
} // namespace

TEST(CommandLine, LookupTable)
{
    struct Case
    {
        std::initializer_list<const char*> args;
        const char* name;
        bool present;
        // Position of the switch's value, counting the program path as 0: in "-width 2000" the
        // switch is 1 and the value 2. A result of 0 means there is no value.
        int index;
        std::string value;
    };
    // Names match without regard to case, and of a repeated switch the first one gives the value.
    const Case cases[] = {
        {{"-ui"}, "-ui", true, 0, ""},
        {{"-UI"}, "-ui", true, 0, ""},
        {{"-width", "2000"}, "-WIDTH", true, 2, "2000"},
        {{"-assets", "x/", "-assets", "y/"}, "-assets", true, 2, "x/"},
        {{"-assets"}, "-assets", true, 0, ""},
        {{"-ui"}, "-record", false, 0, ""},
        {{"quorvane"}, "quorvane", true, 0, ""},
        {{}, "quorvane", false, 0, ""}, // argument 0 is never a switch
    };
    for (const Case& c : cases)
    {
        CommandLine line(c.args);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cmdArgPresent(c.name), c.present);
        EXPECT_EQ(cmdArgIndex(c.name), c.index);
        EXPECT_EQ(cmdArgValue(c.name), c.value);
    }
}

TEST(CommandLine, AllProjects)
{
    using Names = std::vector<std::string>;
    {
        CommandLine line({"-project", "a", "-PROJECT", "b"});
        EXPECT_EQ(cmdArgAllProjects(), (Names{"a", "b"}));
    }
    {
        // The lookup takes whatever follows as the value, even another -project, and then goes on
        // behind it, so x is not picked up. Refusing such a line is the job of
        // startupSwitchValuesGiven, tested below.
        CommandLine line({"-project", "-project", "x"});
        EXPECT_EQ(cmdArgAllProjects(), (Names{"-project"}));
    }
    {
        CommandLine line({"-project", "a,b", "-project"});
        EXPECT_EQ(cmdArgAllProjects(), (Names{"a,b"}));
    }
}

TEST(Startup, ProjectListFromSwitches)
{
    struct Case
    {
        std::initializer_list<const char*> args;
        std::vector<std::string> names;
    };
    // An explicit -project wins over a production switch such as -ovelle, and with neither the
    // list is the demo project.
    const Case cases[] = {
        {{"-project", "a", "-project", "b"}, {"a", "b"}},
        {{"-project", "a", "-ovelle"}, {"a"}},
        {{}, {"demo"}},
    };
    for (const Case& c : cases)
    {
        resetProjects();
        CommandLine line(c.args);
        ASSERT_TRUE(startupCreateProjects());
        ASSERT_NE(globalProject, nullptr);
        EXPECT_EQ(globalProject->name, "global");
        std::vector<std::string> names;
        for (Project* p : projectList)
            names.push_back(p->name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(currentProject, projectList.back()) << "the last project is current";
    }
    resetProjects();
    CommandLine production({"-tessil", "-mirrowen"});
    ASSERT_TRUE(startupCreateProjects());
    EXPECT_EQ(projectList.size(), 7u) << "the first production switch present wins";
    resetProjects();
}

TEST(Startup, ProjectListFailures)
{
    // A missing value and names with a slash make the call fail, and no project may be left in the
    // list.
    for (auto args : {std::initializer_list<const char*>{"-project"}, {"-project", "../etc"}, {"-project", "a/b"}})
    {
        resetProjects();
        CommandLine line(args);
        EXPECT_FALSE(startupCreateProjects());
        EXPECT_TRUE(projectList.empty());
    }
    resetProjects();
}

TEST(Startup, ASwitchIsNeverTheValueOfAnother)
{
    struct Case
    {
        std::initializer_list<const char*> args;
        bool given;
    };
    // What counts is whether the word after a value-taking switch is itself a known switch, in
    // either case of letters. Switches without a value, such as -ui, may be followed by another.
    const Case cases[] = {
        {{"-project", "-assets", "x/"}, false},
        {{"-project", "-project", "x"}, false},
        {{"-ui", "-assets", "-RECORD"}, false},
        {{"-width", "-win"}, false},
        {{"-project", "-Ovelle"}, false},
        {{"-project", "a", "-ui", "-assets", "x/", "-gpu_name", "lava", "-win"}, true},
        {{"-ui", "-record", "-win"}, true},
        {{"-project", "-unknown"}, true}, // a name, however odd, is a value
        {{"-assets"}, true},              // a missing value is handled where the switch is read
    };
    for (const Case& c : cases)
    {
        CommandLine line(c.args);
        EXPECT_EQ(startupSwitchValuesGiven(), c.given) << *c.args.begin() << " " << c.args.size();
    }
}

// An argument the program does not know, or a number it cannot use, is named in one line instead of being
// ignored; values of the other switches are not judged here.
TEST(Startup, UnknownSwitchesAndUnusableNumbersAreRefused)
{
    struct Case
    {
        std::initializer_list<const char*> args;
        const char* refusal; // null: usable
    };
    // Numbers are refused with the text as typed, so a value too large for 64 bits is still
    // reported as out of range. The long usable row puts numbers on the edges of their ranges
    // (3840, 720, 0) and gives -project and -gpu_name values that look like switches, which must
    // pass.
    const Case cases[] = {
        {{"-recrod"}, "Unknown switch <-recrod>"},
        {{"--help"}, "Unknown switch <--help>"},
        {{"-ui", "demo"}, "Unknown switch <demo>"},
        {{"-width", "0"}, "-width 0: out of range 1280..3840"},
        {{"-width", "99999"}, "-width 99999: out of range 1280..3840"},
        {{"-WIDTH", "99999999999999999999"}, "-WIDTH 99999999999999999999: out of range 1280..3840"},
        {{"-width", "abc"}, "-width abc: not a whole number"},
        {{"-width", "1280x"}, "-width 1280x: not a whole number"},
        {{"-width", ""}, "-width : not a whole number"},
        {{"-height", "2161"}, "-height 2161: out of range 720..2160"},
        {{"-left", "-5"}, "-left -5: out of range 0..16384"},
        {{"-win", "-height"}, "-height param requires a value"},
        {{"-width",
          "3840",
          "-height",
          "720",
          "-left",
          "0",
          "-project",
          "-odd",
          "-assets",
          "x",
          "-gpu_name",
          "--help",
          "-shader_tmp",
          "t",
          "-UI",
          "-record",
          "-win",
          "-novsync",
          "-prewarm",
          "-load_backup",
          "-limit_bg_activity_high",
          "-limit_bg_activity_low",
          "-ovelle",
          "-corrandi",
          "-tessil",
          "-mirrowen"},
         nullptr},
        {{"-project"}, nullptr}, // reported where the project list is made
        {{"-project", "a", "-project"}, "-project param requires a value"},
        {{"-assets"}, "-assets param requires a value"},
        {{"-win", "-gpu_name"}, "-gpu_name param requires a value"},
        {{"-shader_tmp"}, "-shader_tmp param requires a value"},
        {{"-project", "-assets", "x/"}, "-project param requires a value, not the switch -assets"},
    };
    for (const Case& c : cases)
    {
        CommandLine line(c.args);
        SCOPED_TRACE(*c.args.begin());
        testing::internal::CaptureStderr();
        // The second check runs just when the first one passes, so a refused command line prints a
        // single message.
        EXPECT_EQ(startupSwitchValuesGiven() && startupSwitchesUsable(), c.refusal == nullptr);
        // Compares the full output, so usable rows must print nothing. Fetching it also ends the
        // capture, which has to happen before the next row starts another.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.refusal ? std::string(c.refusal) + " (README.md lists the switches, section \"Switches\")\n" : "");
    }
}

TEST(Startup, ProjectsWithoutAFolderAreLeftOutAndTheRunEndsWhenNoneIsLeft)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/b");
    // This path is relative while the folder was made under dir.path, so the test depends on
    // running inside the temporary directory.
    dataSetBasePath("assets/");
    resetProjects();
    CommandLine some({"-project", "a", "-project", "b", "-project", "c"});
    ASSERT_TRUE(startupCreateProjects());
    ASSERT_TRUE(startupDropMissingProjects());
    ASSERT_EQ(projectList.size(), 1u);
    EXPECT_EQ(projectList[0]->name, "b");
    EXPECT_EQ(currentProject, projectList[0]) << "the last project left is current";

    resetProjects();
    CommandLine none({"-ovelle"});
    ASSERT_TRUE(startupCreateProjects());
    EXPECT_FALSE(startupDropMissingProjects());
    EXPECT_TRUE(projectList.empty());
    resetProjects();
}

TEST(Startup, ModeAssetsAndWindowSize)
{
    {
        // Without -assets the folder depends on the mode: the editor looks outside its working
        // directory, the player in assets/. A given folder replaces that, and -assets without a
        // value counts as not given.
        CommandLine line({"-ui"});
        EXPECT_EQ(startupMode(), AppMode::Editor);
        EXPECT_EQ(startupAssetFolder(), "../../Fennick1/assets/");
    }
    {
        CommandLine line({"-record", "-assets", "/data/a/"});
        EXPECT_EQ(startupMode(), AppMode::Recorder);
        EXPECT_EQ(startupAssetFolder(), "/data/a/");
    }
    {
        CommandLine line({"-assets"});
        EXPECT_EQ(startupMode(), AppMode::Player);
        EXPECT_EQ(startupAssetFolder(), "assets/");
    }
    // Asset paths are joined to the folder as text: a folder given without its trailing slash gets one.
    for (const auto& [given, folder] : {std::pair{"/data/a", "/data/a/"}, {"x", "x/"}, {"x//", "x//"}, {"", ""}})
    {
        CommandLine line({"-assets", given});
        EXPECT_EQ(startupAssetFolder(), folder) << given;
    }
    struct SizeCase
    {
        std::initializer_list<const char*> args;
        int width, height;
    };
    // The size lookup does not refuse anything: width and height fall back separately to 1920 and
    // 1080 when out of range or not a number. "1280x" gives 1280 here, although
    // startupSwitchesUsable rejects it.
    const SizeCase sizes[] = {
        {{"-width", "1279"}, 1920, 1080},  {{"-width", "abc"}, 1920, 1080},
        {{"-width", "3840"}, 3840, 1080},  {{"-width", "1280x"}, 1280, 1080},
        {{"-height", "719"}, 1920, 1080},  {{"-height", "2160"}, 1920, 2160},
        {{"-height", "2161"}, 1920, 1080}, {{"-height", "720", "-width", "99999999999"}, 1920, 720},
    };
    for (const SizeCase& c : sizes)
    {
        CommandLine line(c.args);
        const RenderSize size = startupWindowSize();
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

// The start-up clean-up reaches only the folders this run holds: a project that another running instance holds
// keeps the temporary file of its save in flight. The session copies left in a held folder are named, one line
// each, and a project listed twice is one claim.
TEST(CommandLine, StartUpCleansOnlyTheFoldersItClaims)
{
    ScopedTempDir dir;
    logReset();
    logSetConsoleEcho(false);
    const char* const kInFlight = ".graph.json.quorvane-Ab12Cd";
    for (const char* project : {"mine", "theirs", "global"})
    {
        writeTextFile(dir.path / "assets/projects" / project / kInFlight, "{");
        writeTextFile(dir.path / "assets/projects" / project / "graph.json.session-77", "{}");
        writeTextFile(dir.path / "assets/projects" / project / "graph.json.session-1-2", "{}");
    }
    dataSetBasePath("assets/");
    // Another instance holds "theirs" until the test ends.
    int held[2];
    // The other process waits on this pipe, and its end of file is the signal to let go of the
    // folder.
    ASSERT_EQ(pipe(held), 0);
    int ready[2];
    // Carries one byte back once the claim has been tried, so the start-up below cannot run ahead
    // of it.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0)
    {
        // The child inherits the write end too; while it kept that open, its read would not see
        // end of file and it would wait forever.
        close(held[1]);
        const char claimed = fileBaselineClaimFolder(dataFullPathStr("projects/theirs")) ? 'y' : 'n';
        (void)!write(ready[1], &claimed, 1);
        char end;
        (void)!read(held[0], &end, 1);
        // Leaves without running destructors or exit handlers, so the child neither removes the
        // temporary directory nor finishes the parent's test run.
        _exit(0);
    }
    char claimed = 0;
    ASSERT_EQ(read(ready[0], &claimed, 1), 1);
    ASSERT_EQ(claimed, 'y');
    CommandLine line{"-project", "mine", "-project", "theirs", "-project", "mine"};
    ASSERT_TRUE(startupCreateProjects());
    startupClaimProjectFolders();
    // Comes after the claims, so "theirs" is held throughout them. Closing the last write end
    // wakes the child, and waitpid then collects it.
    close(held[1]);
    waitpid(other, nullptr, 0);
    const struct
    {
        const char* project;
        bool cleaned;
    } folders[] = {{"mine", true}, {"global", true}, {"theirs", false}};
    const std::string log = readTextFile(dir.path / "app_log.txt");
    for (const auto& f : folders)
    {
        SCOPED_TRACE(f.project);
        const std::string folder = "assets/projects/" + std::string(f.project);
        EXPECT_EQ(std::filesystem::exists(dir.path / folder / kInFlight), !f.cleaned);
        for (const char* copy : {"graph.json.session-77", "graph.json.session-1-2"})
            EXPECT_EQ(log.find("<" + folder + "/" + copy + "> holds a session's version") != std::string::npos,
                      f.cleaned)
                << log;
    }
    // The two session copies in "mine" and in "global" account for four of these lines, and the
    // notice about "theirs" for another. An exact total also catches messages doubled because
    // "mine" is listed twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log;
    EXPECT_NE(log.find("Project <theirs> is open in another running instance"), std::string::npos) << log;
    // The second mention of "mine" meets a claim of this same process, which must not be taken for
    // another instance.
    EXPECT_EQ(log.find("Project <mine> is open in another running instance"), std::string::npos) << log;
    resetProjects();
    dataReset();
}
