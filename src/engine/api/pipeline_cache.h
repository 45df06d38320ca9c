#pragma once
#include "engine/api/grd_compute.h"
#include "shaders/image_type.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct Shader;
struct ShaderProgram;
namespace GFXAPI
{
struct Framebuffer;
}

// One stage's view of one resource name the stage references.
struct StageBinding
{
    ImageType format = ImageType(-1); // storage images: the format the shader declares
    uint32_t set = 0;
    uint32_t setBase = 0; // the set's running binding maximum when the entry was made (diagnostic)
    uint32_t binding = 0;
    uint32_t count = 0; // buffers 1, images the array size
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    std::string name;
    uint8_t readOnly = 0;
};

// What an image binding expects of the image behind it, so that an unbound element gets a fitting stand-in.
struct ImageShape
{
    VkImageViewType viewType = VK_IMAGE_VIEW_TYPE_2D;
    uint8_t depth = 0;                // sampled with a depth comparison
    uint8_t integer = 0;              // 0 float, 1 signed, 2 unsigned
    ImageType format = ImageType(-1); // storage images
};

// Every binding a set layout declares, referenced or not: each element needs a valid descriptor.
struct DeclaredBinding
{
    uint32_t set = 0;
    uint32_t binding = 0;
    uint32_t count = 1;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    ImageShape shape;
};

// A pipeline-cache entry; contexts point at it, so it never moves once stored.
// Looks names up without building a std::string.
struct BindingNameHash
{
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

struct PipelineRecord
{
    uint64_t hash = 0;
    RenderBindPoint bindPoint = RenderBindNone;
    std::string name;
    VkPipeline computePipeline = VK_NULL_HANDLE;
    VkPipeline graphicsPipelines[3] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE}; // triangles, points, lines
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayout> setLayouts; // indexed by set number
    std::unordered_map<std::string, std::vector<StageBinding>> bindings;
    // Each resource name the program binds, with its bit in RenderContext::boundNames.
    std::unordered_map<std::string, uint32_t, BindingNameHash, std::equal_to<>> requiredNames;
    std::vector<DeclaredBinding> declared;
};

// Node-based: records keep their address. Never evicted.
using PipelineCache = std::unordered_map<uint64_t, PipelineRecord>;
extern PipelineCache pipelineCache;

// Primitive classes fix the topology a graphics pipeline is made with.
enum PrimitiveClass : int32_t
{
    PrimitiveClassTriangles = 0,
    PrimitiveClassPoints = 1,
    PrimitiveClassLines = 2,
};

// FNV-1 over the stage ids of the context's program and, for graphics, the state bytes and the attachment
// formats of the framebuffer.
uint64_t computePipelineHash(const RenderContext& context, const GFXAPI::Framebuffer* framebuffer);
// Fills a new record's layouts, bindings and required names from the program's reflection. False, with a
// log line, for a program this layer cannot run.
bool vk_build_pipeline_layout(PipelineRecord& record, const ShaderProgram& program);
std::vector<VkPipelineShaderStageCreateInfo> BuildShaderStages(const ShaderProgram& program);
VkShaderModule CreateShaderModule(const Shader& stage);
bool BuildComputePipeline(PipelineRecord& record, const ShaderProgram& program);
// Builds the record's pipeline of the class at its first draw; false when the context's state is not valid.
bool BuildGraphicsPipeline(PipelineRecord& record, PrimitiveClass primitiveClass, const ShaderProgram& program,
                           const RenderContext& context);
VkStencilOp stencilOpToVk(StencilOp op);
// Wireframe draws switch the polygon mode dynamically where the device allows it.
bool dynamicPolygonMode();

// The stage name the logs and debug names use.
const std::string& shaderStageLabel(const Shader& stage);
