/*
 * Draws ImGui's finished draw data into a Vulkan image with dynamic rendering. Init builds the
 * program, the layouts and the font texture; NewFrame then gives the font atlas its descriptor set
 * before the UI is built, and Render uploads and draws the result. Parameters, vertices and
 * indices share one mapped buffer per frame slot, and the vertex shader gets its vertices from a
 * storage buffer rather than vertex attributes. Set 0 holds that buffer and set 1 the texture,
 * whose descriptor set handle travels through ImGui as the ImTextureID.
 */
#include "editor/ui_renderer.h"

#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_sampler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/ui_textures.h"
#include "shaders/shader_program.h"

#include <imgui.h>

#include <cstring>
#include <vector>

UIRenderer uiRenderer;

namespace
{
constexpr VkDeviceSize kAlignment = 256; // covers every offset alignment the device may ask for

// The mask works only because kAlignment is a power of two: 1 and 256 both give 256, and 257 gives
// 512.
VkDeviceSize alignUp(VkDeviceSize value) { return (value + kAlignment - 1) & ~(kAlignment - 1); }

VkDevice device() { return GFXAPI::GetDeviceContext().device(); }

// The caller owns the module and destroys it once the pipeline is made. Vulkan wants the code size
// in bytes, while the vector counts 32-bit words.
VkShaderModule createModule(const std::vector<uint32_t>& words)
{
    auto info = vkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = words.size() * sizeof(uint32_t);
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    VK_REPORT(vkCreateShaderModule(device(), &info, nullptr, &module));
    return module;
}

// Copied byte for byte into the uniform buffer, so its layout must match the shader's UIParams
// block. Render fills it so that position * scale + translate is a clip-space coordinate.
struct UIParams
{
    float scale[2];
    float translate[2];
};
} // namespace

