// The bundled projects' graphs open in the node editor with every node in view of its neighbours: no node's
// rectangle covers another's.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct NodeRect
{
    std::string name;
    float x0, y0, x1, y1;
};

// A generous bound of the rectangle the editor draws for a node at zoom 1 in its default font (7-pixel glyphs,
// rows under 17 pixels, 8 pixels of padding, at least 120 pixels of content): the name and "[C][type]" title
// lines, one row per pin, and the 64-pixel preview of the nodes that show a texture.
NodeRect nodeRect(const nlohmann::json& node)
{
    const std::string type = node["type"];
    std::vector<std::string> texts = {node["name"], "[C][" + type + "]"};
    size_t rows = node.value("outputs", nlohmann::json::array()).size();
    for (const nlohmann::json& input : node.value("inputs", nlohmann::json::array()))
    {
        texts.push_back(input["name"]);
        ++rows;
    }
    size_t longest = 0;
    for (const std::string& text : texts)
        longest = std::max(longest, text.size());
    const float width = std::max(120.0f, 7.0f * float(longest)) + 16.0f;
    float height = 16.0f + 2 * 17.0f + 16.0f + 17.0f * float(rows);
    for (const char* previewed :
         {"TextureGenerator", "TexProcess", "ShadowmapCapture", "ResourcImageBuffer", "ResourceTexture"})
        if (type.starts_with(previewed))
            height += 68.0f;
    const float x = node["visual"]["position"]["x"], y = node["visual"]["position"]["y"];
    return {node["name"], x, y, x + width, y + height};
}

std::vector<std::filesystem::path> bundledGraphs()
{
    std::vector<std::filesystem::path> graphs;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QV_ASSET_DIR) + "projects"))
        if (std::filesystem::exists(entry.path() / "graph.json"))
            graphs.push_back(entry.path() / "graph.json");
    std::sort(graphs.begin(), graphs.end());
    return graphs;
}
} // namespace

TEST(SampleGraphs, NoNodeCoversAnother)
{
    const std::vector<std::filesystem::path> graphs = bundledGraphs();
    ASSERT_GE(graphs.size(), 30u);
    for (const std::filesystem::path& path : graphs)
    {
        SCOPED_TRACE(path.parent_path().filename().string());
        const nlohmann::json graph = nlohmann::json::parse(readTextFile(path));
        std::vector<NodeRect> rects;
        for (const nlohmann::json& node : graph["components"])
            rects.push_back(nodeRect(node));
        ASSERT_FALSE(rects.empty());
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j)
            {
                const NodeRect &a = rects[i], &b = rects[j];
                const bool apart = a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
                EXPECT_TRUE(apart) << a.name << " and " << b.name << " overlap";
            }
    }
}
