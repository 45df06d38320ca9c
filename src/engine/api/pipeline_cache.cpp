#include "engine/api/pipeline_cache.h"

#include "app/log.h"
#include "engine/api/grd_context.h"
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

void mixByte(uint64_t& h, uint64_t b)
{
    h *= kFnvPrime;
    h ^= b;
}

void mixU64(uint64_t& h, uint64_t value)
{
    for (int i = 0; i < 8; i++)
        mixByte(h, (value >> (8 * i)) & 0xff);
}

struct StageSlot
{
    const Shader* shader;
    int32_t stage;
};

// The program's stages in the order given, skipping those it lacks.
std::vector<StageSlot> stagesInOrder(const ShaderProgram& program, std::initializer_list<int32_t> order)
{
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
    default:
        shape.viewType = arrayed ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        break;
    }
    shape.depth = type.image.depth ? 1 : 0;
    const spirv_cross::SPIRType::BaseType base = compiler.get_type(type.image.type).basetype;
    shape.integer = base == spirv_cross::SPIRType::Int ? 1 : base == spirv_cross::SPIRType::UInt ? 2 : 0;
    return shape;
}

// Image shapes of a stage's sampled and storage images by name, read from its SPIR-V.
std::map<std::string, ImageShape> imageShapes(const Shader& stage)
{
    std::map<std::string, ImageShape> shapes;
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
} // namespace

const std::string& shaderStageLabel(const Shader& stage) { return stage.path.empty() ? stage.compileName : stage.path; }

uint64_t computePipelineHash(const RenderContext& context, const GFXAPI::Framebuffer* framebuffer)
{
    uint64_t h = kFnvOffset;
    const ShaderProgram& program = *context.program;
    for (const StageSlot& s :
         stagesInOrder(program, {ShaderStageFragment, ShaderStageVertex, ShaderStageGeometry, ShaderStageCompute,
                                 ShaderStageTessEvaluation, ShaderStageTessControl}))
        mixU64(h, uint64_t(uint32_t(s.shader->id)));
    if (context.bindPoint == RenderBindCompute)
        return h;
    for (uint8_t b : renderStateBytes(context.state))
        mixByte(h, uint64_t(int64_t(int8_t(b))));
    (void)framebuffer;
    return h;
}

bool vk_build_pipeline_layout(PipelineRecord& record, const ShaderProgram& program)
{
    const char* label = "vk_build_pipeline_layout";
    DeviceContext& device = GFXAPI::GetDeviceContext();
    record.bindings.clear();
    record.declared.clear();
    std::vector<VkDescriptorSetLayout> slots(6, VK_NULL_HANDLE);
    uint32_t maxSet = 0;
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
            running[set] = std::max(running[set], uint32_t(info.binding + info.array_size));
        }
        for (const auto& [name, info] : reflection.image_resources)
        {
            add(name, uint32_t(info.binding), uint32_t(info.array_size), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                info.referenced, info.read_only ? 1 : 0, info.image_type);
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
    for (VkDescriptorSetLayout& slot : slots)
        if (slot == VK_NULL_HANDLE)
        {
            auto info = vkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
            VK_REPORT(vkCreateDescriptorSetLayout(device.device(), &info, nullptr, &slot));
        }
    record.setLayouts = slots;
    record.requiredNames.clear();
    for (const auto& entry : record.bindings)
        record.requiredNames.insert(entry.first);

    auto info = vkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = uint32_t(record.setLayouts.size());
    info.pSetLayouts = record.setLayouts.data();
    VK_REPORT(vkCreatePipelineLayout(device.device(), &info, nullptr, &record.layout));
    device.setObjectName(VK_OBJECT_TYPE_PIPELINE_LAYOUT, uint64_t(record.layout),
                         fmt::format("Layout for PSO {0:x}", record.hash));
    return record.layout != VK_NULL_HANDLE;
}

VkShaderModule CreateShaderModule(const Shader& stage)
{
    const std::vector<uint32_t>& words = stage.reflection.spirv;
    auto info = vkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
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
        if (info.module == VK_NULL_HANDLE)
            return {};
        out.push_back(info);
    }
    return out;
}

bool BuildComputePipeline(PipelineRecord& record, const ShaderProgram& program)
{
    const std::vector<VkPipelineShaderStageCreateInfo> stages = BuildShaderStages(program);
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

VkStencilOp stencilOpToVk(int32_t op) { return VkStencilOp(op); }
