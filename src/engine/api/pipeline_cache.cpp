/*
 * Turns a shader program and the render state into Vulkan pipeline objects. computePipelineHash
 * reduces the program's stages, the state and the attachment formats to a 64-bit key.
 * vk_build_pipeline_layout reads each stage's reflection and fills a PipelineRecord with
 * descriptor set layouts, binding tables and the pipeline layout. BuildComputePipeline and
 * BuildGraphicsPipeline then use record.layout, so the layout has to be built first; both take
 * their stages from BuildShaderStages. Success is judged by whether a handle came back non-null,
 * and shader modules gather in one file-wide list.
 */
#include "engine/api/pipeline_cache.h"

#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>
#include <spirv_cross/spirv_cross.hpp>

#include <map>

PipelineCache pipelineCache;

namespace
{
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Modules stay alive for the whole run; every pipeline build makes its own.
std::vector<VkShaderModule> shaderModules;

// One FNV-1 step: multiply first, then xor. The order of calls matters, so the same values mixed
// in another order give another hash. Despite the name, b may be wider than a byte, and then its
// high bits reach the hash too.
void mixByte(uint64_t& h, uint64_t b)
{
    h *= kFnvPrime;
    h ^= b;
}

// Feeds the value in as eight bytes, lowest first: 0x0102 goes in as 02, 01 and then six zeros.
// Leading zeros are mixed as well, so each call advances the hash by eight steps whatever the
// value.
void mixU64(uint64_t& h, uint64_t value)
{
    for (int i = 0; i < 8; i++)
        mixByte(h, (value >> (8 * i)) & 0xff);
}

// Borrows the shader from its program, so a slot must not outlive the program it was taken from.
struct StageSlot
{
    const Shader* shader;
    int32_t stage;
};

// The program's stages in the order given, skipping those it lacks.
std::vector<StageSlot> stagesInOrder(const ShaderProgram& program, std::initializer_list<int32_t> order)
{
    // Tessellation stages sit in an optional block of their own; without it both lookups below
    // give null and are skipped.
    const TessellationStages* tess = program.tessellation.get();
    std::vector<StageSlot> out;
    for (int32_t stage : order)
    {
        const Shader* shader = nullptr;
        switch (stage)
        {
        case ShaderStageFragment:
            shader = program.fragment.get();
            break;
        case ShaderStageVertex:
            shader = program.vertex.get();
            break;
        case ShaderStageGeometry:
            shader = program.geometry.get();
            break;
        case ShaderStageCompute:
            shader = program.compute.get();
            break;
        case ShaderStageTessEvaluation:
            shader = tess ? tess->evaluation.get() : nullptr;
            break;
        case ShaderStageTessControl:
            shader = tess ? tess->control.get() : nullptr;
            break;
        }
        if (shader)
            out.push_back({shader, stage});
    }
    return out;
}

// Any code that is not one of the five graphics stages falls through to the compute bit, so a new
// stage code needs its own case here.
VkShaderStageFlagBits stageFlag(int32_t stage)
{
    switch (stage)
    {
    case ShaderStageFragment:
        return VK_SHADER_STAGE_FRAGMENT_BIT;
    case ShaderStageVertex:
        return VK_SHADER_STAGE_VERTEX_BIT;
    case ShaderStageGeometry:
        return VK_SHADER_STAGE_GEOMETRY_BIT;
    case ShaderStageTessEvaluation:
        return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
    case ShaderStageTessControl:
        return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
    default:
        return VK_SHADER_STAGE_COMPUTE_BIT;
    }
}

// Derives the view a shader expects for an image from its SPIR-V type. A samplerCubeArray, for
// example, gives CUBE_ARRAY with integer 0, and a usampler2D gives 2D with integer 2.
ImageShape shapeOf(const spirv_cross::Compiler& compiler, const spirv_cross::Resource& resource)
{
    const spirv_cross::SPIRType& type = compiler.get_type(resource.type_id);
    ImageShape shape;
    const bool arrayed = type.image.arrayed;
    switch (type.image.dim)
    {
    case spv::Dim1D:
        shape.viewType = arrayed ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        break;
    case spv::Dim3D:
        shape.viewType = VK_IMAGE_VIEW_TYPE_3D;
        break;
    case spv::DimCube:
        shape.viewType = arrayed ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
        break;
    // Plain 2D images land here, and so does every dimension without a case above.
    default:
        shape.viewType = arrayed ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        break;
    }
    shape.depth = type.image.depth ? 1 : 0;
    const spirv_cross::SPIRType::BaseType base = compiler.get_type(type.image.type).basetype;
    // 0 stands for float and anything else, 1 for signed and 2 for unsigned integers. The code
    // comes from the type a sample returns, which is a separate type id inside the image type.
    shape.integer = base == spirv_cross::SPIRType::Int ? 1 : base == spirv_cross::SPIRType::UInt ? 2 : 0;
    return shape;
}

// Image shapes of a stage's sampled and storage images by name, read from its SPIR-V.
std::map<std::string, ImageShape> imageShapes(const Shader& stage)
{
    std::map<std::string, ImageShape> shapes;
    // The parser reports bad SPIR-V by throwing. Shapes found before the throw are kept, and names
    // missing from the map keep a default ImageShape in the layout build.
    try
    {
        spirv_cross::Compiler compiler(stage.reflection.spirv);
        const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
        for (const auto* list : {&resources.sampled_images, &resources.storage_images})
            for (const spirv_cross::Resource& r : *list)
                shapes[r.name] = shapeOf(compiler, r);
    }
    catch (const spirv_cross::CompilerError&)
    {
        // A module the compiler accepted always parses; default shapes are the safe answer otherwise.
    }
    return shapes;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// Codes of the state the pipeline is built from; anything outside the tables rejects the draw.
bool validState(const RenderState& s)
{
    // The bounds are the last enumerator of each enum, both ends included. The codes later index
    // fixed tables without a further check, so an enumerator added at the end needs a new bound
    // here and a new table entry.
    auto in = [](auto v, auto last) { return int32_t(v) >= 0 && int32_t(v) <= int32_t(last); };
    return in(s.cullMode, CullMode::None) && in(s.depthCompare, CompareMode::Equal) &&
           in(s.srcBlend, BlendFactor::OneMinusSrcColour) && in(s.dstBlend, BlendFactor::OneMinusSrcColour) &&
           in(s.blendOp, BlendOp::Max) && in(s.stencilCompare, CompareMode::Equal) &&
           in(s.stencilFailOp, StencilOp::DecrementAndWrap) && in(s.stencilPassOp, StencilOp::DecrementAndWrap) &&
           in(s.stencilDepthFailOp, StencilOp::DecrementAndWrap);
}

VkCompareOp compareOp(CompareMode mode)
{
    // Indexed by CompareMode, whose order differs from Vulkan's: code 2 is GREATER here, while
    // VkCompareOp 2 is EQUAL. A cast would therefore pick the wrong test. The mode must have
    // passed validState.
    static const VkCompareOp ops[] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS,           VK_COMPARE_OP_GREATER,
                                      VK_COMPARE_OP_LESS,  VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS_OR_EQUAL,
                                      VK_COMPARE_OP_EQUAL};
    return ops[int32_t(mode)];
}
} // namespace

