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
        // Matrices and arrays are written whole only where their values follow each other: rows (or elements) of
        // four, a matrix stored row by row as C++ keeps it.
        const bool single = m.columns == 1 && m.arraySize == 1;
        const bool tight = single || (m.components == 4 && (m.columns == 1 || m.rowMajor));
        const bool fits = colour ? single && (m.components == 3 || m.components == 4) : declared == width && tight;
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
    uint8_t* out = bytes.data() + member.offset;
    const size_t count = size_t(member.components) * member.columns * member.arraySize;
    for (size_t i = 0; i < values.size() && i < count; ++i)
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

GpuBlock& GpuBlock::setBytes(const char* name, const void* data, size_t size, bool floats)
{
    if (!layout)
        return *this;
    const auto found = layout->members.find(name);
    const BlockMemberInfo* m = found == layout->members.end() ? nullptr : &found->second;
    // C++ keeps matrices row by row.
    if (m && m->size == size && (m->scalar == BlockScalar::Float) == floats && m->scalar != BlockScalar::Other &&
        (m->columns == 1 || m->rowMajor) && m->offset + size <= bytes.size())
    {
        std::memcpy(bytes.data() + m->offset, data, size);
        written[m->index] = 1;
        return *this;
    }
    faultNames.emplace_back(name);
    reportOnce(blockName, name);
    return *this;
}

GpuBlock& GpuBlock::fill(const EngineComponent& component, RowConverter convert)
{
    for (size_t i = 0; i < component.declaredRowCount; ++i)
    {
        const CvarDescriptor& row = component.declaredRows[i];
        if (!row.gpuBlock || blockName != row.gpuBlock)
            continue;
        const Cvar& cvar = componentCvar(component, row);
        if (row.gpuForm)
        {
            if (convert)
                convert(*this, component, row, cvar);
            else
            {
                faultNames.emplace_back(row.gpuMember);
                reportOnce(blockName, row.gpuMember);
            }
            continue;
        }
        const float values[4] = {row.type == CvarType::Bool ? (cvar.isOn() ? 1.0f : 0.0f) : cvar.value.x, cvar.value.y,
                                 cvar.value.z, cvar.value.w};
        const size_t width = rowWidth(row.type);
        const bool integral = row.type == CvarType::Int || row.type == CvarType::Enum || row.type == CvarType::Bool;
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
