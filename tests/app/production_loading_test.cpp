// Every production switch, and every bundled project played alone, loads its whole list of bundled projects the way
// start-up does, without an error line, and an unedited editor session saves every file of it as it is bundled.
#include "app/bundled_projects_setup.h"
#include "app/cmdline.h"
#include "app/loaded_projects.h"
#include "app/log_errors.h"
#include "app/shell/component_types.h"
#include "app/shell/project_loading.h"
#include "app/startup.h"
#include "core/data_files.h"
#include "core/file_write.h"
#include "core/project.h"
#include "editor/editor_state.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/log_capture.h"
#include "gpu_test_device.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_file.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

namespace
{
struct Production
{
    const char* productionSwitch; // or the name of a project that is played alone
    size_t projects;
    std::vector<std::string> names() const
    {
        return productionSwitch[0] == '-' ? startupProductionProjects(productionSwitch)
                                          : std::vector<std::string>{productionSwitch};
    }
    friend void PrintTo(const Production& production, std::ostream* out) { *out << production.productionSwitch; }
};

// The project files directly in a folder, with their bytes.
std::map<std::string, std::string> projectFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readTextFile(entry.path());
    return files;
}

const Production kLoaded[] = {{"-ovelle", 5}, {"-corrandi", 9}, {"-tessil", 7}, {"-mirrowen", 9}, {"demo", 1},
                              {"mirror", 1},  {"crowd", 1},     {"sculpt", 1},  {"sparks", 1},    {"postfx", 1}};

class ProductionLoading : public GpuTest, public testing::WithParamInterface<Production>
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        prepareBundledProjectLoading({160, 90});
        // As in a new run: ids counted from the start, no keys of the productions loaded before.
        nextObjectId = 1;
        keyframeReset();
    }
    void TearDown() override
    {
        releaseProjects();
        GpuTest::TearDown();
    }
};
} // namespace

TEST_P(ProductionLoading, LoadsEveryProjectOfItsListWithoutErrors)
{
    const std::vector<std::string> names = GetParam().names();
    ASSERT_EQ(names.size(), GetParam().projects);

    globalProject = projectCreate("global");
    for (const std::string& name : names)
    {
        ASSERT_TRUE(std::filesystem::is_directory(dataFullPathStr("projects/" + name))) << name;
        Project* project = projectCreate(name);
        projectList.push_back(project);
        projectMakeCurrent(project);
    }
    // As the editor starts: its state and its graph saves, the global cvars of the last project, the projects.
    ui_load_cvar_status();
    addSaveCallback(ui_save_graph_status);
    CvarTreeLoad(fmt::format("{0}/variables.json", currentProject->path));
    const std::string log = capturedLog([] { delete ProjectLoading(160, 90); });
    addSaveCallback(saveVariablesCallback);
    const LogErrors errors = logErrors(log);
    EXPECT_EQ(errors.unexpected, "");
    EXPECT_EQ(errors.graphLoads, names.size()) << log;

    for (Project* project : projectList)
    {
        SCOPED_TRACE(project->name);
        for (const std::string& file : {project->GraphPath(), project->SequencerPath()})
        {
            EXPECT_TRUE(std::filesystem::is_regular_file(dataFullPathStr(file))) << file;
            EXPECT_FALSE(fileIsKept(dataFullPathStr(file))) << file << " could not be read";
        }
        EXPECT_FALSE(project->components.empty());

        // Every file carries the same global block, as the last one read wins, and the project's own range.
        const nlohmann::json timeline = nlohmann::json::parse(readTextFile(dataFullPathStr(project->SequencerPath())));
        const nlohmann::json first =
            nlohmann::json::parse(readTextFile(dataFullPathStr(projectList.front()->SequencerPath())));
        EXPECT_EQ(timeline["global"], first["global"]);
        const auto own = std::find_if(timeline["projects"].begin(), timeline["projects"].end(),
                                      [&](const nlohmann::json& row) { return row["name"] == project->name; });
        ASSERT_NE(own, timeline["projects"].end());
        const SequenceRow& row = Sequencer::GetSequenceItemForProject(sequenceGet(), project);
        ASSERT_EQ(row.ranges.size(), (*own)["ranges"].size());
        for (size_t i = 0; i < row.ranges.size(); ++i)
        {
            EXPECT_EQ(row.ranges[i].start, (*own)["ranges"][i]["frame_start"]);
            EXPECT_EQ(row.ranges[i].end, (*own)["ranges"][i]["frame_end"]);
            // The production ends well before the player's 295 seconds.
            EXPECT_LT(row.ranges[i].start, row.ranges[i].end);
            EXPECT_LE(row.ranges[i].end, 20000);
        }
    }

    // Closed without an edit, the editor writes back what it read: the exit saves, run into another asset folder.
    ScopedTempDir saved;
    dataSetBasePath((saved.path.string() + "/").c_str());
    std::vector<const Project*> projects(projectList.begin(), projectList.end());
    projects.push_back(globalProject);
    for (const Project* project : projects)
        std::filesystem::create_directories(saved.path / project->path);
    projectRunSaveCallbacks(projectList);
    for (const Project* project : projects)
    {
        SCOPED_TRACE(project->name);
        const auto bundled = projectFiles(std::filesystem::path(QV_ASSET_DIR) / project->path);
        const auto written = projectFiles(saved.path / project->path);
        for (const auto& [file, bytes] : bundled)
            EXPECT_TRUE(written.contains(file) && written.at(file) == bytes) << file << " is not saved as bundled";
        for (const auto& [file, bytes] : written)
            EXPECT_TRUE(bundled.contains(file)) << file << " is added";
    }
    dataSetBasePath(QV_ASSET_DIR);
}

