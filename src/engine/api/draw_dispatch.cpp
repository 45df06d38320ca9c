/*
 * Records dispatches and draws into a context's command buffer. Each passes through prepareWork,
 * which checks bind point and resources and completes the descriptor sets; then pipeline and sets
 * are bound, and a draw also opens the rendering instance if needed and sets topology and
 * viewport. Only after the Vulkan call is the command reported to the observer and needSets
 * raised, so refused work leaves no trace in the journal. Full-screen draws go through DrawIndexed
 * with a shared index buffer and optional callbacks that supply buffers and parameters.
 */
#include "engine/api/draw_dispatch.h"

#include "core/log.h"
#include "engine/api/command_observer.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"

namespace
{
FullscreenBufferSource fullscreenBufferSource = nullptr;
FullscreenParamsSource fullscreenParamsSource = nullptr;

// The common start of a dispatch or draw: every required name bound, every declared element written.
bool prepareWork(RenderContext& context, RenderBindPoint bindPoint)
{
    if (!context.active || context.bindPoint != bindPoint)
        return false;
    if (!CheckBoundResources(context))
        return false;
    CompleteDescriptorSets(context);
    // One set for each layout of the pipeline or no work at all: bindSets binds as many sets as
    // the context holds, starting at set 0.
    return context.descriptorSets.size() == context.pipeline->setLayouts.size();
}

void bindSets(RenderContext& context, VkPipelineBindPoint bindPoint)
{
    vkCmdBindDescriptorSets(recordingCommandBuffer(context), bindPoint, context.pipeline->layout, 0,
                            uint32_t(context.descriptorSets.size()), context.descriptorSets.data(), 0, nullptr);
}

bool prepareDispatch(RenderContext& context)
{
    if (!prepareWork(context, RenderBindCompute))
        return false;
    vkCmdBindPipeline(recordingCommandBuffer(context), VK_PIPELINE_BIND_POINT_COMPUTE,
                      context.pipeline->computePipeline);
    bindSets(context, VK_PIPELINE_BIND_POINT_COMPUTE);
    return true;
}

// Every mode but points and lines falls into the triangle class, strips and wireframe included. A
// pipeline is built per class, and SetTopology picks the exact topology within it, as Vulkan ties
// dynamic topology to the pipeline's class.
PrimitiveClass classOf(PrimitiveMode mode)
{
    return mode == PrimitivePoints  ? PrimitiveClassPoints
           : mode == PrimitiveLines ? PrimitiveClassLines
                                    : PrimitiveClassTriangles;
}

// Steps 1 to 6 of every indexed draw.
bool prepareDraw(RenderContext& context, PrimitiveMode mode, GpuBufferHandle* indexBuffer)
{
    // Tested first because the mode picks the pipeline class here and later indexes the table in
    // SetTopology.
    if (mode < PrimitiveTriangles || mode > PrimitiveLines)
    {
        LOG_ERROR("DrawIndexed", __LINE__, "Unknown primitive mode %d", int32_t(mode));
        return false;
    }
    if (!prepareWork(context, RenderBindGraphics))
        return false;
    PipelineRecord& record = *context.pipeline;
    const PrimitiveClass primitiveClass = classOf(mode);
    // A failed build returns before the pipeline is bound or a rendering instance opened.
    if (!BuildGraphicsPipeline(record, primitiveClass, *context.program, context))
        return false;
    const VkCommandBuffer cb = recordingCommandBuffer(context);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, record.graphicsPipelines[primitiveClass]);
    // Opened once: renderingBegun keeps later draws on this context in the same instance.
    if (!context.renderingBegun)
        BeginRendering(context);
    // Topology and viewport are dynamic state, so they must be on the command buffer before the
    // draw call that follows.
    SetTopology(context, mode);
    SetViewportFlipped(context);
    bindSets(context, VK_PIPELINE_BIND_POINT_GRAPHICS);
    // Indices are read as 32-bit values from the start of the buffer. Draws without indices pass
    // null and leave the binding alone.
    if (indexBuffer)
        vkCmdBindIndexBuffer(cb, gpubufferLookup(indexBuffer->id).buffer, 0, VK_INDEX_TYPE_UINT32);
    return true;
}

// Two triangles over the corners 0 (0, 0), 1 (1, 0), 2 (0, 1) and 3 (1, 1), counter-clockwise.
GpuBufferHandle* fullscreenQuadIndices()
{
    // Made on the first call and handed out again from then on.
    static GpuBufferHandle* indices = nullptr;
    if (!indices)
    {
        const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
        indices = gpubufferCreateIndex("FullscreenQuadIndices", sizeof(quad));
        // On a command buffer of its own: the first full-screen draw may come inside an open rendering instance.
        RenderContext upload;
        upload.parent = nullptr;
        BeginRenderTransfer(upload);
        gpubufferUpdateRange(upload, indices, 0, sizeof(quad), quad);
        BarrierBuffers(upload, {{indices, uint32_t(sizeof(quad)), 0}});
        EndRender(upload);
    }
    return indices;
}
} // namespace