// Needs a live ImGui context with its fonts already added. When the program is missing or
// unsuitable it returns false with `program` null, which Render tests, so the target is then still
// cleared but no UI is drawn.
bool UIRenderer::Init()
{
    program = shaderCreateProgramVsFs("shaders/ui_imgui.vsh", "shaders/ui_imgui.fsh", {});
    if (!program || program->errorFlags || !program->vertex || !program->fragment)
    {
        LOG_ERROR("UIRenderer::Init", __LINE__, "The editor UI program did not build");
        program = nullptr;
        return false;
    }
    const ShaderReflection& vertex = program->vertex->reflection;
    const ShaderReflection& fragment = program->fragment->reflection;
    const auto sampler = fragment.sampled_resources.find("s_uiTexture");
    // The sampler's binding is compared with a constant because texture sets use the shared layout
    // from uiTextureSetLayout, not one made from this shader. The other two bindings may have any
    // number, as the layout below is built from the reflected values.
    if (!vertex.buffer_resources.contains("UIVertexBuffer") || !vertex.uniform_buffer_resources.contains("UIParams") ||
        sampler == fragment.sampled_resources.end() || uint32_t(sampler->second.binding) != kUITextureBinding)
    {
        LOG_ERROR("UIRenderer::Init", __LINE__, "The editor UI program declares other resources than expected");
        program = nullptr;
        return false;
    }
    vertexBinding = uint32_t(vertex.buffer_resources.at("UIVertexBuffer").binding);
    paramsBinding = uint32_t(vertex.uniform_buffer_resources.at("UIParams").binding);

    const VkDescriptorSetLayoutBinding bindings[] = {
        {vertexBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {paramsBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
    };
    auto setInfo = vkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = 2;
    setInfo.pBindings = bindings;
    VK_REPORT(vkCreateDescriptorSetLayout(device(), &setInfo, nullptr, &vertexSetLayout));
    // The position in this array is the set number: 0 for the buffer, 1 for the texture. Render's
    // bind calls rely on the same order.
    const VkDescriptorSetLayout sets[] = {vertexSetLayout, uiTextureSetLayout()};
    auto layoutInfo = vkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 2;
    layoutInfo.pSetLayouts = sets;
    VK_REPORT(vkCreatePipelineLayout(device(), &layoutInfo, nullptr, &layout));

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas if that has not happened yet. The pixels remain the atlas's property, so
    // they are not freed here.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    fontTexture = txtCreate("ImGuiFont", Texture2D, width, height, Rgba8);
    CpuImage image;
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    TextureUpdate(fontTexture, &image, 0);
    return true;
}

void UIRenderer::NewFrame()
{
    // Init makes the font texture only after its checks have passed; before that there is no set
    // to hand out.
    if (!fontTexture)
        return;
    // Draw commands carry this set as their texture id, so it has to be in the atlas before the UI
    // records any text for the frame.
    const VkDescriptorSet set = txtUIDescriptorSet(fontTexture->id, {0, 1, -1, 0}, samplerForKind(SamplerKind(4)));
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(set));
}

// Keeps a single pipeline, for the format used last. With dynamic rendering the colour format is
// part of the pipeline, so another format means building it again. Returns false when no pipeline
// results, and Render then skips the drawing.
bool UIRenderer::EnsurePipeline(VkFormat format)
{
    if (pipeline && pipelineFormat == format)
        return true;
    if (pipeline)
        vkDestroyPipeline(device(), pipeline, nullptr);
    pipeline = VK_NULL_HANDLE;

    const VkShaderModule vertexModule = createModule(program->vertex->reflection.spirv);
    const VkShaderModule fragmentModule = createModule(program->fragment->reflection.spirv);
    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0] = vkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertexModule;
    stages[0].pName = "main";
    // The copy carries over the structure type and the "main" entry point; only the stage and
    // module differ.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragmentModule;

    // Left empty on purpose: there are no vertex bindings or attributes to describe, since
    // vertices are read from UIVertexBuffer. A change to ImDrawVert therefore has to be matched in
    // the shader, not here.
    const auto vertexInput =
        vkInit<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly =
        vkInit<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = vkInit<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // The counts are required even though the viewport and scissor themselves are dynamic and set
    // while recording.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster =
        vkInit<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // UI triangles may come in either winding, for example from a rectangle with swapped corners,
    // so none may be culled.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample =
        vkInit<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    // Alpha uses a source factor of ONE so that an opaque target stays opaque: alpha 0.25 over 1
    // gives 0.25 + 0.75 = 1. With SRC_ALPHA it would drop to 0.0625 + 0.75 = 0.8125.
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    auto colourBlend =
        vkInit<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    colourBlend.attachmentCount = 1;
    colourBlend.pAttachments = &blend;
    // Zeroed, so depth and stencil tests are off and the draw order alone decides what is on top.
    const auto depth =
        vkInit<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = vkInit<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;
    // Takes the place of a render pass: it is chained into the pipeline info below and names the
    // attachment format, which must be that of the view given to Render.
    auto rendering = vkInit<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;

    auto info = vkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &colourBlend;
    info.pDynamicState = &dynamic;
    info.layout = layout;
    info.basePipelineIndex = -1;
    VK_REPORT(
        vkCreateGraphicsPipelines(device(), GFXAPI::GetDeviceContext().pipelineCache, 1, &info, nullptr, &pipeline));
    // The modules are needed only during pipeline creation, so they can go whether or not it
    // succeeded.
    vkDestroyShaderModule(device(), vertexModule, nullptr);
    vkDestroyShaderModule(device(), fragmentModule, nullptr);
    pipelineFormat = format;
    return pipeline != VK_NULL_HANDLE;
}

