#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Layers of src/ from the lowest up: a top folder, or a subfolder of fx/. A layer may include its own rank and
// those below; the last fx/ folders share one rank and may use each other, so long as no cycle forms.
const std::map<std::string, int> kLayerRank = {
    {"platform", 0},       {"core", 1},         {"system", 2},       {"shaders", 3},       {"engine", 4},
    {"graph", 5},          {"scene", 6},        {"renderer", 7},     {"sequencer", 8},     {"fx/scene", 9},
    {"fx/instancing", 10}, {"fx/raytrace", 11}, {"fx/geometry", 11}, {"fx/particles", 11}, {"fx/texture", 11},
    {"editor", 12},        {"app", 13},
};

struct ScanResult
{
    size_t includesSeen = 0;
    // "file: included header" for upward includes and unranked folders, "cycle: a, b" for layers that reach
    // each other.
    std::vector<std::string> faults;
};

// The layer a path below src/ belongs to: its top folder, or its first two folders under fx/.
std::string layerOf(const fs::path& relative)
{
    auto part = relative.begin();
    const std::string top = part->string();
    if (top != "fx" || std::next(part) == relative.end() || std::next(part, 2) == relative.end())
        return top;
    return top + "/" + std::next(part)->string();
}

// Layers that reach one another through includes, each group once, in name order.
std::vector<std::string> cycles(const std::map<std::string, std::set<std::string>>& edges)
{
    std::map<std::string, std::set<std::string>> reach = edges;
    for (const auto& [via, unused] : edges)
    {
        const std::set<std::string> onward = reach[via];
        for (auto& [from, targets] : reach)
            if (targets.count(via))
                targets.insert(onward.begin(), onward.end());
    }
    const auto reaches = [&reach](const std::string& from, const std::string& to)
    {
        const auto targets = reach.find(from);
        return targets != reach.end() && targets->second.count(to) > 0;
    };
    std::vector<std::string> found;
    std::set<std::string> grouped;
    for (const auto& [from, targets] : reach)
    {
        if (!targets.count(from) || grouped.count(from))
            continue;
        std::string group;
        for (const std::string& other : targets)
            if (reaches(other, from))
            {
                grouped.insert(other);
                group += (group.empty() ? "" : ", ") + other;
            }
        found.push_back("cycle: " + group);
    }
    return found;
}

// Quoted includes name headers from the src/ root; only those that start at a line's beginning count, so
// shader texts held in string literals are left alone.
ScanResult scanSources(const fs::path& root)
{
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    ScanResult result;
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const fs::path relative = fs::relative(entry.path(), root);
        if (relative.begin() == std::prev(relative.end()))
            continue; // files directly in src/ belong to no layer
        const std::string ownLayer = layerOf(relative);
        const auto own = kLayerRank.find(ownLayer);
        if (own == kLayerRank.end())
        {
            result.faults.push_back(relative.string() + ": folder has no place in the layer order");
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
        {
            if (!std::regex_search(line, match, include))
                continue;
            const fs::path header = match[1].str();
            if (header.begin() == std::prev(header.end()))
                continue; // a header next to the includer
            const auto used = kLayerRank.find(layerOf(header));
            if (used == kLayerRank.end())
                continue;
            ++result.includesSeen;
            if (used->second > own->second)
                result.faults.push_back(relative.string() + ": " + header.string());
            if (used->first != ownLayer)
                edges[ownLayer].insert(used->first);
        }
    }
    for (std::string& cycle : cycles(edges))
        result.faults.push_back(std::move(cycle));
    return result;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
} // namespace

TEST(LayerOrder, NoFolderIncludesAHigherOne)
{
    const ScanResult result = scanSources(QV_SOURCE_DIR);
    EXPECT_GT(result.includesSeen, 500u) << "the scan found too few includes to mean anything";
    EXPECT_TRUE(result.faults.empty()) << joined(result.faults);
}

TEST(LayerOrder, ScanFlagsUpwardIncludesOnly)
{
    ScopedTempDir dir;
    const fs::path src = dir.path / "src";
    writeTextFile(src / "graph/a.cpp", R"--(#include "graph/a.h"
#include "core/log.h"
  #  include "renderer/effect_bindings.h"
// #include "fx/scene/light_node.h"
const char* shaderText = "\n#include \"editor/x.h\"\n";
)--");
    writeTextFile(src / "fx/scene/b.h", "#include \"sequencer/sequence.h\"\n#include \"c.h\"\n");
    writeTextFile(src / "editor/c.cpp", "#include \"fx/scene/b.h\"\n#include \"app/startup.h\"\n");
    writeTextFile(src / "tools/d.cpp", "#include \"core/log.h\"\n");
    writeTextFile(src / "main.cpp", "#include \"app/startup.h\"\n");

    ScanResult result = scanSources(src);
    std::sort(result.faults.begin(), result.faults.end());
    EXPECT_EQ(result.faults,
              (std::vector<std::string>{"editor/c.cpp: app/startup.h", "graph/a.cpp: renderer/effect_bindings.h",
                                        "tools/d.cpp: folder has no place in the layer order"}));
    EXPECT_EQ(result.includesSeen, 6u);
}

// The fx/ folders rank among themselves: an include from a lower one into a higher one is upward, and folders of
// one rank that include each other form a cycle, directly or through a third.
TEST(LayerOrder, ScanRanksFxFoldersAndFindsCycles)
{
    ScopedTempDir dir;
    const fs::path src = dir.path / "src";
    const std::pair<const char*, const char*> includes[] = {
        {"fx/scene/a.cpp", "fx/instancing/b.h"}, // upward, and a cycle with the next row
        {"fx/instancing/b.h", "fx/scene/c.h"},
        {"fx/instancing/b.h", "fx/texture/d.h"},  // upward, no cycle
        {"sequencer/e.cpp", "fx/scene/c.h"},      // upward
        {"fx/raytrace/f.cpp", "fx/geometry/g.h"}, // one rank: allowed, but the next two rows close a cycle
        {"fx/geometry/g.h", "fx/particles/h.h"},
        {"fx/particles/h.h", "fx/raytrace/i.h"},
        {"fx/texture/j.cpp", "fx/geometry/g.h"}, // one rank, no cycle
        {"fx/k.h", "core/log.h"},                // fx/ itself is no layer
    };
    std::map<std::string, std::string> texts;
    for (const auto& [file, header] : includes)
        texts[file] += std::string("#include \"") + header + "\"\n";
    for (const auto& [file, text] : texts)
        writeTextFile(src / file, text);

    ScanResult result = scanSources(src);
    std::sort(result.faults.begin(), result.faults.end());
    EXPECT_EQ(result.faults, (std::vector<std::string>{
                                 "cycle: fx/geometry, fx/particles, fx/raytrace",
                                 "cycle: fx/instancing, fx/scene",
                                 "fx/instancing/b.h: fx/texture/d.h",
                                 "fx/k.h: folder has no place in the layer order",
                                 "fx/scene/a.cpp: fx/instancing/b.h",
                                 "sequencer/e.cpp: fx/scene/c.h",
                             }));
}
