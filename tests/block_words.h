#pragma once
#include "graph/gpu_block.h"
#include "shaders/shader_reflection.h"

#include <cstring>
#include <vector>

// The words a packed block holds for one member of its layout, as floats, ints or uints.
template <class T> std::vector<T> blockWords(const GpuBlock& block, const BlockLayoutInfo& layout, const char* member)
{
    const BlockMemberInfo& m = layout.members.at(member);
    std::vector<T> values(size_t(m.components) * m.columns);
    if (m.offset + values.size() * 4 <= block.size())
        std::memcpy(values.data(), block.data() + m.offset, values.size() * 4);
    return values;
}
