/*
 * Runs a throwaway compute shader over one texture view and returns what each lookup produced. The
 * caller's sampler type and lookup expression are pasted into GLSL, shaderc turns that into
 * SPIR-V, and two host-mapped storage buffers carry the coordinates in and the results out. The
 * pipeline objects and buffers are built for one call and destroyed at its end, while the view and
 * the sampler come from outside and are left alone. Results are copied out, and objects destroyed,
 * only after EndRenderFlush, because the recorded commands use them until the GPU has finished.
 */
#include "sample_probe.h"

#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"

#include <gtest/gtest.h>
#include <shaderc/shaderc.h>

#include <cstring>

namespace
{
// Returns the SPIR-V words, or an empty vector when compilation fails. ADD_FAILURE marks the test
// as failed but does not stop it, so the caller has to check for the empty result itself.
std::vector<uint32_t> compileCompute(const std::string& source)
{
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compilation_result_t result = shaderc_compile_into_spv(compiler, source.c_str(), source.size(),
                                                                   shaderc_compute_shader, "probe", "main", nullptr);
    std::vector<uint32_t> words;
    if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success)
    {
        // shaderc reports the length in bytes while SPIR-V is a stream of 32-bit words: 400 bytes
        // become 100 words.
        words.resize(shaderc_result_get_length(result) / 4);
        memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * 4);
    }
    else
        ADD_FAILURE() << shaderc_result_get_error_message(result);
    // The bytes and the error message both belong to the result, so they have to be copied or
    // printed before this release.
    shaderc_result_release(result);
    shaderc_compiler_release(compiler);
    return words;
}

// Plain handles with no destructor: whoever calls createHostBuffer has to pass the value to
// destroyHostBuffer exactly once, and copies share the same Vulkan objects.
struct HostBuffer
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};

HostBuffer createHostBuffer(VkDeviceSize size)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    HostBuffer host;
    auto info = vkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    vkCreateBuffer(ctx.device(), &info, nullptr, &host.buffer);
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(ctx.device(), host.buffer, &requirements);
    auto allocate = vkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver may ask for more than the buffer's own size because of alignment, so the
    // allocation follows the requirements. The memory type must likewise be one that
    // memoryTypeBits allows.
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = ctx.vulkanDevice->FindHostVisibleMemoryType(requirements.memoryTypeBits);
    vkAllocateMemory(ctx.device(), &allocate, nullptr, &host.memory);
    vkBindBufferMemory(ctx.device(), host.buffer, host.memory, 0);
    // The mapping is kept for the buffer's whole life, so callers can use memcpy on it before and
    // after the dispatch.
    vkMapMemory(ctx.device(), host.memory, 0, VK_WHOLE_SIZE, 0, &host.mapped);
    return host;
}

// Freeing the memory also ends its mapping, so no separate unmap is needed. The buffer goes first,
// so that it is never left bound to freed memory.
void destroyHostBuffer(const HostBuffer& host)
{
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    vkDestroyBuffer(device, host.buffer, nullptr);
    vkFreeMemory(device, host.memory, nullptr);
}
} // namespace

// Result i belongs to coordinate i. At least one coordinate is required, since Vulkan does not
// allow buffers of size zero. A shader that fails to compile gives an empty vector, before any
// Vulkan object has been created.
std::vector<Texel> sampleView(int32_t textureId, const ImageViewKey& key, VkSampler sampler,
                              const std::string& samplerType, const std::string& lookup,
                              const std::vector<Texel>& coordinates)
{
    // With "sampler2D" and "textureLod(tex, c.xy, 0.0)" the body becomes results[i] =
    // textureLod(tex, c.xy, 0.0). A work group holds a single invocation, so
    // gl_GlobalInvocationID.x is simply the coordinate's index. Compute shaders have no implicit
    // derivatives, so a plain texture() lookup reads the base level of the view.
    const std::string source = "#version 450\n"
                               "layout(local_size_x = 1) in;\n"
                               "layout(set = 0, binding = 0) uniform " +
                               samplerType +
                               " tex;\n"
                               "layout(set = 0, binding = 1) buffer Results { vec4 results[]; };\n"
                               "layout(set = 0, binding = 2) readonly buffer Coordinates { vec4 coordinates[]; };\n"
                               "void main() { vec4 c = coordinates[gl_GlobalInvocationID.x];\n"
                               "  results[gl_GlobalInvocationID.x] = " +
                               lookup + "; }\n";
    const std::vector<uint32_t> code = compileCompute(source);
    if (code.empty())
        return {};
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    // A Texel is four floats, 16 bytes, which is also the array stride of vec4 in the shader's
    // buffers. Three coordinates therefore take 48 bytes in each buffer, with no padding to
    // handle.
    const VkDeviceSize bytes = coordinates.size() * sizeof(Texel);
    HostBuffer results = createHostBuffer(bytes);
    HostBuffer input = createHostBuffer(bytes);
    memcpy(input.mapped, coordinates.data(), bytes);

    // Entry i has binding number i, matching the GLSL above. The descriptor writes further down
    // rely on this when they take the type from bindings[i], so a new binding has to keep the
    // order.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
    };
    auto setLayoutInfo = vkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setLayoutInfo.bindingCount = 3;
    setLayoutInfo.pBindings = bindings;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout);
    auto layoutInfo = vkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout);
    auto moduleInfo = vkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize counts bytes, although pCode points to 32-bit words.
    moduleInfo.codeSize = code.size() * 4;
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    vkCreateShaderModule(device, &moduleInfo, nullptr, &module);
    auto pipelineInfo = vkInit<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipelineInfo.stage = vkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = pipelineLayout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);

    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2}};
    auto poolInfo = vkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
    auto allocInfo = vkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocInfo.descriptorPool = pool;
    allocInfo.descriptorSetCount = 1;
    allocInfo.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    vkAllocateDescriptorSets(device, &allocInfo, &set);

    // The layout named here has to be the one the image is in when the dispatch runs; the
    // TransitionImage call below brings it there.
    const VkDescriptorImageInfo image = {sampler, txtGetView(textureId, key), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorBufferInfo resultInfo = {results.buffer, 0, bytes};
    const VkDescriptorBufferInfo inputInfo = {input.buffer, 0, bytes};
    VkWriteDescriptorSet writes[3];
    for (uint32_t i = 0; i < 3; i++)
    {
        writes[i] = vkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = bindings[i].descriptorType;
    }
    // Each write needs the pointer that fits its descriptor type: image info for the combined
    // sampler, buffer info for the storage buffers. The pointed-to structures only have to live
    // until vkUpdateDescriptorSets returns.
    writes[0].pImageInfo = &image;
    writes[1].pBufferInfo = &resultInfo;
    writes[2].pBufferInfo = &inputInfo;
    vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);

    RenderContext ctx;
    BeginRenderTransfer(ctx);
    // Recorded ahead of the dispatch, so that the texture is readable by shaders whatever its last
    // use was.
    TransitionImage(ctx, txtGetRecord(textureId), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT);
    const VkCommandBuffer commandBuffer = recordingCommandBuffer(ctx);
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
    // One work group per coordinate, so three coordinates give three invocations.
    vkCmdDispatch(commandBuffer, uint32_t(coordinates.size()), 1, 1);
    EndRenderFlush(ctx);

    std::vector<Texel> texels(coordinates.size());
    memcpy(texels.data(), results.mapped, bytes);
    // Destroying the pool also frees the descriptor set allocated from it.
    vkDestroyDescriptorPool(device, pool, nullptr);
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyShaderModule(device, module, nullptr);
    vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    destroyHostBuffer(results);
    destroyHostBuffer(input);
    return texels;
}
