#pragma once
#include "core/math.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class EngineComponent;
struct BlockLayoutInfo;
struct BlockMemberInfo;

// A uniform or storage block packed by member name into the layout a compiled program declares, so that C++
// keeps no copy of the block's offsets. Values are converted to the member's declared type: floats stay floats,
// int and uint members take the value truncated toward zero, a vector takes as many components as it declares.
// Unwritten bytes are zero. A name the layout lacks, a value whose width differs from the member's, or a float
// setting aimed at an integer member (unless its row says truncated()) writes nothing and is kept in faults()
// (logged once per block and member).
// Every block packed this way has a row in the layout test's table (tests/fx/scene/gpu_block_layout_test.cpp),
// which packs it against the compiled shader.
class GpuBlock
{
  public:
    // Without a layout (the program that reads the block is not built) the block is empty and writes do nothing.
    GpuBlock(const BlockLayoutInfo* layout, const char* name);

    // Every descriptor row of the component that fills a member of this block.
    GpuBlock& fill(const EngineComponent& component);
    GpuBlock& set(const char* member, std::span<const float> values);
    GpuBlock& set(const char* member, float value) { return set(member, std::span<const float>(&value, 1)); }
    GpuBlock& set(const char* member, vec3 value) { return set(member, std::span<const float>(&value.x, 3)); }
    GpuBlock& set(const char* member, vec4 value) { return set(member, std::span<const float>(&value.x, 4)); }
    // Stored exactly in int and uint members.
    GpuBlock& set(const char* member, int32_t value);
    // A 4x4 float matrix member, row-major or column-major as declared: `value` is row-major (m[3] is the x
    // translation), as C++ keeps matrices.
    GpuBlock& set(const char* member, const Matrix& value);

    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    const std::string& name() const { return blockName; }
    const std::vector<std::string>& faults() const { return faultNames; }
    // The members no write reached, in declaration order.
    std::vector<std::string> unwritten() const;

  private:
    // The member when it takes `width` values (3 or 4 for a colour) of the kind asked, else null and a fault.
    const BlockMemberInfo* find(const char* member, size_t width, bool needsFloat, bool colour = false);
    void store(const BlockMemberInfo& member, std::span<const float> values);

    const BlockLayoutInfo* layout;
    std::string blockName;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> written; // per member, declaration order
    std::vector<std::string> faultNames;
};
