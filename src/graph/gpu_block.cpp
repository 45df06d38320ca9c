/*
 * Assembles the bytes of a shader block by member name, taking offsets, strides and scalar kinds
 * from a reflected layout. The float, int and matrix setters and the plain rows of fill resolve
 * names through find, while setElement and setBytes do their own lookup and checks. A rejected
 * write leaves the bytes alone and, when there is a layout, records the name in faultNames.
 * Successful writes mark the member's index in written, which unwritten reads to list what was
 * left out. The setters return the block so that calls can be chained.
 */
#include "graph/gpu_block.h"

#include "core/log.h"
#include "engine/api/resource_binding.h"
#include "graph/component_descriptor.h"
#include "shaders/shader_reflection.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace
{
// Once per block and member for the run. A block without a layout belongs to a program that did not build, which
// is reported where it fails: its members are not faults of their own.
void reportOnce(const char* label, int line, const BlockLayoutInfo* layout, const char* block, const char* member)
{
    if (!layout)
        return;
    static std::mutex lock;
    static std::set<std::string> reported;
    // The label is not part of the key, so a member already reported by one setter is not logged
    // again by another.
    const std::string key = std::string(block) + "." + member;
    std::lock_guard<std::mutex> guard(lock);
    if (reported.insert(key).second)
        LOG_WARN(label, line, "<%s> has no member <%s> of the written type; left zero", block, member);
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

// A null layout gives an empty block on which writes have no effect. The name is kept as a
// pointer, so its text must outlive the block.
GpuBlock::GpuBlock(const BlockLayoutInfo* layout, const char* name)
    : layout(layout), blockName(name), bytes(layout ? layout->size : 0), written(layout ? layout->members.size() : 0)
{
}

// Returns a copy of the member, narrowed to the requested component or element. Width counts
// scalar values; needsFloat insists on a float member, while without it a float member is accepted
// too.
std::optional<BlockMemberInfo> GpuBlock::find(const char* name, size_t width, bool needsFloat, bool colour)
{
    if (layout)
    {
        // "member[i]" is component i of a vector member, written as a scalar at its place, or element i of an
        // array.
        std::string_view wanted(name);
        // Only a single digit 0 to 3 is taken as an index: "tint[2]" becomes "tint" with component
        // 2, while "tint[12]" is looked up as it stands.
        int32_t component = -1;
        if (wanted.size() > 3 && wanted.back() == ']' && wanted[wanted.size() - 3] == '[' &&
            wanted[wanted.size() - 2] >= '0' && wanted[wanted.size() - 2] <= '3')
        {
            component = wanted[wanted.size() - 2] - '0';
            wanted.remove_suffix(3);
        }
        const auto found = layout->members.find(wanted);
        if (found != layout->members.end())
        {
            BlockMemberInfo m = found->second;
            // For a vec4 at offset 16, "[2]" gives one scalar at 16 + 4 * 2 = 24. For an array at
            // offset 32 with stride 16, "[3]" gives the element at 32 + 16 * 3 = 80.
            if (component >= 0 && m.columns == 1 && m.arraySize == 1 && uint32_t(component) < m.components)
            {
                m.offset += 4 * uint32_t(component);
                m.components = 1;
            }
            else if (component >= 0 && m.arraySize > 1 && uint32_t(component) < m.arraySize)
            {
                m.offset += m.arrayStride * uint32_t(component);
                m.arraySize = 1;
            }
            else if (component >= 0)
                m.arraySize = 0; // no such component
            // A matrix is written column by column (row by row when row-major) at the layout's stride; an array
            // whole only where its elements follow each other (vec4 elements).
            const size_t declared = size_t(m.components) * m.columns * m.arraySize;
            const bool single = m.columns == 1 && m.arraySize == 1;
            const bool whole = m.columns > 1 ? m.arraySize == 1 : m.arraySize == 1 || m.components == 4;
            // A colour brings four values yet may land in a three-component vector, where store
            // drops the fourth. Other writes must match the declared count exactly.
            const bool fits = colour ? single && (m.components == 3 || m.components == 4) : declared == width && whole;
            const bool kind = needsFloat ? m.scalar == BlockScalar::Float : m.scalar != BlockScalar::Other;
            // The last column counts without its padding: three columns of three floats at stride
            // 16 need 2 * 16 + 12 = 44 bytes.
            const size_t extent = m.columns > 1 ? (m.columns - 1) * size_t(m.matrixStride) + 4 * m.components
                                                : 4 * size_t(m.components) * m.arraySize;
            if (fits && kind && m.offset + extent <= bytes.size())
                return m;
        }
    }
    // Each failing lookup ends here, so faultNames can hold a name repeatedly even though the log
    // shows it once.
    faultNames.emplace_back(name);
    reportOnce("GpuBlock::find", __LINE__, layout, blockName, name);
    return std::nullopt;
}

void GpuBlock::store(const BlockMemberInfo& member, std::span<const float> values)
{
    // A matrix takes its values column by column (row by row when row-major), each at the layout's stride; the
    // components of a vector, and the elements of a vec4 array, follow each other.
    const size_t stride = member.columns > 1 ? member.matrixStride : 4 * member.components;
    const size_t count = size_t(member.components) * member.columns * member.arraySize;
    // The shorter of the two counts ends the loop, which is how a four-value colour fits a
    // three-component member.
    for (size_t i = 0; i < values.size() && i < count; ++i)
    {
        // With three components and a stride of 16, value 4 belongs to column 1, component 1, and
        // lands 16 + 4 = 20 bytes into the member.
        uint8_t* out = bytes.data() + member.offset + (i / member.components) * stride + 4 * (i % member.components);
        if (member.scalar == BlockScalar::Float)
            std::memcpy(out, &values[i], 4);
        else
        {
            const int32_t value = cvarTruncateToInt(values[i]);
            std::memcpy(out, &value, 4);
        }
    }
    // Writing a single component or element marks the whole member, so unwritten will not mention
    // the rest of it.
    written[member.index] = 1;
}

GpuBlock& GpuBlock::set(const char* name, std::span<const float> values)
{
    if (const auto m = find(name, values.size(), true))
        store(*m, values);
    return *this;
}

GpuBlock& GpuBlock::set(const char* name, const Matrix& value)
{
    const auto m = find(name, 16, true);
    if (!m)
        return *this;
    // Sixteen floats also match an array of four vec4, which has one column and is turned away
    // here. The stride must hold a full column of 16 bytes, and the bounds test counts the padding
    // of the last one.
    if (m->columns != 4 || m->matrixStride < 16 || m->offset + 4 * m->matrixStride > bytes.size())
    {
        faultNames.emplace_back(name);
        reportOnce("GpuBlock::set", __LINE__, layout, blockName, name);
        return *this;
    }
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
        {
            // The source is stored row after row. At stride 16, row 1, column 2 comes from m[6]
            // and goes to byte 16 + 8 = 24 when row-major, or 32 + 4 = 36 otherwise.
            const size_t at = m->rowMajor ? row * m->matrixStride + column * 4 : column * m->matrixStride + row * 4;
            std::memcpy(bytes.data() + m->offset + at, &value.m[4 * row + column], 4);
        }
    written[m->index] = 1;
    return *this;
}

GpuBlock& GpuBlock::set(const char* name, std::span<const int32_t> values)
{
    if (const auto m = find(name, values.size(), false))
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            uint8_t* out = bytes.data() + m->offset + 4 * i;
            // Float members are accepted too, so the integer is converted rather than having its
            // bits copied.
            if (m->scalar == BlockScalar::Float)
            {
                const float f = float(values[i]);
                std::memcpy(out, &f, 4);
            }
            else
                std::memcpy(out, &values[i], 4);
        }
        written[m->index] = 1;
    }
    return *this;
}