// Returns the current frame slot's buffer, replaced by a larger one when `bytes` does not fit. Old
// contents are not carried over, so the caller must write everything again. If creation fails,
// `mapped` is null, which the caller must check.
UIRenderer::FrameBuffers& UIRenderer::SlotBuffer(VkDeviceSize bytes)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    // The slot's previous frame has finished (its fence was waited on), so its buffer may be replaced.
    FrameBuffers& slot = slots[ctx.frameSlot % 3];
    if (slot.size >= bytes)
        return slot;
    if (slot.buffer)
        vmaDestroyBuffer(ctx.allocator, slot.buffer, slot.allocation);
    // Clearing first means that a failed creation leaves size 0 and no mapping, so the next call
    // tries again instead of using the destroyed buffer.
    slot = {};
    auto info = vkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Twice the need leaves room for a UI that grows a little each frame: 100000 bytes gives
    // 200000. Small requests get at least 65536.
    info.size = std::max<VkDeviceSize>(bytes * 2, 64 * 1024);
    info.usage =
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    VmaAllocationCreateInfo allocation{};
    allocation.usage = VMA_MEMORY_USAGE_AUTO;
    // The buffer stays mapped for its whole life. Sequential-write memory may be uncached, so
    // write it in order and do not read it back.
    allocation.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    VmaAllocationInfo result{};
    if (vmaCreateBuffer(ctx.allocator, &info, &allocation, &slot.buffer, &slot.allocation, &result) == VK_SUCCESS)
    {
        slot.mapped = result.pMappedData;
        slot.size = info.size;
    }
    return slot;
}