// Returns a reference into the stage, valid only as long as the stage is; the compile name stands
// in when there is no path.
const std::string& shaderStageLabel(const Shader& stage) { return stage.path.empty() ? stage.compileName : stage.path; }

// Builds the key in a fixed sequence: stage ids, state bytes, colour attachments, then depth and
// stencil. context.program must not be null. The primitive class is not mixed in, because one
// record holds a separate pipeline for each class.
uint64_t computePipelineHash(const RenderContext& context, const GFXAPI::Framebuffer* framebuffer)
{
    uint64_t h = kFnvOffset;
    const ShaderProgram& program = *context.program;
    for (const StageSlot& s :
         stagesInOrder(program, {ShaderStageFragment, ShaderStageVertex, ShaderStageGeometry, ShaderStageCompute,
                                 ShaderStageTessEvaluation, ShaderStageTessControl}))
        mixU64(h, uint64_t(uint32_t(s.shader->id)));
    // A compute pipeline depends on neither render state nor attachments, so its key ends with the
    // stage ids and state changes between dispatches do not alter it.
    if (context.bindPoint == RenderBindCompute)
        return h;
    // Each byte is sign-extended to 64 bits before mixing: 0x01 stays 1, but 0xff becomes all ones
    // and flips every bit of the hash. Dropping the casts would change the keys of states with
    // bytes of 0x80 and above.
    for (uint8_t b : renderStateBytes(context.state))
        mixByte(h, uint64_t(int64_t(int8_t(b))));
    if (!framebuffer)
        return h;
    auto mixI32 = [&](int32_t v) { mixU64(h, uint64_t(int64_t(v))); };
    // colourSlots lists the attachment slots in use, so gaps between attachments do not matter.
    // Each listed slot must hold a texture, as the pointer is used unchecked; depth and stencil
    // below may be absent.
    for (uint32_t i = 0; i < framebuffer->colourCount; i++)
    {
        const TextureHandle* texture = framebuffer->attachments[framebuffer->colourSlots[i]].texture;
        mixI32(texture->kind);
        mixI32(texture->type);
    }
    for (int32_t slot : {SlotDepth, SlotStencil})
        if (const TextureHandle* texture = framebuffer->attachments[slot].texture)
            mixI32(texture->type);
    return h;
}