// The element must have been built from the very layout object this block keeps for the member, as
// the pointers are compared. With offset 16 and stride 32, element 2 starts at 16 + 2 * 32 = 80.
GpuBlock& GpuBlock::setElement(const char* name, uint32_t index, const GpuBlock& element)
{
    const BlockLayoutInfo* elementLayout = blockElementLayout(layout, name);
    if (elementLayout && element.layout == elementLayout)
    {
        // An element layout is kept only for a member of the block.
        const BlockMemberInfo& m = layout->members.find(name)->second;
        const size_t at = m.offset + size_t(index) * m.arrayStride;
        if (index < m.arraySize && at + element.size() <= bytes.size())
        {
            std::memcpy(bytes.data() + at, element.data(), element.size());
            // One element is enough to mark the whole array as written.
            written[m.index] = 1;
            return *this;
        }
    }
    faultNames.emplace_back(name);
    reportOnce("GpuBlock::setElement", __LINE__, layout, blockName, name);
    return *this;
}

// Copies raw bytes without conversion, so the size and the float or integer kind must equal the
// member's. An indexed name such as "tint[2]" gets no special treatment here, and without a layout
// the call returns before recording a fault.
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
    reportOnce("GpuBlock::setBytes", __LINE__, layout, blockName, name);
    return *this;
}

