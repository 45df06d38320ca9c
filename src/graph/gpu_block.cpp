#include "graph/gpu_block.h"

#include "core/log.h"
#include "graph/component_descriptor.h"
#include "shaders/shader_reflection.h"

#include <cstring>
#include <mutex>
#include <set>

namespace
{
void reportOnce(const std::string& block, const char* member)
{
    static std::mutex lock;
    static std::set<std::string> reported;
    const std::string key = block + "." + member;
    std::lock_guard<std::mutex> guard(lock);
    if (reported.insert(key).second)
        logPrintf("GpuBlock: <%s> has no member <%s> of the written type; left zero\n", block.c_str(), member);
}

// How many values a row gives; 0 for rows no block member can take.
size_t rowWidth(CvarType type)
{
    switch (type)
    {
    case CvarType::Float:
    case CvarType::Int:
    case CvarType::Enum:
    case CvarType::Bool:
        return 1;
    case CvarType::Vec2:
        return 2;
    case CvarType::Vec3:
        return 3;
    case CvarType::Color:
        return 4;
    default:
        return 0;
    }
}
} // namespace

GpuBlock::GpuBlock(const BlockLayoutInfo* layout, const char* name)
    : layout(layout), blockName(name), bytes(layout ? layout->size : 0), written(layout ? layout->members.size() : 0)
{
}

const BlockMemberInfo* GpuBlock::find(const char* name, size_t width, bool needsFloat, bool colour)
{
    if (!layout)
        return nullptr;
    const auto found = layout->members.find(name);
    if (found != layout->members.end())
    {
        const BlockMemberInfo& m = found->second;
        const size_t declared = size_t(m.components) * m.columns * m.arraySize;
        const bool fits =
            colour ? m.columns == 1 && m.arraySize == 1 && (m.components == 3 || m.components == 4) : declared == width;
        const bool kind = needsFloat ? m.scalar == BlockScalar::Float : m.scalar != BlockScalar::Other;
        if (fits && kind && m.offset + declared * 4 <= bytes.size())
            return &m;
    }
    faultNames.emplace_back(name);
    reportOnce(blockName, name);
    return nullptr;
}

void GpuBlock::store(const BlockMemberInfo& member, std::span<const float> values)
{
    // Matrices and arrays of scalars or vectors are tightly packed only where the layout says so; every value
    // here is a scalar or one vector, whose components follow each other.
    uint8_t* out = bytes.data() + member.offset;
    for (size_t i = 0; i < values.size() && i < member.components; ++i)
    {
        if (member.scalar == BlockScalar::Float)
            std::memcpy(out + 4 * i, &values[i], 4);
        else
        {
            const int32_t value = cvarTruncateToInt(values[i]);
            std::memcpy(out + 4 * i, &value, 4);
        }
    }
    written[member.index] = 1;
}

GpuBlock& GpuBlock::set(const char* name, std::span<const float> values)
{
    if (const BlockMemberInfo* m = find(name, values.size(), true))
        store(*m, values);
    return *this;
}

GpuBlock& GpuBlock::set(const char* name, int32_t value)
{
    if (const BlockMemberInfo* m = find(name, 1, false))
    {
        if (m->scalar == BlockScalar::Float)
        {
            const float f = float(value);
            std::memcpy(bytes.data() + m->offset, &f, 4);
        }
        else
            std::memcpy(bytes.data() + m->offset, &value, 4);
        written[m->index] = 1;
    }
    return *this;
}

GpuBlock& GpuBlock::set(const char* name, const Matrix& value)
{
    const BlockMemberInfo* m = find(name, 16, true);
    if (!m)
        return *this;
    if (m->columns != 4 || m->matrixStride < 16 || m->offset + 4 * m->matrixStride > bytes.size())
    {
        faultNames.emplace_back(name);
        reportOnce(blockName, name);
        return *this;
    }
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
        {
            const size_t at = m->rowMajor ? row * m->matrixStride + column * 4 : column * m->matrixStride + row * 4;
            std::memcpy(bytes.data() + m->offset + at, &value.m[4 * row + column], 4);
        }
    written[m->index] = 1;
    return *this;
}

GpuBlock& GpuBlock::fill(const EngineComponent& component)
{
    for (size_t i = 0; i < component.declaredRowCount; ++i)
    {
        const CvarDescriptor& row = component.declaredRows[i];
        if (!row.gpuBlock || blockName != row.gpuBlock)
            continue;
        const Cvar& cvar = componentCvar(component, row);
        const float values[4] = {row.type == CvarType::Bool ? (cvar.isOn() ? 1.0f : 0.0f) : cvar.value.x, cvar.value.y,
                                 cvar.value.z, cvar.value.w};
        const size_t width = rowWidth(row.type);
        const bool integral =
            row.type == CvarType::Int || row.type == CvarType::Enum || row.type == CvarType::Bool || row.gpuTruncates;
        if (const BlockMemberInfo* m = find(row.gpuMember, width, !integral, row.type == CvarType::Color))
            store(*m, std::span<const float>(values, width));
    }
    return *this;
}

std::vector<std::string> GpuBlock::unwritten() const
{
    std::vector<std::string> names(written.size());
    if (layout)
        for (const auto& [name, member] : layout->members)
            if (!written[member.index])
                names[member.index] = name;
    std::erase_if(names, [](const std::string& name) { return name.empty(); });
    return names;
}