void Dispatch(RenderContext& context, uint32_t x, uint32_t y, uint32_t z)
{
    if (!prepareDispatch(context))
        return;
    vkCmdDispatch(recordingCommandBuffer(context), x, y, z);
    observeCommand(context, ObservedCommand::Dispatch, x, y, z, 0);
    // Vulkan forbids rewriting a descriptor set that recorded work still uses; the flag asks for
    // other sets for the next work.
    context.needSets = 1;
}

void DispatchIndirect(RenderContext& context, const BufferRange& arguments)
{
    // Tested ahead of the arguments, so an inactive context stays silent where a missing buffer
    // would log a warning.
    if (!context.active)
        return;
    if (!arguments.buffer || arguments.offset < 0)
    {
        LOG_WARN("DispatchIndirect", __LINE__, "The arguments of an indirect dispatch must be in a GPU buffer");
        return;
    }
    if (!prepareDispatch(context))
        return;
    // The GPU reads three 32-bit group counts, 12 bytes, at the offset, which Vulkan requires to
    // be a multiple of 4.
    vkCmdDispatchIndirect(recordingCommandBuffer(context), gpubufferLookup(arguments.buffer->id).buffer,
                          VkDeviceSize(arguments.offset));
    // The counts are known only to the GPU, so zeros go to the observer and the offset identifies
    // the command.
    observeCommand(context, ObservedCommand::DispatchIndirect, 0, 0, 0, uint32_t(arguments.offset));
    context.needSets = 1;
}

void DrawIndexed(RenderContext& context, PrimitiveMode mode, GpuBufferHandle* indexBuffer, uint32_t indexCount,
                 uint32_t instanceCount)
{
    if (!prepareDraw(context, mode, indexBuffer))
        return;
    vkCmdDrawIndexed(recordingCommandBuffer(context), indexCount, instanceCount, 0, 0, 0);
    observeCommand(context, ObservedCommand::DrawIndexed, indexCount, instanceCount, 0, 0);
    context.needSets = 1;
    // Forgets which names were bound, so the next draw has to bind its own.
    context.boundNames.reset();
}

bool Draw(RenderContext& context, PrimitiveMode mode, uint32_t vertexCount, uint32_t firstVertex,
          uint32_t instanceCount)
{
    if (!prepareDraw(context, mode, nullptr))
        return false;
    // Vulkan takes the instance count before the first vertex, the reverse of this function's
    // parameters.
    vkCmdDraw(recordingCommandBuffer(context), vertexCount, instanceCount, firstVertex, 0);
    observeCommand(context, ObservedCommand::Draw, vertexCount, instanceCount, 0, 0);
    context.needSets = 1;
    context.boundNames.reset();
    return true;
}

namespace
{
// Shared by both indirect draws; the caller's name goes into the log so that the warning points to
// the right one.
bool indirectArgumentsUsable(const RenderContext& context, const BufferRange& arguments, const char* caller)
{
    if (!context.active)
        return false;
    if (!arguments.buffer || arguments.offset < 0)
    {
        LOG_WARN(caller, __LINE__, "The arguments of an indirect draw must be in a GPU buffer");
        return false;
    }
    return true;
}
} // namespace

void DrawIndirect(RenderContext& context, PrimitiveMode mode, const BufferRange& arguments)
{
    // The arguments are tested before prepareDraw, so a bad range neither binds a pipeline nor
    // opens a rendering instance.
    if (!indirectArgumentsUsable(context, arguments, "DrawIndirect") || !prepareDraw(context, mode, nullptr))
        return;
    // One command of four 32-bit values. With a draw count of 1 the stride is not used and may be
    // 0.
    vkCmdDrawIndirect(recordingCommandBuffer(context), gpubufferLookup(arguments.buffer->id).buffer,
                      VkDeviceSize(arguments.offset), 1, 0);
    observeCommand(context, ObservedCommand::DrawIndirect, 0, 0, 0, uint32_t(arguments.offset));
    context.needSets = 1;
}

void DrawIndexedIndirect(RenderContext& context, PrimitiveMode mode, GpuBufferHandle* indexBuffer,
                         const BufferRange& arguments, uint32_t extraOffset)
{
    if (!indirectArgumentsUsable(context, arguments, "DrawIndexedIndirect") || !prepareDraw(context, mode, indexBuffer))
        return;
    // The extra offset picks one command in a buffer of several: an offset of 32 with 20 extra
    // reads the command at byte 52, and the observer is told the same 52. The sum is made in 32
    // bits, so it must stay below 4 GiB.
    vkCmdDrawIndexedIndirect(recordingCommandBuffer(context), gpubufferLookup(arguments.buffer->id).buffer,
                             VkDeviceSize(uint32_t(arguments.offset) + extraOffset), 1, 0);
    observeCommand(context, ObservedCommand::DrawIndexedIndirect, 0, 0, 0, uint32_t(arguments.offset) + extraOffset);
    context.needSets = 1;
}

