#pragma once
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
#include "shaders/shader_reflection.h"
#include "stage_layouts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

class EngineComponent;

inline std::string joinedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// A reserved word or padding of a block, which nothing needs to write.
inline bool reservedMember(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower(c)); });
    return name.find("reserved") != std::string::npos || name.find("_pad") != std::string::npos;
}

// What packing a block into the layout its shader declares left wrong: the writes that found no fitting member,
// and the members nothing wrote, apart from reserved words and the padding of blocks whose text users keep in
// their own shaders.
struct PackOutcome
{
    std::string faults;
    std::string unwritten;
};
inline PackOutcome packOutcome(const GpuBlock& block)
{
    std::vector<std::string> unwritten = block.unwritten();
    std::erase_if(unwritten, reservedMember);
    return {joinedNames(block.faults()), joinedNames(unwritten)};
}

// A block the C++ side packs: the stage that reads it (a file, or a text the program is built from), the
// component type whose rows fill it and the packing a frame does, into a layout.
struct PackedBlock
{
    const char* file;
    int32_t stage;
    const char* block;
    const char* type;
    std::function<GpuBlock(const BlockLayoutInfo*, EngineComponent*)> pack;
    ShaderDefines defines = {};
    const char* text = nullptr; // then `file` only names the stage
};

// Every member the rows and the code write exists in the shader's block with the written shape, and every member
// but the reserved ones is written: a field renamed, retyped or added on either side fails.
inline void expectEveryBlockMatches(StageLayouts& stages, std::span<const PackedBlock> blocks,
                                    const std::function<EngineComponent*(const char* type)>& make)
{
    for (const PackedBlock& c : blocks)
    {
        SCOPED_TRACE(c.file);
        const BlockLayoutInfo* declared = c.text ? stages.text(c.file, c.text, c.stage, c.block, c.defines)
                                                 : stages.file(c.file, c.stage, c.block, c.defines);
        ASSERT_NE(declared, nullptr) << "the stage does not build or lacks " << c.block;
        const PackOutcome outcome = packOutcome(c.pack(declared, make(c.type)));
        EXPECT_EQ(outcome.faults, "");
        EXPECT_EQ(outcome.unwritten, "");
    }
}

// The blocks that the rows of the registered types `picked` selects fill, as "type block" entries; rows that fill
// one element of a block's array of records name the element.
inline std::set<std::string> blocksFilledBy(const std::function<bool(const ComponentTypeInfo&)>& picked)
{
    std::set<std::string> filled;
    for (const ComponentTypeInfo& row : ComponentRegistry)
        if (row.descriptor && picked(row))
            for (const CvarDescriptor& cvar : row.descriptor->cvars)
                for (const char* block : {cvar.gpuBlock, cvar.gpuAlsoBlock})
                    if (block)
                        filled.insert(std::string(row.typeName) + " " + block);
    return filled;
}

// The "type block" entries a table checks.
inline std::set<std::string> blocksChecked(std::span<const PackedBlock> blocks)
{
    std::set<std::string> checked;
    for (const PackedBlock& c : blocks)
        checked.insert(std::string(c.type) + " " + c.block);
    return checked;
}

// Every block that rows of the picked types fill is among the checked entries.
inline void expectEveryFilledBlockChecked(const std::function<bool(const ComponentTypeInfo&)>& picked,
                                          const std::set<std::string>& checked)
{
    std::set<std::string> unchecked = blocksFilledBy(picked);
    ASSERT_FALSE(unchecked.empty());
    for (const std::string& entry : checked)
        unchecked.erase(entry);
    EXPECT_EQ(joinedNames({unchecked.begin(), unchecked.end()}), "");
}

// Every block that rows of a type of the kind fill is among the checked blocks of that type.
inline void expectEveryFilledBlockChecked(ComponentKind kind, std::span<const PackedBlock> blocks)
{
    expectEveryFilledBlockChecked([kind](const ComponentTypeInfo& row) { return row.kind == kind; },
                                  blocksChecked(blocks));
}

// The words of a member as packed, `count` of them from its offset.
template <class T>
std::vector<T> memberWords(const GpuBlock& block, const BlockLayoutInfo* layout, const char* member, size_t count = 1)
{
    std::vector<T> out(count);
    const auto found = layout->members.find(member);
    if (found == layout->members.end() || found->second.offset + 4 * count > block.size())
    {
        ADD_FAILURE() << "no member " << member;
        return out;
    }
    std::memcpy(out.data(), block.data() + found->second.offset, 4 * count);
    return out;
}

// Blocks packed without components, into the layouts the repository's shaders declare.
struct BlockLayoutTest : testing::Test
{
    const BlockLayoutInfo* layout(const char* file, int32_t stage, const char* block, const ShaderDefines& defines = {})
    {
        const BlockLayoutInfo* found = stages.file(file, stage, block, defines);
        EXPECT_NE(found, nullptr) << file;
        return found;
    }

    ScopedTempDir dir;
    StageLayouts stages{dir.path / "tmp", QV_ASSETS_DIR};
};
