/*
 * Reads what a compiled shader module declares out of its SPIR-V words with SPIRV-Cross, so that
 * resources and block fields can be found by name. shaderReflectionExtract fills the resource maps
 * and shares extractBlocks with shaderReflectionExtractBlocks, which fills the block layouts
 * alone. Both need record.spirv filled first, and both turn a SPIRV-Cross exception into a message
 * and a false result. Layouts are built by recursion: nested structs become dotted names, arrays
 * of structs get an element layout.
 */
#include "shaders/shader_reflection.h"

#include <fmt/format.h>
#include <spirv_cross/spirv_glsl.hpp>

namespace
{
// A one-dimensional array gives its length: sampler2D t[4] is 4. A resource that is no array, or
// has more than one dimension, counts as 1.
int32_t arraySize(const spirv_cross::SPIRType& type) { return type.array.size() == 1 ? int32_t(type.array[0]) : 1; }

// Returns false only for a named format without an ImageType, and out then keeps its old value.
bool imageTypeOfFormat(spv::ImageFormat format, ImageType& out)
{
    switch (format)
    {
    case spv::ImageFormatUnknown:
        // A missing format is accepted, with -1 as the mark for it, so an image declared without
        // one does not fail the whole extraction.
        out = ImageType(-1);
        return true;
    case spv::ImageFormatRgba32f:
        out = Rgba32F;
        return true;
    case spv::ImageFormatRgba16f:
        out = Rgba16F;
        return true;
    case spv::ImageFormatR32f:
        out = R32F;
        return true;
    case spv::ImageFormatRgba8:
        out = Rgba8;
        return true;
    case spv::ImageFormatRg32f:
        out = Rg32F;
        return true;
    case spv::ImageFormatRg16f:
        out = Rg16F;
        return true;
    case spv::ImageFormatR16f:
        out = R16F;
        return true;
    case spv::ImageFormatRg8:
        out = Rg8;
        return true;
    case spv::ImageFormatR8:
        out = R8;
        return true;
    case spv::ImageFormatRgba16ui:
        out = Rgba16UI;
        return true;
    case spv::ImageFormatRgba8ui:
        out = Rgba8UI;
        return true;
    case spv::ImageFormatR32ui:
        out = R32UI;
        return true;
    case spv::ImageFormatRg32ui:
        out = Rg32UI;
        return true;
    case spv::ImageFormatR16ui:
        out = R16UI;
        return true;
    case spv::ImageFormatR8ui:
        out = R8UI;
        return true;
    default:
        return false;
    }
}
BlockScalar blockScalar(const spirv_cross::SPIRType& type)
{
    switch (type.basetype)
    {
    case spirv_cross::SPIRType::Float:
        return BlockScalar::Float;
    case spirv_cross::SPIRType::Int:
        return BlockScalar::Int;
    case spirv_cross::SPIRType::UInt:
        return BlockScalar::UInt;
    default:
        return BlockScalar::Other;
    }
}

// The members of a struct at `base` bytes, named with `prefix`; a member that is itself a struct (not an array)
// gives its own members as "outer.inner", so that a block holding a struct is packed by its fields.
void addMembers(const spirv_cross::Compiler& compiler, uint32_t typeId, const std::string& prefix, uint32_t base,
                BlockLayoutInfo& layout)
{
    const spirv_cross::SPIRType& type = compiler.get_type(typeId);
    for (uint32_t i = 0; i < uint32_t(type.member_types.size()); ++i)
    {
        const spirv_cross::SPIRType& memberType = compiler.get_type(type.member_types[i]);
        const std::string name = prefix + compiler.get_member_name(typeId, i);
        // Offsets add up on the way down: a field at 4 in a struct at 16 is stored at 20 from the
        // block's start.
        const uint32_t offset = base + compiler.type_struct_member_offset(type, i);
        if (memberType.basetype == spirv_cross::SPIRType::Struct && memberType.array.empty())
        {
            addMembers(compiler, type.member_types[i], name + ".", offset, layout);
            continue;
        }
        BlockMemberInfo member;
        // The map sorts by name, so the order of declaration would be lost without this count. For
        // { float a; S s; float d; } where S holds b and c, a is 0, s.b 1, s.c 2 and d 3; s itself
        // takes no number.
        member.index = uint32_t(layout.members.size());
        member.offset = offset;
        member.scalar = blockScalar(memberType);
        member.components = memberType.vecsize;
        member.columns = memberType.columns;
        if (memberType.columns > 1)
        {
            member.matrixStride = compiler.type_struct_member_matrix_stride(type, i);
            member.rowMajor = compiler.has_member_decoration(typeId, i, spv::DecorationRowMajor);
        }
        // Dimensions multiply: float m[3][2] gives 6. A runtime-sized array, or one sized by a
        // specialization constant, makes the product 0, and size below then becomes 0 too.
        for (size_t d = 0; d < memberType.array.size(); ++d)
            member.arraySize *= memberType.array_size_literal[d] ? memberType.array[d] : 0;
        member.size = member.arraySize ? uint32_t(compiler.get_declared_struct_member_size(type, i)) : 0;
        if (!memberType.array.empty())
            member.arrayStride = compiler.type_struct_member_array_stride(type, i);
        // The fields repeat per element, so they are described once, from offset 0. With a stride
        // of 32 and a field at 16, element 3 has that field 3 * 32 + 16 = 112 bytes after the
        // array's start.
        if (memberType.basetype == spirv_cross::SPIRType::Struct && memberType.array.size() == 1)
        {
            auto element = std::make_shared<BlockLayoutInfo>();
            element->size = member.arrayStride;
            addMembers(compiler, memberType.self, "", 0, *element); // the struct, not the array of it
            layout.elements[name] = std::move(element);
        }
        layout.members[name] = member;
    }
}

BlockLayoutInfo blockLayout(const spirv_cross::Compiler& compiler, uint32_t blockTypeId)
{
    BlockLayoutInfo layout;
    layout.size = uint32_t(compiler.get_declared_struct_size(compiler.get_type(blockTypeId)));
    addMembers(compiler, blockTypeId, "", 0, layout);
    return layout;
}

void extractBlocks(const spirv_cross::Compiler& compiler, const spirv_cross::ShaderResources& resources,
                   ShaderReflection& record)
{
    // Both kinds share one map, so a uniform block with the name of a storage block would replace
    // its layout.
    for (const auto* list : {&resources.storage_buffers, &resources.uniform_buffers})
        for (const auto& r : *list)
            record.block_layouts[r.name] = blockLayout(compiler, r.base_type_id);
}
} // namespace