// Fills the record in three steps: one descriptor set layout per stage, an index for each bound
// name, then the pipeline layout over all sets. The binding tables are cleared first, so a second
// call does not add to old entries; the handles are simply overwritten. Returns false when no
// pipeline layout was made.
bool vk_build_pipeline_layout(PipelineRecord& record, const ShaderProgram& program)
{
    const char* label = "vk_build_pipeline_layout";
    DeviceContext& device = GFXAPI::GetDeviceContext();
    record.bindings.clear();
    record.declared.clear();
    // Indexed by descriptor set number, so shaderStageDescriptorSet must stay below 6 for every
    // stage, and stages of one program need different sets: a second stage on the same set would
    // replace the first one's layout.
    std::vector<VkDescriptorSetLayout> slots(6, VK_NULL_HANDLE);
    uint32_t maxSet = 0;
    // Per set, the highest mark reached by the bindings handled so far. It is stored with a
    // binding before that binding raises it: with buffers at 0 and 3, both are stored with 0 and
    // the next resource gets 3.
    uint32_t running[6] = {};

    for (const StageSlot& s :
         stagesInOrder(program, {ShaderStageFragment, ShaderStageVertex, ShaderStageGeometry, ShaderStageTessEvaluation,
                                 ShaderStageTessControl, ShaderStageCompute}))
    {
        const Shader& stage = *s.shader;
        const ShaderReflection& reflection = stage.reflection;
        LOG_INFO(label, __LINE__, "  Processing Shader <%s> : %d", shaderStageLabel(stage).c_str(), stage.id);
        const uint32_t set = uint32_t(shaderStageDescriptorSet(s.stage));
        const VkShaderStageFlags flag = stageFlag(s.stage);
        maxSet = std::max(maxSet, set);
        const std::map<std::string, ImageShape> shapes = imageShapes(stage);
        std::vector<VkDescriptorSetLayoutBinding> layoutBindings;

        // Every reflected resource enters the set layout and record.declared, but only those the
        // shader references enter record.bindings. A name used by two stages gets two entries
        // there, each with its own set and binding.
        auto add = [&](const std::string& name, uint32_t binding, uint32_t count, VkDescriptorType type,
                       bool referenced, uint8_t readOnly, ImageType format)
        {
            layoutBindings.push_back({binding, type, count, flag, nullptr});
            DeclaredBinding declared{set, binding, count, type, {}};
            if (auto it = shapes.find(name); it != shapes.end())
                declared.shape = it->second;
            declared.shape.format = format;
            record.declared.push_back(declared);
            if (referenced)
                record.bindings[name].push_back({format, set, running[set], binding, count, type, name, readOnly});
        };

        for (const auto& [name, info] : reflection.buffer_resources)
        {
            // Storage buffers are marked as not read-only, while uniform buffers and samplers
            // below are marked read-only. ImageType(-1) means that the resource has no image
            // format.
            add(name, uint32_t(info.binding), 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, info.referenced, 0, ImageType(-1));
            LOG_INFO(label, __LINE__, "Descriptor SBO: %s = %d.%d binding:%d referenced:%s", name.c_str(), set,
                     running[set], info.binding, yesNo(info.referenced));
            running[set] = std::max(running[set], uint32_t(info.binding));
        }
        for (const auto& [name, info] : reflection.uniform_buffer_resources)
        {
            add(name, uint32_t(info.binding), 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, info.referenced, 1, ImageType(-1));
            LOG_INFO(label, __LINE__, "Descriptor UBO: %s = %d.%d binding:%d referenced:%s", name.c_str(), set,
                     running[set], info.binding, yesNo(info.referenced));
            running[set] = std::max(running[set], uint32_t(info.binding));
        }
        for (const auto& [name, info] : reflection.sampled_resources)
        {
            add(name, uint32_t(info.binding), uint32_t(info.array_size), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                info.referenced, 1, ImageType(-1));
            LOG_INFO(label, __LINE__, "Descriptor SMP: %s = %d.%d binding:%d array size:%d referenced:%s", name.c_str(),
                     set, running[set], info.binding, info.array_size, yesNo(info.referenced));
            // Arrays raise the mark by their full size: an array of 3 at binding 2 lifts it to 5.
            // Buffers above raise it only to their own binding.
            running[set] = std::max(running[set], uint32_t(info.binding + info.array_size));
        }
        for (const auto& [name, info] : reflection.image_resources)
        {
            add(name, uint32_t(info.binding), uint32_t(info.array_size), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                info.referenced, info.read_only ? 1 : 0, info.image_type);
            // Storage images carry their format and the read-only flag from reflection, the only
            // resources here for which either varies.
            LOG_INFO(label, __LINE__, "Descriptor IMG: %s = %d.%d binding:%d array size:%d referenced:%s", name.c_str(),
                     set, running[set], info.binding, info.array_size, yesNo(info.referenced));
            running[set] = std::max(running[set], uint32_t(info.binding + info.array_size));
        }

        auto info = vkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        info.bindingCount = uint32_t(layoutBindings.size());
        info.pBindings = layoutBindings.data();
        VK_REPORT(vkCreateDescriptorSetLayout(device.device(), &info, nullptr, &slots[set]));
        device.setObjectName(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, uint64_t(slots[set]),
                             fmt::format("DSLayout for PSO {0:x}", record.hash));
    }

    // No holes: a set no stage fills gets an empty layout.
    slots.resize(maxSet + 1);
    // Vulkan wants a valid layout at each index up to the highest set. With stages in sets 0 and
    // 4, the array has five entries and sets 1 to 3 become empty layouts.
    for (VkDescriptorSetLayout& slot : slots)
        if (slot == VK_NULL_HANDLE)
        {
            auto info = vkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
            VK_REPORT(vkCreateDescriptorSetLayout(device.device(), &info, nullptr, &slot));
        }
    record.setLayouts = slots;
    record.requiredNames.clear();
    // Numbers the names from 0 without gaps, in the iteration order of record.bindings. A name
    // used by several stages counts once.
    for (const auto& entry : record.bindings)
    {
        // Names past the limit get no index. The error is logged, the loop ends, and the pipeline
        // layout is still built with all sets.
        if (record.requiredNames.size() == kMaxBindingNames)
        {
            LOG_ERROR("vk_build_pipeline_layout", __LINE__, "program %s binds more than %zu names", record.name.c_str(),
                      kMaxBindingNames);
            break;
        }
        record.requiredNames.emplace(entry.first, uint32_t(record.requiredNames.size()));
    }

    auto info = vkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = uint32_t(record.setLayouts.size());
    info.pSetLayouts = record.setLayouts.data();
    VK_REPORT(vkCreatePipelineLayout(device.device(), &info, nullptr, &record.layout));
    device.setObjectName(VK_OBJECT_TYPE_PIPELINE_LAYOUT, uint64_t(record.layout),
                         fmt::format("Layout for PSO {0:x}", record.hash));
    return record.layout != VK_NULL_HANDLE;
}

