// Every production switch loads its whole list of bundled projects, the way start-up does, without an error line.
#include "app/bundled_projects_setup.h"
#include "app/loaded_projects.h"
#include "app/log_errors.h"
#include "app/shell/component_types.h"
#include "app/shell/project_loading.h"
#include "app/startup.h"
#include "core/data_files.h"
#include "core/file_write.h"
#include "core/project.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/log_capture.h"
#include "gpu_test_device.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/graph_file.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "sequencer/sequence.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

namespace
{
struct Production
{
    const char* productionSwitch;
    size_t projects;
    friend void PrintTo(const Production& production, std::ostream* out) { *out << production.productionSwitch; }
};

class ProductionLoading : public GpuTest, public testing::WithParamInterface<Production>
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
        GpuTest::TearDown();
    }
};
} // namespace

TEST_P(ProductionLoading, LoadsEveryProjectOfItsListWithoutErrors)
{
    const std::vector<std::string> names = startupProductionProjects(GetParam().productionSwitch);
    ASSERT_EQ(names.size(), GetParam().projects);

    globalProject = projectCreate("global");
    for (const std::string& name : names)
    {
        ASSERT_TRUE(std::filesystem::is_directory(dataFullPathStr("projects/" + name))) << name;
        Project* project = projectCreate(name);
        projectList.push_back(project);
        projectMakeCurrent(project);
    }
    const std::string log = capturedLog([] { delete ProjectLoading(160, 90); });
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
}

INSTANTIATE_TEST_SUITE_P(Productions, ProductionLoading,
                         testing::Values(Production{"-ovelle", 5}, Production{"-corrandi", 9}, Production{"-tessil", 7},
                                         Production{"-mirrowen", 9}),
                         [](const testing::TestParamInfo<Production>& info)
                         { return std::string(info.param.productionSwitch + 1); });
