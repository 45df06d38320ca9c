/*
 * Checks that a Project derives its file paths from its folder, that bad names are refused, that
 * projectMakeCurrent moves three globals together, that save callbacks run project by project, and
 * which project folders count as inside the asset folder. The log, the registry factory and the
 * current project are shared by the whole process, so a test sets the one it depends on first.
 */
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace
{
// Hands out made-up addresses, 0x1010 and then 0x1020, that serve only for comparison; nothing may
// dereference them.
ResourceRegistry* fakeRegistry()
{
    static int made = 0;
    return reinterpret_cast<ResourceRegistry*>(uintptr_t(0x1000 + 0x10 * ++made));
}
} // namespace

TEST(Project, PathsAndNames)
{
    ScopedTempDir dir;
    logReset();
    logSetConsoleEcho(false);
    const std::unique_ptr<Project> p(projectCreate("demo"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->path, "projects/demo");
    EXPECT_EQ(p->GraphPath(), "projects/demo/graph.json");
    EXPECT_EQ(p->ResourcesPath(), "projects/demo/resources.json");
    p->path = "projects/demo/backup_202612121800";
    // The file paths follow path at the time of the call and are not fixed at creation.
    EXPECT_EQ(p->SequencerPath(), "projects/demo/backup_202612121800/sequencer.json");

    for (const char* bad : {"", ".", "a/b", "a\\b", "..", "x..y"})
        EXPECT_EQ(projectCreate(bad), nullptr) << bad;
    EXPECT_NE(readTextFile(dir.path / "app_log.txt").find("Invalid project name <a/b>"), std::string::npos);
}

TEST(Project, MakeCurrentSwitchesAllThree)
{
    projectSetRegistryFactory(fakeRegistry, nullptr);
    Project a("a"), b("b");
    // Both projects already hold their registry, so the factory is taken out before a failed check
    // can end the test early.
    projectSetRegistryFactory(nullptr, nullptr);
    ASSERT_NE(a.registry, b.registry);
    projectMakeCurrent(&a);
    EXPECT_EQ(currentProject, &a);
    EXPECT_EQ(currentRegistry, a.registry);
    EXPECT_EQ(currentComponents, &a.components);
    projectMakeCurrent(&b);
    EXPECT_EQ(currentRegistry, b.registry);
    EXPECT_EQ(currentComponents, &b.components);
}

TEST(Project, SaveCallbacksRunPerProjectInOrderWithThatProjectCurrent)
{
    Project a("a"), b("b");
    std::vector<std::string> calls;
    // The name is read from currentProject when the callback runs, so the list shows which project
    // was current.
    addSaveCallback([&] { calls.push_back("ui:" + currentProject->name); });
    addSaveCallback([&] { calls.push_back("vars:" + currentProject->name); });
    projectRunSaveCallbacks({&a, &b});
    EXPECT_EQ(calls, (std::vector<std::string>{"ui:a", "vars:a", "ui:b", "vars:b"}));
    EXPECT_EQ(currentProject, &b) << "the last project stays current";
}

TEST(Project, FolderThatLeadsOutOfTheAssetFolderIsRefused)
{
    ScopedTempDir dir;
    logSetConsoleEcho(false);
    std::filesystem::create_directories(dir.path / "assets/projects/real");
    std::filesystem::create_directories(dir.path / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", dir.path / "assets/projects/away");
    std::filesystem::create_directory_symlink(dir.path / "assets/projects/real", dir.path / "assets/projects/alias");
    // Written through a link to the asset folder, as `ln -s "$PWD/..."` from a linked work folder writes it.
    std::filesystem::create_directory_symlink(dir.path / "assets", dir.path / "alink");
    // A comparison of path text would see alink instead of assets, so the link has to be resolved
    // before it is judged.
    std::filesystem::create_directory_symlink(dir.path / "alink/projects/real", dir.path / "assets/projects/mine");
    dataSetBasePath("assets/");

    // A folder that does not exist yet also passes.
    for (const char* good : {"real", "alias", "not_made_yet", "mine"})
        EXPECT_TRUE(projectFolderConfined(Project(good))) << good;
    // Start-up reports the refusal on stderr and in the log (see the e2e run).
    EXPECT_FALSE(projectFolderConfined(Project("away")));
}