// Makes a new module on each call and keeps it in shaderModules, so callers do not own the handle
// and must not destroy it. A failed creation returns null and is not stored.
VkShaderModule CreateShaderModule(const Shader& stage)
{
    const std::vector<uint32_t>& words = stage.reflection.spirv;
    auto info = vkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize is in bytes while the SPIR-V is held in 32-bit words: 100 words give 400.
    info.codeSize = words.size() * sizeof(uint32_t);
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    VK_REPORT(vkCreateShaderModule(GFXAPI::GetDeviceContext().device(), &info, nullptr, &module));
    if (module != VK_NULL_HANDLE)
        shaderModules.push_back(module);
    return module;
}

std::vector<VkPipelineShaderStageCreateInfo> BuildShaderStages(const ShaderProgram& program)
{
    std::vector<StageSlot> stages;
    // A compute stage takes precedence: if the program has one, its graphics stages are left out,
    // since Vulkan does not allow both in one pipeline.
    if (program.compute)
        stages = stagesInOrder(program, {ShaderStageCompute});
    else
        stages = stagesInOrder(program, {ShaderStageVertex, ShaderStageGeometry, ShaderStageFragment});
    std::vector<VkPipelineShaderStageCreateInfo> out;
    for (const StageSlot& s : stages)
    {
        auto info = vkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        info.stage = stageFlag(s.stage);
        info.module = CreateShaderModule(*s.shader);
        info.pName = "main";
        // One failed module voids the whole list, so callers take an empty result as failure and
        // never build from part of a program. Modules already made stay in shaderModules.
        if (info.module == VK_NULL_HANDLE)
            return {};
        out.push_back(info);
    }
    return out;
}