INSTANTIATE_TEST_SUITE_P(Productions, ProductionLoading, testing::ValuesIn(kLoaded),
                         [](const testing::TestParamInfo<Production>& info)
                         {
                             const char* name = info.param.productionSwitch;
                             return std::string(name[0] == '-' ? name + 1 : name);
                         });

TEST(BundledProjects, EveryOneIsLoadedAndSavedAboveInAProductionOrAlone)
{
    std::set<std::string> loaded;
    for (const Production& production : kLoaded)
        for (const std::string& name : production.names())
            loaded.insert(name);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QV_ASSET_DIR) + "projects"))
        if (entry.is_directory() && entry.path().filename() != "global")
        {
            EXPECT_TRUE(loaded.contains(entry.path().filename().string())) << entry.path().filename();
        }
}

namespace
{
class BackupLoading : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        prepareBundledProjectLoading({160, 90});
    }
    void TearDown() override
    {
        releaseProjects();
        const char* const plain[] = {"quorvane"};
        cmdArgSet(1, const_cast<char**>(plain));
        GpuTest::TearDown();
    }
};
} // namespace

// Loaded with -load_backup from a backup without resources.json, the project's own resources.json is kept when it
// has one; when it has none either, the session's resources are saved into a new one.
TEST_F(BackupLoading, AFileTheBackupLacksIsKeptOnlyWhenTheProjectHasIt)
{
    const struct
    {
        const char* what;
        const char* own; // the project's resources.json; null: none
    } table[] = {
        {"the project has one", R"({"object_resources": [{"name": "mine", "path": "models/mine.lwo"}]})"},
        {"the project has none", nullptr},
    };
    const char* const args[] = {"quorvane", "-load_backup"};
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        const std::filesystem::path project = dir.path / "assets/projects/p";
        std::filesystem::create_directories(dir.path / "assets/projects/global");
        writeTextFile(project / "graph.json", R"({"components": []})");
        if (row.own)
            writeTextFile(project / "resources.json", row.own);
        writeTextFile(project / "backup_209912312358/graph.json", R"({"components": []})");
        writeTextFile(project / "backup_209912312358/sequencer.json", "{}");
        dataSetBasePath("assets/");
        cmdArgSet(2, const_cast<char**>(args));
        globalProject = projectCreate("global");
        Project* loaded = projectCreate("p");
        projectList.push_back(loaded);
        projectMakeCurrent(loaded);
        delete ProjectLoading(160, 90);

        registryAddObjectsToCurrent("added", {})->sourcePath = "models/added.lwo";
        SaveResources(loaded->ResourcesPath());
        const std::string saved = readTextFile(project / "resources.json");
        if (row.own)
        {
            EXPECT_EQ(saved, row.own);
        }
        else
        {
            EXPECT_NE(saved.find("models/added.lwo"), std::string::npos) << saved;
        }
        releaseProjects();
        dataSetBasePath(QV_ASSET_DIR);
    }
}
