#pragma once
#include "core/math.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class EngineComponent;
struct Cvar;
struct CvarDescriptor;
struct BlockLayoutInfo;
struct BlockMemberInfo;

// A uniform or storage block packed by member name into the layout a compiled program declares, so that C++
// keeps no copy of the block's offsets. Values are converted to the member's declared type: floats stay floats,
// int and uint members take the value truncated toward zero, a vector takes as many components as it declares.
// "member[i]" names component i of a vector member, written as a scalar, or element i of an array; a matrix takes
// its values column by column (row by row where the member is row-major); a vec4 array takes all its elements; a
// field of a struct member is "outer.inner"; an element of an array of structs is packed as a block of its own
// (blockElementLayout) and placed with setElement. Names are those of the compiled program, where a member named after
// a GLSL built-in
// (`step`) comes out renamed: such names are best avoided. Unwritten bytes are zero. A name the layout lacks, a
// value whose width differs from the member's, or a float setting aimed at an integer member (unless its row says
// truncated()) writes nothing and is kept in faults() (logged once per block and member when the block has a layout).
// Every block packed this way is packed against the compiled shader by a test: a row of a layout test's table
// (tests/fx/scene/gpu_block_layout_test.cpp, tests/fx/texture/texture_block_layout_test.cpp and the families' own), or
// a family's own check of every member (the modifier nodes' parameter blocks).
class GpuBlock
{
    // Bytes kept inline up to N and on the heap beyond: packing a block every frame allocates nothing.
    template <size_t N> class SmallBytes
    {
      public:
        explicit SmallBytes(size_t count) : count(count)
        {
            if (count > N)
                heap.resize(count);
        }
        uint8_t* data() { return count > N ? heap.data() : local.data(); }
        const uint8_t* data() const { return count > N ? heap.data() : local.data(); }
        size_t size() const { return count; }
        uint8_t& operator[](size_t i) { return data()[i]; }
        uint8_t operator[](size_t i) const { return data()[i]; }

      private:
        std::array<uint8_t, N> local{};
        std::vector<uint8_t> heap;
        size_t count;
    };

  public:
    // Without a layout (the program that reads the block is not built) the block is empty and writes do nothing.
    // The name is kept as given: a text that outlives the block, such as a literal.
    GpuBlock(const BlockLayoutInfo* layout, const char* name);

    // Writes a row whose value has a form (CvarDescriptor::gpuForm) the family converts; `row` names the member of
    // this block (its second target's for an alsoFills row) and `cvar` holds the value.
    using RowConverter = void (*)(GpuBlock& block, const EngineComponent& component, const CvarDescriptor& row,
                                  const Cvar& cvar);
    // Every descriptor row of the component that fills a member of this block; rows with a form of the family go
    // through `convert` (without one they are faults), truncated rows are converted here.
    GpuBlock& fill(const EngineComponent& component, RowConverter convert = nullptr);
    GpuBlock& set(const char* member, std::span<const float> values);
    GpuBlock& set(const char* member, float value) { return set(member, std::span<const float>(&value, 1)); }
    GpuBlock& set(const char* member, vec3 value) { return set(member, std::span<const float>(&value.x, 3)); }
    GpuBlock& set(const char* member, vec4 value) { return set(member, std::span<const float>(&value.x, 4)); }
    // Stored exactly in int and uint members, converted in float ones.
    GpuBlock& set(const char* member, std::span<const int32_t> values);
    GpuBlock& set(const char* member, int32_t value) { return set(member, std::span<const int32_t>(&value, 1)); }
    // A 4x4 float matrix member, row-major or column-major as declared: `value` is row-major (m[3] is the x
    // translation), as C++ keeps matrices.
    GpuBlock& set(const char* member, const Matrix& value);
    // Element `index` of `member`, an array of structs, from `element` packed into this block's element layout
    // of that member; elements never placed stay zero.
    GpuBlock& setElement(const char* member, uint32_t index, const GpuBlock& element);
    // The member's declared bytes as they are (words of packed halves, ...): `bytes` must be its whole size
    // and `floats` its scalar kind.
    GpuBlock& setBytes(const char* member, const void* data, size_t bytes, bool floats);

    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    const char* name() const { return blockName; }
    const std::vector<std::string>& faults() const { return faultNames; }
    // The members no write reached, in declaration order; a vector counts as written once any component is.
    std::vector<std::string> unwritten() const;

  private:
    // The member (or its component) when it takes `width` values (3 or 4 for a colour) of the kind asked,
    // else none and a fault. Arrays are not written.
    std::optional<BlockMemberInfo> find(const char* member, size_t width, bool needsFloat, bool colour = false);
    void store(const BlockMemberInfo& member, std::span<const float> values);

    const BlockLayoutInfo* layout;
    const char* blockName;
    SmallBytes<512> bytes;
    SmallBytes<128> written; // per member, declaration order
    std::vector<std::string> faultNames;
};

struct BufferRange;
// The packed bytes, copied into the frame's uniform ring for binding.
BufferRange bufferRangeOf(const GpuBlock& block);