bool BuildComputePipeline(PipelineRecord& record, const ShaderProgram& program)
{
    const std::vector<VkPipelineShaderStageCreateInfo> stages = BuildShaderStages(program);
    // The list is empty when the module could not be made, and the create info takes exactly one
    // stage.
    if (stages.size() != 1)
        return false;
    DeviceContext& device = GFXAPI::GetDeviceContext();
    auto info = vkInit<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = stages[0];
    info.layout = record.layout;
    info.basePipelineIndex = -1;
    VK_REPORT(
        vkCreateComputePipelines(device.device(), device.pipelineCache, 1, &info, nullptr, &record.computePipeline));
    return record.computePipeline != VK_NULL_HANDLE;
}

// A plain cast, so StencilOp must keep the same numbers as VkStencilOp; compareOp needs a table
// because its enum does not.
VkStencilOp stencilOpToVk(StencilOp op) { return VkStencilOp(op); }

// True only if the extension is enabled and its entry point was loaded. Command recording has to
// follow the same answer, because a state declared dynamic must be set before a draw.
bool dynamicPolygonMode()
{
    const DeviceContext& device = GFXAPI::GetDeviceContext();
    return pfnCmdSetPolygonModeEXT &&
           device.vulkanDevice->IsExtensionEnabled(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
}

// Builds the record's pipeline for one primitive class on first use. The create infos are locals
// linked by pointer, so all of them must live until vkCreateGraphicsPipelines returns. A failed
// build leaves the slot null, and a later call for the same class tries again.
bool BuildGraphicsPipeline(PipelineRecord& record, PrimitiveClass primitiveClass, const ShaderProgram& program,
                           const RenderContext& context)
{
    const char* label = "BuildGraphicsPipeline";
    if (primitiveClass < 0 || primitiveClass > 2)
        return false;
    // A reference to the slot itself: the create call at the end writes straight into the record.
    // A filled slot returns at once without looking at the state, so a record must serve only one
    // combination of state and attachment formats.
    VkPipeline& pipeline = record.graphicsPipelines[primitiveClass];
    if (pipeline != VK_NULL_HANDLE)
        return true;
    const RenderState& state = context.state;
    // Must come before the table lookups below, which index by these codes unchecked.
    if (!validState(state))
    {
        LOG_ERROR(label, __LINE__, "Render state codes out of range for <%s>", record.name.c_str());
        return false;
    }
    DeviceContext& device = GFXAPI::GetDeviceContext();
    const VulkanDevice& vulkan = *device.vulkanDevice;

    auto inputAssembly =
        vkInit<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    // Indexed by primitive class: 0 triangles, 1 points, 2 lines. The topology is also dynamic,
    // but by default Vulkan lets a draw change it only within the same class, for example from
    // triangle list to strip, hence one pipeline per class.
    static const VkPrimitiveTopology topologies[] = {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                                     VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST};
    inputAssembly.topology = topologies[primitiveClass];

    auto conservative = vkInit<VkPipelineRasterizationConservativeStateCreateInfoEXT>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT);
    conservative.conservativeRasterizationMode = VK_CONSERVATIVE_RASTERIZATION_MODE_OVERESTIMATE_EXT;
    // The extension struct may be chained only when the extension is enabled; without it the
    // request is dropped and rasterization is the normal kind.
    const bool conservativeOn =
        state.conservativeRaster && vulkan.IsExtensionEnabled(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME);
    auto raster = vkInit<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO, conservativeOn ? &conservative : nullptr);
    // Applies only where polygon mode is not dynamic; with the dynamic state the recorded command
    // decides.
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    static const VkCullModeFlags culls[] = {VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_NONE};
    raster.cullMode = culls[int32_t(state.cullMode)];
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    // Clamping needs a device feature, so the state's wish counts only if that feature was
    // requested.
    raster.depthClampEnable = state.depthClamp && vulkan.requestedFeatures.depthClamp;

    static const VkBlendFactor factors[] = {VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR,
                                            VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR};
    static const VkBlendOp ops[] = {VK_BLEND_OP_ADD,      VK_BLEND_OP_ADD,
                                    VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                    VK_BLEND_OP_MIN,      VK_BLEND_OP_MAX};
    std::vector<VkPipelineColorBlendAttachmentState> blends(context.colourTargetCount);
    std::vector<VkFormat> colourFormats(context.colourTargetCount);
    for (uint32_t i = 0; i < context.colourTargetCount; i++)
    {
        const ImageType type = context.colourTargets[i]->type;
        colourFormats[i] = imgTypeToVkFormat(type);
        VkPipelineColorBlendAttachmentState& blend = blends[i];
        // With colour writes off the mask is 0: the attachments stay bound and their formats still
        // match, but draws leave them unchanged.
        blend.colorWriteMask = state.colourWrite ? VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                       VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT
                                                 : 0;
        // Integer formats cannot be blended in Vulkan, so they are written directly even when the
        // state asks for blending. With blending disabled, the factors and ops set below are
        // ignored.
        blend.blendEnable = state.blendOp != BlendOp::Off && !GFXAPI::imgIsImageTypeInteger(type);
        blend.srcColorBlendFactor = factors[int32_t(state.srcBlend)];
        blend.srcAlphaBlendFactor = factors[int32_t(state.srcBlend)];
        blend.dstColorBlendFactor = factors[int32_t(state.dstBlend)];
        blend.dstAlphaBlendFactor = factors[int32_t(state.dstBlend)];
        blend.colorBlendOp = ops[int32_t(state.blendOp)];
        blend.alphaBlendOp = ops[int32_t(state.blendOp)];
    }
    auto blending =
        vkInit<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blending.attachmentCount = uint32_t(blends.size());
    blending.pAttachments = blends.data();

    auto depth =
        vkInit<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = state.depthTest;
    depth.depthWriteEnable = state.depthWrite;
    depth.depthCompareOp = compareOp(state.depthCompare);
    // Masks, reference and ops are baked into the pipeline, as none of them is in the dynamic list
    // below; a new reference value therefore needs another pipeline.
    if (state.stencilTest || state.stencilWrite)
    {
        depth.stencilTestEnable = state.stencilTest;
        VkStencilOpState& back = depth.back;
        back.compareMask = uint32_t(state.stencilMask);
        back.writeMask = uint32_t(state.stencilMask);
        back.reference = uint32_t(state.stencilReference);
        back.compareOp = compareOp(state.stencilCompare);
        back.failOp = stencilOpToVk(state.stencilFailOp);
        back.passOp = stencilOpToVk(state.stencilPassOp);
        back.depthFailOp = stencilOpToVk(state.stencilDepthFailOp);
        // Both faces share one setup, so stencil results do not depend on winding.
        depth.front = back;
    }
    else
        depth.back.compareOp = VK_COMPARE_OP_ALWAYS;

    auto clip = vkInit<VkPipelineViewportDepthClipControlCreateInfoEXT>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT);
    // Makes clip space depth run from -1 to 1 as in OpenGL instead of Vulkan's 0 to 1. It is
    // chained only if the state asks for it and the extension is enabled.
    clip.negativeOneToOne = VK_TRUE;
    const bool clipOn =
        state.depthMinusOneToOne == 1 && vulkan.IsExtensionEnabled(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    auto viewport = vkInit<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
                                                              clipOn ? &clip : nullptr);
    // Only the counts are given; the viewport and scissor values are dynamic and must be set while
    // recording.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    auto multisample =
        vkInit<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Left empty: the pipeline has no vertex attributes, so vertex shaders must fetch their data
    // from bound resources, for example by vertex index.
    auto vertexInput =
        vkInit<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);

    std::vector<VkDynamicState> dynamics = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    if (dynamicPolygonMode())
        dynamics.push_back(VK_DYNAMIC_STATE_POLYGON_MODE_EXT);
    dynamics.push_back(VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY);
    // Declared only when both the state and the device want it; draws with such a pipeline must
    // then set the rate.
    if (state.shadingRate && device.fragmentShadingRateSupported)
        dynamics.push_back(VK_DYNAMIC_STATE_FRAGMENT_SHADING_RATE_KHR);
    auto dynamic = vkInit<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = uint32_t(dynamics.size());
    dynamic.pDynamicStates = dynamics.data();

    // The formats are those of the attachments the pass renders into, so pipeline and rendering always agree.
    auto rendering = vkInit<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = uint32_t(colourFormats.size());
    rendering.pColorAttachmentFormats = colourFormats.data();
    // Depth and stencil share one texture's format. Without a depth attachment both fields are
    // UNDEFINED, even if hasStencil is set.
    const VkFormat depthFormat =
        context.hasDepth ? txtGetRecord(context.depthAttachmentTexture).format : VK_FORMAT_UNDEFINED;
    rendering.depthAttachmentFormat = depthFormat;
    rendering.stencilAttachmentFormat = context.hasStencil ? depthFormat : VK_FORMAT_UNDEFINED;

    const std::vector<VkPipelineShaderStageCreateInfo> stages = BuildShaderStages(program);
    if (stages.empty())
        return false;
    // There is no render pass object: the chained rendering info supplies the attachment formats,
    // as dynamic rendering requires.
    auto info = vkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering);
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamic;
    info.layout = record.layout;
    info.basePipelineIndex = -1;
    // The driver's cache object is passed in so that it can reuse earlier compile results.
    VK_REPORT(vkCreateGraphicsPipelines(device.device(), device.pipelineCache, 1, &info, nullptr, &pipeline));
    device.setObjectName(VK_OBJECT_TYPE_PIPELINE, uint64_t(pipeline),
                         fmt::format("PSO {0:x} {1} {2}", record.hash, record.name,
                                     state.depthMinusOneToOne == 1 ? "Depth:MinusOneToOne" : ""));
    return pipeline != VK_NULL_HANDLE;
}
