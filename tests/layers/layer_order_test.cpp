#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Folders of src/ from the lowest layer up; effect components, the timeline and the editor share one level.
const std::map<std::string, int> kLayerRank = {
    {"platform", 0}, {"core", 1},     {"system", 2}, {"shaders", 3},   {"engine", 4}, {"graph", 5},
    {"scene", 6},    {"renderer", 7}, {"fx", 8},     {"sequencer", 8}, {"editor", 8}, {"app", 9},
};

struct ScanResult
{
    size_t includesSeen = 0;
    std::vector<std::string> faults; // "file: included header" for upward includes and unranked folders
};

std::string topFolder(const fs::path& relative) { return relative.begin()->string(); }

// Quoted includes name headers from the src/ root; only those that start at a line's beginning count, so
// shader texts held in string literals are left alone.
ScanResult scanSources(const fs::path& root)
{
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    ScanResult result;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const fs::path relative = fs::relative(entry.path(), root);
        if (relative.begin() == std::prev(relative.end()))
            continue; // files directly in src/ belong to no layer
        const auto own = kLayerRank.find(topFolder(relative));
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
            const auto used = kLayerRank.find(topFolder(header));
            if (used == kLayerRank.end())
                continue;
            ++result.includesSeen;
            if (used->second > own->second)
                result.faults.push_back(relative.string() + ": " + header.string());
        }
    }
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
