/*
 * Works out which bytes of one named uniform or storage block a SPIR-V module uses, by following
 * loaded values to the instructions that consume them. blockReads simplifies the module, looks the
 * block up by reflection and hands its variable to an Analysis built on the same words. The
 * constructor gathers types, constants, layout decorations and operand ids; reads then walks the
 * function bodies repeatedly, noting which places of the block an id stands for and marking a
 * place once something uses it. The marked ranges come back as BlockRead entries, which covers
 * compares with a byte offset.
 */
#include "block_reads.h"

#include <spirv-tools/libspirv.h>
#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace
{
// Where a pointer points or a value was loaded from: bytes of the block, of a type.
struct Origin
{
    uint64_t base = 0;
    // Stride and count of each dynamic index stepped through, outer aggregate first; base takes
    // those indices as 0.
    std::vector<std::pair<uint64_t, uint64_t>> repeats;
    // Id of the block's own type at this place. Copies keep it, so offsets follow the block's
    // layout even when the value sits in a variable of another type.
    uint32_t type = 0;
    uint32_t matrixStride = 0; // of a matrix or of the matrices of an array, from the member that holds them
    bool rowMajor = false;
    bool whole = false; // a part the analysis does not follow (a row of a row-major matrix): all of it counts

    bool operator==(const Origin&) const = default;
};

struct Type
{
    uint32_t op = 0;
    uint32_t inner = 0; // component, column, element or pointee type
    uint32_t count = 0; // width in bits of a scalar, components, columns, or the constant holding an array's length
    std::vector<uint32_t> members;
};

// Serves one block variable: marked is not emptied between calls of reads, so a second call on the
// same object would return the first variable's reads as well.
class Analysis
{
  public:
    explicit Analysis(const std::vector<uint32_t>& words) : words(words)
    {
        // The grammar tells which operands name ids; the others are literals that may equal an id by chance.
        spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
        auto parsed = [](void* self, const spv_parsed_instruction_t* instruction)
        {
            auto& analysis = *static_cast<Analysis*>(self);
            std::vector<uint32_t> ids;
            for (uint16_t o = 0; o < instruction->num_operands; ++o)
            {
                const spv_parsed_operand_t& operand = instruction->operands[o];
                // Scope and memory-semantics operands are ids too, under kinds of their own. The
                // result id and result type have other kinds and stay out, so visit sees what an
                // instruction consumes and not what it defines.
                if (operand.type == SPV_OPERAND_TYPE_ID || operand.type == SPV_OPERAND_TYPE_SCOPE_ID ||
                    operand.type == SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID)
                    ids.push_back(instruction->words[operand.offset]);
            }
            // The key is the instruction's offset in words, the same number as `at` in visit. This
            // works because the parser's pointer leads into the buffer it was given.
            analysis.idOperands[size_t(instruction->words - analysis.words.data())] = std::move(ids);
            return SPV_SUCCESS;
        };
        parsedWell = spvBinaryParse(context, this, words.data(), words.size(), nullptr, parsed, nullptr) == SPV_SUCCESS;
        spvContextDestroy(context);
        // The module header takes five words. An instruction's first word holds its length in the
        // upper 16 bits; a length of 0 would not advance, so the walk stops there. Function bodies
        // are included, since declare needs their variables.
        for (size_t at = 5; at < words.size() && (words[at] >> 16) > 0; at += words[at] >> 16)
            declare(at);
    }

    // To be checked before calling reads: after a failed parse idOperands may lack entries, and
    // uses would go unnoticed.
    bool parsedWell = false;

    std::vector<BlockRead> reads(uint32_t variable)
    {
        const auto pointer = types.find(typeOf[variable]);
        if (pointer == types.end())
            return {};
        Origin whole;
        whole.type = pointer->second.inner;
        pointers[variable] = {whole};
        // Phis may name values defined later: go round until nothing new is learnt.
        for (size_t known = 0, pass = 0; pass < 8; ++pass)
        {
            for (size_t at = bodyStart; at < words.size() && (words[at] >> 16) > 0; at += words[at] >> 16)
                visit(at);
            // Origins are added and not removed, so an equal total means the pass learnt nothing:
            // it already worked with the full sets, and its marks are complete. The block variable
            // alone makes the first total at least 1, so a second pass follows.
            size_t now = 0;
            for (const auto* map : {&pointers, &values})
                for (const auto& [id, origins] : *map)
                    now += origins.size();
            if (now == known)
                break;
            known = now;
        }
        return {marked.begin(), marked.end()};
    }

  private:
    void declare(size_t at)
    {
        const uint32_t op = words[at] & 0xffff;
        const uint32_t* w = &words[at];
        const uint32_t length = words[at] >> 16;
        switch (op)
        {
        case spv::OpTypeBool:
            types[w[1]] = {op, 0, 32, {}};
            break;
        case spv::OpTypeInt:
        case spv::OpTypeFloat:
            types[w[1]] = {op, 0, w[2], {}};
            break;
        case spv::OpTypeVector:
        case spv::OpTypeMatrix:
        case spv::OpTypeArray:
            // For an array, w[3] is the id of the length constant and not the length; sizeOf and
            // step look it up in constants.
            types[w[1]] = {op, w[2], w[3], {}};
            break;
        case spv::OpTypeRuntimeArray:
            types[w[1]] = {op, w[2], 0, {}};
            break;
        case spv::OpTypeStruct:
            types[w[1]] = {op, 0, 0, std::vector<uint32_t>(w + 2, w + length)};
            break;
        case spv::OpTypePointer:
            types[w[1]] = {op, w[3], 0, {}};
            break;
        case spv::OpConstant:
            constants[w[2]] = w[3];
            break;
        case spv::OpDecorate:
            if (w[2] == spv::DecorationArrayStride)
                arrayStride[w[1]] = w[3];
            break;
        case spv::OpMemberDecorate:
            if (w[3] == spv::DecorationOffset)
                offsets[{w[1], w[2]}] = w[4];
            else if (w[3] == spv::DecorationMatrixStride)
                matrixStrides[{w[1], w[2]}] = w[4];
            else if (w[3] == spv::DecorationRowMajor)
                rowMajors.insert({w[1], w[2]});
            break;
        case spv::OpFunction:
            bodyStart = std::min(bodyStart, at);
            break;
        default:
            break;
        }
        if (op == spv::OpVariable)
        {
            typeOf[w[2]] = w[1];
            if (w[3] == spv::StorageClassFunction || w[3] == spv::StorageClassPrivate)
                locals.insert(w[2]);
        }
    }

    // Bytes a type spans in the block, without padding after the last struct member: a vec4 at 0
    // and floats at 16 and 20 give 24, even where the array stride is 32. An unknown type gives 0.
    // The origin supplies matrix stride and orientation, which belong to the struct member and not
    // to the matrix type.
    uint64_t sizeOf(const Origin& origin, uint32_t typeId) const
    {
        const auto found = types.find(typeId);
        if (found == types.end())
            return 0;
        const Type& type = found->second;
        switch (type.op)
        {
        case spv::OpTypeBool:
        case spv::OpTypeInt:
        case spv::OpTypeFloat:
            return type.count / 8;
        case spv::OpTypeVector:
            return type.count * sizeOf(origin, type.inner);
        case spv::OpTypeMatrix:
        {
            // The last row or column adds just its components. For 4 columns of 3 floats and a
            // stride of 16, row-major gives 2 * 16 + 4 * 4 = 48 and column-major 3 * 16 + 3 * 4 =
            // 60.
            const Type& column = types.at(type.inner);
            const uint64_t component = sizeOf(origin, column.inner);
            if (origin.rowMajor)
                return (column.count - 1) * uint64_t(origin.matrixStride) + type.count * component;
            return (type.count - 1) * uint64_t(origin.matrixStride) + column.count * component;
        }
        case spv::OpTypeArray:
        {
            const auto length = constants.find(type.count);
            const uint64_t count = length != constants.end() ? length->second : 1;
            return count * strideOf(origin, typeId);
        }
        case spv::OpTypeRuntimeArray:
            // The size of one element; mark adds the repeat that spreads it over the array.
            return strideOf(origin, typeId);
        case spv::OpTypeStruct:
        {
            uint64_t end = 0;
            for (uint32_t m = 0; m < type.members.size(); ++m)
                end = std::max(end, member(origin, typeId, m).base - origin.base +
                                        sizeOf(member(origin, typeId, m), type.members[m]));
            return end;
        }
        default:
            return 0;
        }
    }

    uint64_t strideOf(const Origin& origin, uint32_t arrayType) const
    {
        const auto stride = arrayStride.find(arrayType);
        return stride != arrayStride.end() ? stride->second : sizeOf(origin, types.at(arrayType).inner);
    }

    // Replaces the matrix layout instead of inheriting it, because stride and orientation are
    // decorations of this member and those of an outer one do not apply.
    Origin member(const Origin& origin, uint32_t structType, uint32_t index) const
    {
        Origin out = origin;
        const auto offset = offsets.find({structType, index});
        out.base += offset != offsets.end() ? offset->second : 0;
        out.type = types.at(structType).members.at(index);
        const auto stride = matrixStrides.find({structType, index});
        out.matrixStride = stride != matrixStrides.end() ? stride->second : 0;
        out.rowMajor = rowMajors.contains({structType, index});
        return out;
    }

    // One step into an aggregate: by a constant, or by a dynamic index (nullopt) over all elements.
    Origin step(const Origin& origin, std::optional<uint32_t> index) const
    {
        if (origin.whole)
            return origin;
        const Type& type = types.at(origin.type);
        Origin out = origin;
        uint64_t stride = 0, count = 0;
        switch (type.op)
        {
        case spv::OpTypeStruct:
            return index ? member(origin, origin.type, *index)
                         : Origin{origin.base, origin.repeats, origin.type, 0, false, true};
        case spv::OpTypeArray:
        case spv::OpTypeRuntimeArray:
        {
            stride = strideOf(origin, origin.type);
            const auto length = constants.find(type.count);
            count = type.op == spv::OpTypeRuntimeArray ? UINT64_MAX : length != constants.end() ? length->second : 1;
            break;
        }
        case spv::OpTypeMatrix:
            // A column of a row-major matrix has its components a stride apart, which one range
            // cannot express. Type and stride are kept so that sizeOf still spans the matrix.
            if (origin.rowMajor)
                return Origin{origin.base, origin.repeats, origin.type, origin.matrixStride, true, true};
            stride = origin.matrixStride;
            count = type.count;
            break;
        case spv::OpTypeVector:
            stride = sizeOf(origin, type.inner);
            count = type.count;
            break;
        default:
            return Origin{origin.base, origin.repeats, origin.type, origin.matrixStride, origin.rowMajor, true};
        }
        out.type = type.inner;
        // A column or a component contains no matrix, while the elements of an array may be
        // matrices and still need the layout.
        if (type.op != spv::OpTypeArray && type.op != spv::OpTypeRuntimeArray)
            out.matrixStride = 0, out.rowMajor = false;
        // With 32-byte items, items[1].z gets base 1 * 32 here and 52 after the member step adds
        // 20; items[i].z ends with base 20 and the repeat {32, UINT64_MAX}.
        if (index)
            out.base += *index * stride;
        else
            out.repeats.push_back({stride, count});
        return out;
    }

    void mark(const Origin& origin)
    {
        BlockRead read{origin.base, sizeOf(origin, origin.type), origin.repeats};
        const Type& type = types.at(origin.type);
        // A runtime array read whole: every element.
        if (!origin.whole && type.op == spv::OpTypeRuntimeArray)
            read.repeats.push_back({strideOf(origin, origin.type), UINT64_MAX});
        marked.insert(read);
    }

    void markId(uint32_t id)
    {
        for (auto* map : {&pointers, &values})
            if (const auto found = map->find(id); found != map->end())
                for (const Origin& origin : std::vector<Origin>(found->second))
                    mark(origin);
    }

    static void add(std::vector<Origin>& to, const Origin& origin)
    {
        if (std::find(to.begin(), to.end(), origin) == to.end())
            to.push_back(origin);
    }

    void copy(uint32_t from, uint32_t to)
    {
        for (auto* map : {&pointers, &values})
            if (const auto found = map->find(from); found != map->end())
                for (const Origin& origin : std::vector<Origin>(found->second))
                    add((*map)[to], origin);
    }

    // Either passes origins on to the result id or marks operands as read. Ids that do not stem
    // from the block have no origins, so marking or copying them does nothing.
    void visit(size_t at)
    {
        const uint32_t op = words[at] & 0xffff;
        const uint32_t length = words[at] >> 16;
        const uint32_t* w = &words[at];
        switch (op)
        {
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
            // Runs even when the base pointer is not tracked: in items[p_d], p_d is a read of its
            // own block while the chain leads into another.
            for (uint32_t i = 4; i < length; ++i)
                markId(w[i]); // an index read from the block is used
            if (const auto found = pointers.find(w[3]); found != pointers.end())
                for (Origin origin : std::vector<Origin>(found->second))
                {
                    for (uint32_t i = 4; i < length; ++i)
                    {
                        const auto constant = constants.find(w[i]);
                        origin =
                            step(origin, constant != constants.end() ? std::optional(constant->second) : std::nullopt);
                    }
                    add(pointers[w[2]], origin);
                }
            return;
        case spv::OpLoad:
            if (const auto found = pointers.find(w[3]); found != pointers.end())
                for (const Origin& origin : std::vector<Origin>(found->second))
                    add(values[w[2]], origin);
            return;
        case spv::OpCompositeExtract:
            if (const auto found = values.find(w[3]); found != values.end())
                for (Origin origin : std::vector<Origin>(found->second))
                {
                    // These indices are literals and not ids, so they go to step without a lookup
                    // in constants.
                    for (uint32_t i = 4; i < length; ++i)
                        origin = step(origin, w[i]);
                    add(values[w[2]], origin);
                }
            return;
        case spv::OpCopyObject:
        case spv::OpCopyLogical:
            copy(w[3], w[2]);
            return;
        case spv::OpPhi:
            // Operands come in pairs, a value and the label of the block it arrives from; the step
            // of 2 skips the labels.
            for (uint32_t i = 3; i < length; i += 2)
                copy(w[i], w[2]);
            return;
        case spv::OpSelect:
            // The condition is consumed here, but either of the other two may become the result,
            // so the result inherits the origins of both.
            markId(w[3]);
            copy(w[4], w[2]);
            copy(w[5], w[2]);
            return;
        case spv::OpVectorShuffle:
        {
            // Only the components picked are read.
            const uint32_t firstCount = [&]
            {
                const auto found = values.find(w[3]);
                if (found == values.end() || found->second.empty())
                    return UINT32_MAX;
                const Type& type = types.at(found->second.front().type);
                return type.op == spv::OpTypeVector ? type.count : UINT32_MAX;
            }();
            for (uint32_t i = 5; i < length; ++i)
            {
                if (w[i] == 0xffffffff)
                    continue;
                // Component numbers run on from the first vector into the second: after a vec4,
                // number 5 is component 1 of the second.
                const bool first = firstCount == UINT32_MAX || w[i] < firstCount;
                const auto found = values.find(first ? w[3] : w[4]);
                if (found == values.end())
                    continue;
                for (const Origin& origin : std::vector<Origin>(found->second))
                    mark(types.at(origin.type).op == spv::OpTypeVector && firstCount != UINT32_MAX
                             ? step(origin, first ? w[i] : w[i] - firstCount)
                             : origin);
            }
            // Without the first vector's size the numbers cannot be split between the two, so the
            // second counts in full.
            if (firstCount == UINT32_MAX)
                markId(w[4]);
            return;
        }
        case spv::OpArrayLength:
            // A length query reads none of the block's bytes; the default case would mark the
            // whole block through the pointer operand.
            return;
        // A local gathers the origins of the stores into it, and a later store removes none, so a
        // load from it stands for each of them. A store through an access chain into a local does
        // not match, and its value counts as read.
        case spv::OpStore:
            // A whole copy into a variable of the shader's own reads nothing yet: the variable stands for the
            // block's bytes. What is stored elsewhere is used; a store into the block reads nothing of it.
            if (locals.contains(w[1]) && values.contains(w[2]))
                for (const Origin& origin : std::vector<Origin>(values.at(w[2])))
                    add(pointers[w[1]], origin);
            else
                markId(w[2]);
            return;
        default:
            // Anything else that takes a loaded value or a pointer into the block reads all of it.
            for (uint32_t id : idOperands[at])
                markId(id);
            return;
        }
    }

    // A reference, so the vector has to outlive the object.
    const std::vector<uint32_t>& words;
    std::map<size_t, std::vector<uint32_t>> idOperands; // by the instruction's first word
    size_t bodyStart = SIZE_MAX;
    std::map<uint32_t, Type> types;
    std::map<uint32_t, uint32_t> constants;
    std::map<uint32_t, uint32_t> typeOf; // variables' pointer types
    std::set<uint32_t> locals;           // variables of a function or of the invocation
    std::map<uint32_t, uint32_t> arrayStride;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> matrixStrides;
    std::set<std::pair<uint32_t, uint32_t>> rowMajors;
    std::map<uint32_t, std::vector<Origin>> pointers;
    std::map<uint32_t, std::vector<Origin>> values;
    struct Less
    {
        bool operator()(const BlockRead& a, const BlockRead& b) const
        {
            return std::tie(a.first, a.size, a.repeats) < std::tie(b.first, b.size, b.repeats);
        }
    };
    std::set<BlockRead, Less> marked;
};

// Functions inlined and locals turned into values, so that what a copy holds is traced to where it is read.
std::vector<uint32_t> simplified(const std::vector<uint32_t>& spirv)
{
    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_6);
    optimizer.RegisterPerformancePasses();
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    std::vector<uint32_t> out;
    // If the optimizer fails, the module is analysed as it came; a value handed to a function then
    // counts as read in full at the call.
    if (!optimizer.Run(spirv.data(), spirv.size(), &out, options))
        return spirv;
    return out;
}
} // namespace