// Replaces the earlier callback; with null, full-screen draws start with no buffers of their own.
void fullscreenSetBufferSource(FullscreenBufferSource source) { fullscreenBufferSource = source; }

void fullscreenSetParamsSource(FullscreenParamsSource source) { fullscreenParamsSource = source; }

void DrawFullscreenList(RenderContext& context, const std::vector<TextureHandle*>& textures)
{
    if (!context.active)
        return;
    GpuBufferHandle* indices = fullscreenQuadIndices();
    BufferBindings buffers;
    if (fullscreenBufferSource)
        fullscreenBufferSource(buffers);
    TextureBindings bound;
    // The first null ends the list: with {a, null, b} only a is bound, as s_texture0. Each texture
    // is bound at mip 0.
    for (size_t i = 0; i < textures.size() && textures[i]; i++)
        bound["s_texture" + std::to_string(i)] = textureBindingMip(textures[i], 0);
    const char* params = "BasicDeferredParamsBuffer";
    // The parameter callback is a fallback, asked only when nobody has supplied this name. The
    // buffers from the other callback are not bound until below, so the map has to be searched as
    // well as the context.
    if (fullscreenParamsSource && !isBound(context, params) && !buffers.count(params))
        fullscreenParamsSource(context);
    BindTextures(context, bound);
    BindBuffers(context, buffers);
    DrawIndexed(context, PrimitiveTriangles, indices, 6, 1);
}

void DrawFullscreen(RenderContext& context, std::initializer_list<TextureHandle*> textures)
{
    DrawFullscreenList(context, std::vector<TextureHandle*>(textures));
}

void BeginRendering(RenderContext& context)
{
    if (!context.active || context.bindPoint != RenderBindGraphics)
        return;
    auto info = vkInit<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    info.renderArea = {{0, 0}, {context.width, context.height}};
    info.layerCount = 1;
    info.colorAttachmentCount = uint32_t(context.colourAttachments.size());
    info.pColorAttachments = context.colourAttachments.data();
    // Depth and stencil share one attachment description; a null pointer tells Vulkan that the
    // aspect is unused.
    info.pDepthAttachment = context.hasDepth ? &context.depthAttachment : nullptr;
    info.pStencilAttachment = context.hasStencil ? &context.depthAttachment : nullptr;
    const VkCommandBuffer cb = recordingCommandBuffer(context);
    vkCmdBeginRendering(cb, &info);
    // The scissor covers the whole target and is set only here, not per draw. A narrower one has
    // to be set after the instance is opened, and then stays for the draws that follow.
    const VkRect2D scissor = {{0, 0}, {context.width, context.height}};
    vkCmdSetScissor(cb, 0, 1, &scissor);
    context.renderingBegun = 1;
}

void SetTopology(RenderContext& context, PrimitiveMode mode)
{
    if (!context.active)
        return;
    // Indexed by the mode, so the order must match the values from PrimitiveTriangles to
    // PrimitiveLines.
    static const VkPrimitiveTopology topologies[] = {
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST};
    if (mode < PrimitiveTriangles || mode > PrimitiveLines)
        return;
    const VkCommandBuffer cb = recordingCommandBuffer(context);
    vkCmdSetPrimitiveTopology(cb, topologies[mode]);
    observePrimitiveMode(context, mode);
    // Where the polygon mode is not dynamic, the pipeline's own stands.
    if (dynamicPolygonMode())
        pfnCmdSetPolygonModeEXT(cb, mode == PrimitiveWireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL);
}

void SetViewportFlipped(RenderContext& context)
{
    if (!context.active)
        return;
    // Starting at the bottom with a negative height turns the y axis up: at a height of 1080,
    // clip-space y = 1 lands on row 0 and y = -1 on row 1080. The flip also reverses the winding
    // seen on screen, so front faces and culling depend on it.
    const VkViewport viewport = {0.0f, float(context.height), float(context.width), -float(context.height), 0.0f, 1.0f};
    vkCmdSetViewport(recordingCommandBuffer(context), 0, 1, &viewport);
}

void SetFragmentShadingRate(RenderContext& context, uint32_t width, uint32_t height)
{
    if (!context.active)
        return;
    // A pass that did not ask for the dynamic rate is a caller's mistake and is logged; a device
    // without the feature is passed over silently below.
    if (!context.state.shadingRate)
    {
        LOG_ERROR("SetFragmentShadingRate", __LINE__, "The pass's state has no dynamic shading rate");
        return;
    }
    if (!pfnCmdSetFragmentShadingRateKHR || !GFXAPI::GetDeviceContext().fragmentShadingRateSupported)
        return;
    const VkExtent2D size = {width, height};
    // Keeping twice lets the rate set here stand against both the primitive's and the attachment's
    // rate.
    const VkFragmentShadingRateCombinerOpKHR keep[2] = {VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR,
                                                        VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR};
    pfnCmdSetFragmentShadingRateKHR(recordingCommandBuffer(context), &size, keep);
}
