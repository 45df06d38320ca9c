/*
 * Checks the block analysis on small compute shaders written as GLSL text. A row of the table
 * gives the body of main and, for the Params and Items blocks, byte offsets with whether they
 * should count as read. The body is joined to the shared declarations and compiled, then
 * blockReads runs once for each block and the listed bytes are compared.
 */
#include "app/block_reads.h"
#include "shaders/shader_compiler.h"

#include <gtest/gtest.h>

namespace
{
// Params: p_a at byte 0, p_b 16, p_c 20, p_d 24. Items: 32 bytes an item, x at 0, y 16, z 20.
constexpr const char* kDeclarations = "layout(local_size_x = 1) in;\n"
                                      "layout(std140) uniform Params { vec4 p_a; float p_b; float p_c; int p_d; };\n"
                                      "struct Item { vec4 x; float y; float z; };\n"
                                      "layout(std430) buffer Items { Item items[]; };\n"
                                      "layout(std430) buffer Sink { vec4 sink[]; };\n"
                                      "float pick(Item item) { return item.z; }\n";

// An empty list gives false for any byte, so a block the shader does not use passes as unread.
bool read(const std::vector<BlockRead>& reads, uint64_t byte)
{
    return std::any_of(reads.begin(), reads.end(), [&](const BlockRead& r) { return r.covers(byte); });
}

TEST(BlockReads, OnlyMembersWhoseValuesAreUsedCount)
{
    // Bytes left out of a row are not checked. For Items, 48 is y of item 1 (32 + 16) and 52 is
    // its z (32 + 20), so a dynamic index is tested on two items.
    const struct
    {
        const char* what;
        const char* body;
        std::vector<std::pair<uint64_t, bool>> params; // byte, read
        std::vector<std::pair<uint64_t, bool>> items;
    } table[] = {
        {"members used, the others not", "sink[0] = p_a * p_b;", {{0, true}, {16, true}, {20, false}, {24, false}}, {}},
        {"a member multiplied by one is not read", "sink[0] = p_a * 1.0;", {{0, true}, {16, false}}, {}},
        {"an item copied whole, one member used, at a dynamic index",
         "Item item = items[p_d]; sink[0] = vec4(item.y);",
         {{24, true}},
         {{16, true}, {48, true}, {20, false}, {52, false}, {0, false}}},
        {"an item handed to a function that reads one member",
         "sink[0] = vec4(pick(items[1]));",
         {},
         {{52, true}, {48, false}, {32, false}, {20, false}}},
        {"a copy partly overwritten before it is read",
         "Item item = items[0]; if (p_b > 0.0) item.y = 2.0; sink[0] = vec4(item.y);",
         {{16, true}},
         {{16, true}, {20, false}, {0, false}}},
        {"an item written out whole counts in full",
         "sink[0] = items[0].x + vec4(items[0].z);",
         {},
         {{0, true}, {12, true}, {20, true}, {16, false}}},
    };
    for (const auto& row : table)
    {
        const std::string text = std::string(kDeclarations) + "void main() { " + row.body + " }\n";
        const ShaderReflection compiled = shaderReflectText(row.what, text, ShaderStageCompute);
        // Ends the whole test at a body that does not compile, since an empty module would say
        // nothing about reads.
        ASSERT_FALSE(compiled.spirv.empty()) << row.what;
        const std::vector<BlockRead> params = blockReads(compiled.spirv, "Params");
        const std::vector<BlockRead> items = blockReads(compiled.spirv, "Items");
        for (const auto& [byte, expected] : row.params)
            EXPECT_EQ(read(params, byte), expected) << row.what << ": Params byte " << byte;
        for (const auto& [byte, expected] : row.items)
            EXPECT_EQ(read(items, byte), expected) << row.what << ": Items byte " << byte;
    }
}
} // namespace
