#include "editor/window_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(WindowLayout, TilesCoverTheWorkAreaWithoutOverlapAndNameEachWindowOnce)
{
    std::set<std::string> names;
    float covered = 0.0f;
    for (const WindowTile& a : uiWindowTiles())
    {
        SCOPED_TRACE(a.name);
        EXPECT_TRUE(names.insert(a.name).second) << "one tile per window";
        EXPECT_GE(a.left, 0.0f);
        EXPECT_GE(a.top, 0.0f);
        EXPECT_LE(a.right, 1.0f);
        EXPECT_LE(a.bottom, 1.0f);
        EXPECT_LT(a.left, a.right);
        EXPECT_LT(a.top, a.bottom);
        covered += (a.right - a.left) * (a.bottom - a.top);
        for (const WindowTile& b : uiWindowTiles())
            EXPECT_FALSE(&a != &b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                << b.name;
    }
    EXPECT_NEAR(covered, 1.0f, 1e-4f) << "the tiles fill the work area";
    for (const char* window :
         {"Renderer", "Deferred", "Event log", "Simple node editor", "Node Configuration Editor", "Graph Node Toolbox",
          "Snippet Manager", "GPUQueries", "Shader Editor", "Sequencer", "ResourcesPanel"})
        EXPECT_EQ(names.count(window), 1u) << window;
}
