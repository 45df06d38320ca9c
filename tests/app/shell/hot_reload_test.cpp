// The editor's hot reload of programs built from node texts: a custom texture generator's text includes a file of
// the asset folder, and the editor's loop follows every change of that file in each project holding a copy of the
// text, the changes that break it included.
#include "app/bundled_projects_setup.h"
#include "app/loaded_projects.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/project_loading.h"
#include "core/clock.h"
#include "engine/api/grd_compute.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_transfer.h"
#include "fx/texture/post_effect.h"
#include "fx/texture/texgen_custom.h"
#include "renderer/materials/material.h"
#include "test_support.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr RenderSize kSize = {32, 16};
const char* const kTint = "shaders/custom/tint.glsl";
const char* const kProgram = "#include <shaders/custom/tint.glsl>\n"
                             "layout(location = 0) out vec4 outColor;\n"
                             "void main() { outColor = vec4(tint(), 1.0); }\n";
// Both projects play the whole timeline, so that each frame draws both.
const char* const kTimeline = R"({"global": {"frame_current": 0, "frame_end": 1000, "loop_start": 0, "loop_end": 0},
 "projects": [
 {"name": "A", "ranges": [{"frame_start": 0, "frame_end": 999}]},
 {"name": "B", "ranges": [{"frame_start": 0, "frame_end": 999}]}]})";

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

std::string tint(const char* rgb) { return fmt::format("vec3 tint() {{ return vec3({0}); }}\n", rgb); }

// A project whose graph is the generator "Pattern", 4 x 4, drawing the text.
std::string graph()
{
    const json variables = {{"branch_name", "Pattern"},
                            {"variables",
                             {{{"name", "Width"}, {"type", 1}, {"value", {{"v", 4}}}},
                              {{"name", "Height"}, {"type", 1}, {"value", {{"v", 4}}}},
                              {{"name", "Program"}, {"type", 12}, {"value", {{"text", kProgram}}}}}}};
    return json{{"components",
                 {{{"type", "TextureGeneratorCustom"},
                   {"name", "Pattern"},
                   {"id", 1},
                   {"uuid", 301},
                   {"outputs", {{{"id", 2}}}},
                   {"variables", variables}}}}}
        .dump();
}

struct HotReload : GpuTest
{
    void SetUp() override
    {
        GpuTest::SetUp();
        fs::create_directories(assets);
        for (const char* folder : {"shaders", "internal"})
            fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder, fs::copy_options::recursive);
        writeTextFile(assets / kTint, tint("1.0, 1.0, 1.0"));
        for (const char* name : {"A", "B"})
        {
            writeTextFile(assets / "projects" / name / "graph.json", graph());
            writeTextFile(assets / "projects" / name / "sequencer.json", kTimeline);
        }
        prepareProjectLoadingIn(assets, kSize);
        for (const char* name : {"A", "B"})
            projectList.push_back(projectCreate(name));
        projectMakeCurrent(projectList.back());
        delete ProjectLoading(kSize.width, kSize.height);
        hotReloadEnabled = true;
        timePause();
        sequenceGet()->SetCurrentFrame(100);
    }
    void TearDown() override
    {
        releaseProjects();
        timeResume();
        GpuTest::TearDown();
    }

    // One pass of the editor's loop: the frame, the hot reload poll, the backups.
    static void frame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        onFrame();
        SubmitRootCommandBuffer();
    }
    // The first texel of the project's pattern, as bytes.
    static std::array<uint8_t, 4> colour(Project* project)
    {
        const auto* pattern = static_cast<texgencustomfx*>(project->components.front());
        std::vector<uint8_t> pixels(size_t(pattern->output.texture->width * pattern->output.texture->height * 4));
        EXPECT_TRUE(txtReadPixels(pattern->output.texture, pixels.data()));
        return {pixels[0], pixels[1], pixels[2], pixels[3]};
    }
    // The included file written anew, a later time stamp each time, as an editor's save gives it.
    void change(const std::string& text)
    {
        writeTextFile(assets / kTint, text);
        fs::last_write_time(assets / kTint, fs::last_write_time(assets / kTint) + std::chrono::seconds(++saves * 10));
    }
    // Runs the loop, polls apart as the editor's, until `done` or 600 passes; false when it never came.
    static bool runUntil(const std::function<bool()>& done)
    {
        for (int pass = 0; pass < 600; ++pass)
        {
            frame();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
        return false;
    }
    static bool both(const std::array<uint8_t, 4>& wanted)
    {
        return colour(projectList[0]) == wanted && colour(projectList[1]) == wanted;
    }

    ScopedTempDir dir;
    fs::path assets = dir.path / "assets";
    int saves = 0;
};

using Bytes = std::array<uint8_t, 4>;
} // namespace

// Three changes of the file: each reaches both copies. A change that breaks it is named under each node and project
// with the file's line, and both keep the picture they last made, as the line says; the file mended, they follow it
// again, which shows that they kept watching it.
TEST_F(HotReload, EveryChangeOfAFileANodesTextIncludesReachesEveryCopy)
{
    const std::string log = capturedLog(
        [&]
        {
            ASSERT_TRUE(runUntil([] { return both({255, 255, 255, 255}); })) << "the first build";
            change(tint("1.0, 0.0, 0.0"));
            ASSERT_TRUE(runUntil([] { return both({255, 0, 0, 255}); })) << "white to red";
            change(tint("0.0, 0.0, 1.0"));
            ASSERT_TRUE(runUntil([] { return both({0, 0, 255, 255}); })) << "red to blue";

            change("vec3 tint() { return vec3(oops); }\n");
            ASSERT_TRUE(runUntil(
                [] {
                    return !postProgramUsable(static_cast<texgencustomfx*>(projectList[1]->components[0])->userProgram);
                }))
                << "the broken file";
            for (int pass = 0; pass < 3; ++pass)
                frame();
            EXPECT_TRUE(both({0, 0, 255, 255})) << "the texture keeps the picture it last made";

            change(tint("0.0, 1.0, 0.0"));
            ASSERT_TRUE(runUntil([] { return both({0, 255, 0, 255}); })) << "mended, to green";
        });
    EXPECT_EQ(log.find("Failed to find a file"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to register"), std::string::npos) << log;
    for (const char* name : {"A", "B"})
    {
        const std::string failed =
            fmt::format("{0}/Pattern: did not rebuild after a file it includes changed (shaders/custom/tint.glsl:1: "
                        "error: 'oops' : undeclared identifier): nothing is drawn with it until its files build, its "
                        "texture keeps the picture it last made",
                        name);
        EXPECT_EQ(countOf(log, failed), 1u) << log;
        EXPECT_EQ(countOf(log, fmt::format("{0}/Pattern: compiled", name)), 1u) << log;
    }
}
