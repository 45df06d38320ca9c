#pragma once
// What the geometry node editor tests share: the project they edit and the gizmo check in the Renderer.
#include "editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

namespace geometry_e2e
{
using json = nlohmann::json;
namespace fs = std::filesystem;

// Where the node canvas draws its origin, below the tool bar's two lines in a node editor 900 wide.
constexpr int kOriginX = 8, kOriginY = 73;
constexpr int kViewX = 910, kViewY = 60, kViewW = 1000, kViewH = 470;

// The nodes the tests click, by name, and where they are put on the node canvas.
struct Placement
{
    const char* name;
    int x, y;
};

// The bundled "sculpt" without timeline keys (the camera and the plane stand still), the nodes a test clicks where a
// click on the node canvas selects them.
inline void writeProject(const fs::path& assets, std::initializer_list<Placement> placements)
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/sculpt";
    const fs::path project = assets / "projects/shaped";
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    size_t placed = 0;
    for (json& component : graph["components"])
        for (const Placement& placement : placements)
            if (component["name"] == placement.name)
            {
                component["visual"]["position"] = {{"x", placement.x}, {"y", placement.y}};
                ++placed;
            }
    ASSERT_EQ(placed, placements.size());
    writeTextFile(project / "graph.json", graph.dump(2));
    json timeline = json::parse(readTextFile(bundled / "sequencer.json"));
    timeline["components"] = json::array();
    timeline["projects"] = json::parse(R"([{"name": "shaped", "ranges": [{"frame_end": 1200, "frame_start": 0}]}])");
    writeTextFile(project / "sequencer.json", timeline.dump(2));
    for (const char* file : {"resources.json", "variables.json"})
        fs::copy_file(bundled / file, project / file);
    for (const char* folder : {"envmaps", "internal"})
        fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

inline std::vector<unsigned long> view(const std::string& display)
{
    return capture(display, kViewX, kViewY, kViewW, kViewH);
}

// The Renderer shows a gizmo's red and green axes where it showed `before` of them.
inline void expectGizmo(const std::string& display, std::pair<size_t, size_t> before, const char* of)
{
    const auto axes = waitForGizmoAxes(display, kViewX, kViewY, kViewW, kViewH, 30, before);
    EXPECT_GE(axes.first, before.first + 30) << "no red axis of the gizmo of " << of;
    EXPECT_GE(axes.second, before.second + 30) << "no green axis of the gizmo of " << of;
}
} // namespace geometry_e2e