// A null layout gives null, so the result of one lookup can feed the next. The pointer belongs to
// the layout's shared element and must not outlive it.
const BlockLayoutInfo* blockElementLayout(const BlockLayoutInfo* layout, std::string_view member)
{
    if (!layout)
        return nullptr;
    const auto found = layout->elements.find(member);
    return found == layout->elements.end() ? nullptr : found->second.get();
}

void shaderReflectionInit(ShaderReflection& record) { record = ShaderReflection(); }

// Maps and words are copied in full, but element layouts sit behind shared pointers to const, so
// both records then refer to the same ones.
void shaderReflectionCopy(ShaderReflection& destination, const ShaderReflection& source) { destination = source; }

void shaderReflectionRelease(ShaderReflection& record) { record = ShaderReflection(); }

bool shaderReflectionExtract(ShaderReflection& record, const std::set<std::string>& bindingZero)
{
    try
    {
        spirv_cross::CompilerGLSL c3(record.spirv);
        // Only compute modules are asked for a workgroup size; for other stages the three sizes
        // keep the value they had.
        if (c3.get_execution_model() == spv::ExecutionModelGLCompute)
        {
            record.local_size_x = c3.get_execution_mode_argument(spv::ExecutionModeLocalSize, 0);
            record.local_size_y = c3.get_execution_mode_argument(spv::ExecutionModeLocalSize, 1);
            record.local_size_z = c3.get_execution_mode_argument(spv::ExecutionModeLocalSize, 2);
        }
        const spirv_cross::ShaderResources resources = c3.get_shader_resources();
        auto binding = [&](const spirv_cross::Resource& r)
        { return int32_t(c3.get_decoration(r.id, spv::DecorationBinding)); };
        auto referenced = [&](const spirv_cross::Resource& r) { return bindingZero.count(r.name) == 0; };

        for (const auto& r : resources.storage_buffers)
        {
            // glslang puts readonly/writeonly on the block members; the block flags gather them.
            const spirv_cross::Bitset flags = c3.get_buffer_block_flags(r.id);
            record.buffer_resources[r.name] = {binding(r), flags.get(spv::DecorationNonWritable),
                                               flags.get(spv::DecorationNonReadable), referenced(r)};
        }
        for (const auto& r : resources.uniform_buffers)
            record.uniform_buffer_resources[r.name] = {binding(r), referenced(r)};
        extractBlocks(c3, resources, record);
        for (const auto& r : resources.storage_images)
        {
            const spirv_cross::SPIRType& type = c3.get_type(r.type_id);
            ImageResourceInfo info;
            if (!imageTypeOfFormat(type.image.format, info.image_type))
            {
                record.messages.push_back(
                    fmt::format("Storage image <{}> uses a format that shaders of this system cannot use", r.name));
                // What was added before this point stays in the record and the sampled images are
                // not read, so the maps are incomplete after false.
                return false;
            }
            info.binding = binding(r);
            info.array_size = arraySize(type);
            info.read_only = c3.has_decoration(r.id, spv::DecorationNonWritable);
            info.write_only = c3.has_decoration(r.id, spv::DecorationNonReadable);
            info.referenced = referenced(r);
            record.image_resources[r.name] = info;
        }
        for (const auto& r : resources.sampled_images)
            record.sampled_resources[r.name] = {binding(r), arraySize(c3.get_type(r.type_id)), referenced(r)};
    }
    catch (const spirv_cross::CompilerError& e)
    {
        record.messages.push_back(e.what());
        return false;
    }
    return true;
}

bool shaderReflectionExtractBlocks(ShaderReflection& record)
{
    try
    {
        const spirv_cross::Compiler compiler(record.spirv);
        extractBlocks(compiler, compiler.get_shader_resources(), record);
    }
    catch (const spirv_cross::CompilerError& e)
    {
        record.messages.push_back(e.what());
        return false;
    }
    return true;
}