// Writes the component's declared rows that name this block. Rows with a special form other than
// truncation are passed to convert, which does its own writing; without a converter they count as
// faults.
GpuBlock& GpuBlock::fill(const EngineComponent& component, RowConverter convert)
{
    for (size_t i = 0; i < component.declaredRowCount; ++i)
    {
        const CvarDescriptor& declared = component.declaredRows[i];
        // A row aimed at this block as its second target is written as one that names it first.
        CvarDescriptor row = declared;
        if (row.gpuAlsoBlock && std::strcmp(blockName, row.gpuAlsoBlock) == 0)
        {
            row.gpuBlock = row.gpuAlsoBlock;
            row.gpuMember = row.gpuAlsoMember;
        }
        if (!row.gpuBlock || std::strcmp(blockName, row.gpuBlock) != 0)
            continue;
        const Cvar& cvar = componentCvar(component, declared);
        const bool truncated = row.gpuForm == kTruncatedForm;
        if (row.gpuForm && !truncated)
        {
            if (convert)
                convert(*this, component, row, cvar);
            else
            {
                faultNames.emplace_back(row.gpuMember);
                reportOnce("GpuBlock::fill", __LINE__, layout, blockName, row.gpuMember);
            }
            continue;
        }
        // Bools go through isOn to become exactly 1 or 0; other types use the stored numbers.
        const float values[4] = {row.type == CvarType::Bool ? (cvar.isOn() ? 1.0f : 0.0f) : cvar.value.x, cvar.value.y,
                                 cvar.value.z, cvar.value.w};
        const size_t width = rowWidth(row.type);
        // A truncated row may target an integer member although its cvar holds floats; store then
        // converts each value.
        const bool integral =
            row.type == CvarType::Int || row.type == CvarType::Enum || row.type == CvarType::Bool || truncated;
        // Row types that no member can take have width 0, which differs from a real member's
        // count, so they end as faults.
        if (const auto m = find(row.gpuMember, width, !integral, row.type == CvarType::Color))
            store(*m, std::span<const float>(values, width));
    }
    return *this;
}

std::vector<std::string> GpuBlock::unwritten() const
{
    // Names are placed by member index, so the result follows that order instead of the map's.
    // Slots of written members stay empty and are erased below.
    std::vector<std::string> names(written.size());
    if (layout)
        for (const auto& [name, member] : layout->members)
            if (!written[member.index])
                names[member.index] = name;
    std::erase_if(names, [](const std::string& name) { return name.empty(); });
    return names;
}

BufferRange bufferRangeOf(const GpuBlock& block) { return bufferRangeFromData(block.data(), uint32_t(block.size())); }