bool BlockRead::covers(uint64_t byte) const
{
    if (byte < first)
        return false;
    // Peel the repeats from the outermost (largest stride) in.
    std::vector<std::pair<uint64_t, uint64_t>> sorted = repeats;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Each element of a repeat lies within its stride, so the element holding the byte is the last one starting at
    // or before it; the one before is tried too, for a read that reaches past its stride.
    std::function<bool(uint64_t, size_t)> within = [&](uint64_t rest, size_t r)
    {
        if (r == sorted.size())
            return rest < size;
        const auto [stride, count] = sorted[r];
        // Such a repeat moves nothing, and the division below would be by zero.
        if (stride == 0)
            return within(rest, r + 1);
        // Clamped to the last element, so a byte past a fixed-size array keeps too large a rest
        // and fails. For first 16, size 4 and stride 32, byte 48 gives rest 32, last 1 and a
        // remaining 0, which is covered; byte 52 leaves 4, which is not.
        const uint64_t last = std::min(rest / stride, count - 1);
        return within(rest - last * stride, r + 1) || (last > 0 && within(rest - (last - 1) * stride, r + 1));
    };
    return within(byte - first, 0);
}

std::vector<BlockRead> blockReads(const std::vector<uint32_t>& spirv, const std::string& block)
{
    // Reflection and analysis must share these words: the optimizer may change ids, and
    // resource.id has meaning just in the module it was taken from.
    const std::vector<uint32_t> words = simplified(spirv);
    spirv_cross::Compiler compiler(words);
    const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
    for (const auto* list : {&resources.uniform_buffers, &resources.storage_buffers})
        for (const spirv_cross::Resource& resource : *list)
            if (resource.name == block)
            {
                Analysis analysis(words);
                // A module the grammar cannot read is judged as read throughout.
                if (!analysis.parsedWell)
                    return {BlockRead{0, UINT64_MAX, {}}};
                return analysis.reads(resource.id);
            }
    return {};
}