// Records one complete rendering pass, so the command buffer must not be inside another, and
// `target` must already be in the colour attachment layout.
void UIRenderer::Render(const ImDrawData* drawData, VkCommandBuffer commandBuffer, VkImageView target, VkFormat format,
                        VkExtent2D extent, const VkClearColorValue& clear)
{
    auto attachment = vkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    attachment.imageView = target;
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.clearValue.color = clear;
    auto rendering = vkInit<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, extent};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    // Begun before it is known whether anything can be drawn, because the clear has to happen even
    // for an empty UI.
    vkCmdBeginRendering(commandBuffer, &rendering);

    // The order matters: EnsurePipeline dereferences `program`, so the null test comes first, and
    // no pipeline is built until there are vertices.
    const bool drawable = program && drawData && drawData->TotalVtxCount > 0 && EnsurePipeline(format);
    if (drawable)
    {
        // One host-visible block per frame slot: parameters, then vertices, then indices.
        const VkDeviceSize vertexOffset = kAlignment;
        const VkDeviceSize vertexBytes = VkDeviceSize(drawData->TotalVtxCount) * sizeof(ImDrawVert);
        // With 100 vertices of 20 bytes, the vertices end at 256 + 2000 = 2256 and the indices
        // start at 2304.
        const VkDeviceSize indexOffset = alignUp(vertexOffset + vertexBytes);
        const VkDeviceSize indexBytes = VkDeviceSize(drawData->TotalIdxCount) * sizeof(ImDrawIdx);
        FrameBuffers& slot = SlotBuffer(indexOffset + indexBytes);
        if (slot.mapped)
        {
            auto* base = static_cast<uint8_t*>(slot.mapped);
            // Maps the display rectangle to -1..1. For a width of 800 starting at x = 100, scale
            // is 0.0025 and translate -1.25, so 100 gives -1 and 900 gives 1. Y needs no flip,
            // since Vulkan's clip space also points down.
            const UIParams params{{2.0f / drawData->DisplaySize.x, 2.0f / drawData->DisplaySize.y},
                                  {-1.0f - drawData->DisplayPos.x * 2.0f / drawData->DisplaySize.x,
                                   -1.0f - drawData->DisplayPos.y * 2.0f / drawData->DisplaySize.y}};
            memcpy(base, &params, sizeof(params));
            auto* vertices = reinterpret_cast<ImDrawVert*>(base + vertexOffset);
            auto* indices = reinterpret_cast<ImDrawIdx*>(base + indexOffset);
            // Lists are packed back to back in this order; the draw loop below must walk them in
            // the same order for its offsets to match.
            for (int n = 0; n < drawData->CmdListsCount; ++n)
            {
                const ImDrawList* list = drawData->CmdLists[n];
                memcpy(vertices, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
                memcpy(indices, list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
                vertices += list->VtxBuffer.Size;
                indices += list->IdxBuffer.Size;
            }

            DeviceContext& ctx = GFXAPI::GetDeviceContext();
            auto allocate = vkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
            allocate.descriptorPool = ctx.descriptorPools.pools[ctx.descriptorPools.current];
            allocate.descriptorSetCount = 1;
            allocate.pSetLayouts = &vertexSetLayout;
            VkDescriptorSet vertexSet = VK_NULL_HANDLE;
            // If the pool has no set left, this frame's UI is left out but the pass is still
            // cleared and ended properly.
            if (vkAllocateDescriptorSets(device(), &allocate, &vertexSet) == VK_SUCCESS)
            {
                // The range begins at the first vertex, past the parameters, so vertex numbers in
                // the draws count from there.
                const VkDescriptorBufferInfo vertexInfo{slot.buffer, vertexOffset,
                                                        std::max<VkDeviceSize>(vertexBytes, 4)};
                const VkDescriptorBufferInfo paramsInfo{slot.buffer, 0, sizeof(UIParams)};
                VkWriteDescriptorSet writes[2] = {};
                for (VkWriteDescriptorSet& write : writes)
                {
                    write = vkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                    write.dstSet = vertexSet;
                    write.descriptorCount = 1;
                }
                writes[0].dstBinding = vertexBinding;
                writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                writes[0].pBufferInfo = &vertexInfo;
                writes[1].dstBinding = paramsBinding;
                writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                writes[1].pBufferInfo = &paramsInfo;
                vkUpdateDescriptorSets(device(), 2, writes, 0, nullptr);

                vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
                vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &vertexSet, 0,
                                        nullptr);
                // The index width follows ImDrawIdx, which an ImGui configuration can change from
                // 16 to 32 bits.
                vkCmdBindIndexBuffer(commandBuffer, slot.buffer, indexOffset,
                                     sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
                const VkViewport viewport{0, 0, float(extent.width), float(extent.height), 0.0f, 1.0f};
                vkCmdSetViewport(commandBuffer, 0, 1, &viewport);

                const ImVec2 origin = drawData->DisplayPos;
                const ImVec2 scale = drawData->FramebufferScale;
                int32_t globalVertex = 0;
                uint32_t globalIndex = 0;
                for (int n = 0; n < drawData->CmdListsCount; ++n)
                {
                    const ImDrawList* list = drawData->CmdLists[n];
                    for (const ImDrawCmd& command : list->CmdBuffer)
                    {
                        // Callbacks are not run by this renderer, so one added to a draw list has
                        // no effect.
                        if (command.UserCallback)
                            continue;
                        // Clip rectangles are in display coordinates, the scissor in target
                        // pixels: with origin 100 and framebuffer scale 2, x = 150 becomes 100.
                        // Clamping to the target matters because Vulkan forbids negative scissor
                        // offsets.
                        const float x0 = std::max((command.ClipRect.x - origin.x) * scale.x, 0.0f);
                        const float y0 = std::max((command.ClipRect.y - origin.y) * scale.y, 0.0f);
                        const float x1 = std::min((command.ClipRect.z - origin.x) * scale.x, float(extent.width));
                        const float y1 = std::min((command.ClipRect.w - origin.y) * scale.y, float(extent.height));
                        const auto texture = reinterpret_cast<VkDescriptorSet>(command.GetTexID());
                        // Must come before the scissor is built: a negative width or height has no
                        // valid unsigned value. A null set cannot be bound either.
                        if (x1 <= x0 || y1 <= y0 || !texture)
                            continue;
                        const VkRect2D scissor{{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
                        vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
                        // Only set 1 changes between commands; set 0 stays bound because the
                        // pipeline layout is the same.
                        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &texture,
                                                0, nullptr);
                        // Indices count from their own list's vertices, so both bases are added.
                        // After a list with 40 vertices and 60 indices, a command with IdxOffset 6
                        // and VtxOffset 0 starts at index 66 with vertex offset 40.
                        vkCmdDrawIndexed(commandBuffer, command.ElemCount, 1, globalIndex + command.IdxOffset,
                                         globalVertex + int32_t(command.VtxOffset), 0);
                    }
                    // Advances by the whole list, even when some of its commands were skipped, to
                    // stay in step with the copied data.
                    globalVertex += list->VtxBuffer.Size;
                    globalIndex += uint32_t(list->IdxBuffer.Size);
                }
            }
        }
    }
    // Reached on every path, as the matching begin is unconditional.
    vkCmdEndRendering(commandBuffer);
}
