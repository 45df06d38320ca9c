#include "engine/api/grd_compute.h"

#include "app/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "shaders/shader_program.h"

RenderContext* rootContext = nullptr;

namespace
{
std::vector<RenderState> renderStateStack;

// Transfer contexts point at it: no layouts, no bindings, nothing required.
PipelineRecord emptyPipelineRecord;

void putI32(uint8_t*& out, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        *out++ = uint8_t(v >> (8 * i));
}

void acquireRecordingBuffer(RenderContext& context)
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    if (!context.parent)
        context.commandBuffer = device.beginCommandBuffer();
    else if (context.parent->commandBuffer == VK_NULL_HANDLE)
        context.parent->commandBuffer = device.beginCommandBuffer();
    context.active = 1;
    if (!rootContext)
        rootContext = &context;
}

// The cache entry of the context's key, made by build on a miss. Null when the entry cannot serve the context.
PipelineRecord* selectPipeline(RenderContext& context, uint64_t key, bool (*build)(PipelineRecord&, RenderContext&))
{
    auto found = pipelineCache.find(key);
    if (found == pipelineCache.end())
    {
        PipelineRecord record;
        record.hash = key;
        record.bindPoint = context.bindPoint;
        if (!build(record, context))
            return nullptr;
        found = pipelineCache.emplace(key, std::move(record)).first;
    }
    if (found->second.bindPoint != context.bindPoint)
    {
        LOG_ERROR("selectPipeline", __LINE__, "Pipeline %llx is not a pipeline of bind point %d",
                  (unsigned long long)key, int32_t(context.bindPoint));
        return nullptr;
    }
    return &found->second;
}

void bufferBarrier(std::vector<VkBufferMemoryBarrier>& barriers, uint32_t id, VkAccessFlags access, VkDeviceSize offset,
                   VkDeviceSize size)
{
    const GpuBufferRecord& record = gpubufferLookup(id);
    if (record.buffer == VK_NULL_HANDLE)
        return;
    auto barrier = vkInit<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    barrier.srcAccessMask = access;
    barrier.dstAccessMask = access;
    barrier.srcQueueFamilyIndex = GFXAPI::GetDeviceContext().queueFamily;
    barrier.dstQueueFamilyIndex = barrier.srcQueueFamilyIndex;
    barrier.buffer = record.buffer;
    barrier.offset = offset;
    barrier.size = size;
    barriers.push_back(barrier);
}

void allCommandsBarrier(RenderContext& context, const std::vector<VkBufferMemoryBarrier>& buffers,
                        const std::vector<VkImageMemoryBarrier>& images)
{
    vkCmdPipelineBarrier(recordingCommandBuffer(context), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, uint32_t(buffers.size()), buffers.data(),
                         uint32_t(images.size()), images.data());
}

constexpr VkAccessFlags kBufferReadWrite = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

std::vector<VkBufferMemoryBarrier> boundBufferBarriers(const RenderContext& context)
{
    std::vector<VkBufferMemoryBarrier> barriers;
    for (uint32_t id : context.writtenBuffers)
        bufferBarrier(barriers, id, kBufferReadWrite, 0, gpubufferLookup(id).size);
    return barriers;
}
} // namespace

std::array<uint8_t, kRenderStateBytes> renderStateBytes(const RenderState& state)
{
    std::array<uint8_t, kRenderStateBytes> bytes{};
    uint8_t* out = bytes.data();
    for (int32_t v : {state.cullMode, state.depthCompare, state.srcBlend, state.dstBlend, state.blendOp,
                      state.depthMinusOneToOne, state.stencilFailOp, state.stencilDepthFailOp, state.stencilPassOp,
                      state.stencilCompare, state.stencilReference, state.stencilMask})
        putI32(out, v);
    for (uint8_t v : {state.shadingRate, state.depthWrite, state.depthTest, state.stencilTest, state.stencilWrite,
                      state.conservativeRaster, state.colourWrite, state.depthClamp})
        *out++ = v;
    return bytes;
}

void PushRenderState(const RenderState& state) { renderStateStack.push_back(state); }

void PopRenderState()
{
    if (!renderStateStack.empty())
        renderStateStack.pop_back();
}

RenderState TopRenderState() { return renderStateStack.empty() ? RenderState() : renderStateStack.back(); }

RenderContext::RenderContext() : parent(rootContext) {}

RenderContext::~RenderContext()
{
    if (active)
        EndRender(*this);
    if (rootContext == this)
        rootContext = nullptr;
}

void InitChildRenderContext(RenderContext& context, RenderContext& other)
{
    context.parent = other.parent ? other.parent : &other;
}

VkCommandBuffer recordingCommandBuffer(const RenderContext& context)
{
    return context.parent ? context.parent->commandBuffer : context.commandBuffer;
}

bool BeginRenderTransfer(RenderContext& context)
{
    context.program = nullptr;
    context.pipeline = &emptyPipelineRecord;
    context.bindPoint = RenderBindTransfer;
    acquireRecordingBuffer(context);
    return true;
}

bool BeginRenderCompute(RenderContext& context, ShaderProgram* program)
{
    context.program = nullptr;
    context.active = 0;
    if (!program || program->errorFlags != 0)
        return false;
    if (!program->compute)
    {
        LOG_ERROR("BeginRenderCompute", __LINE__, "Program %d has no compute stage", program->id);
        return false;
    }
    context.program = program;
    context.bindPoint = RenderBindCompute;
    const uint64_t key = computePipelineHash(context, nullptr);
    context.pipeline = selectPipeline(context, key,
                                      [](PipelineRecord& record, RenderContext& ctx)
                                      {
                                          LOG_INFO("BeginRenderCompute", __LINE__,
                                                   "Creating new COMP Pipeline for hash %llx. Cache size: %d "
                                                   "From:<%s>",
                                                   (unsigned long long)record.hash, int32_t(pipelineCache.size()),
                                                   shaderStageLabel(*ctx.program->compute).c_str());
                                          return vk_build_pipeline_layout(record, *ctx.program) &&
                                                 BuildComputePipeline(record, *ctx.program);
                                      });
    if (!context.pipeline)
    {
        context.program = nullptr;
        return false;
    }
    context.needSets = 1;
    context.descriptorSets.clear();
    acquireRecordingBuffer(context);
    return true;
}

void EndRenderingInstance(RenderContext& context)
{
    if (context.bindPoint == RenderBindGraphics && context.renderingBegun)
    {
        vkCmdEndRendering(recordingCommandBuffer(context));
        context.renderingBegun = 0;
    }
}

namespace
{
// What every end does first: a graphics pass closes its rendering instance and its state.
void endPass(RenderContext& context)
{
    if (context.active && context.bindPoint == RenderBindGraphics)
    {
        PopRenderState();
        EndRenderingInstance(context);
    }
}
} // namespace

void EndRender(RenderContext& context)
{
    endPass(context);
    if (context.active)
    {
        if (!context.parent)
        {
            VK_REPORT(GFXAPI::GetDeviceContext().submitCommandBuffer(context.commandBuffer));
            context.commandBuffer = VK_NULL_HANDLE;
        }
        context.active = 0;
    }
    context.boundNames.clear();
    if (rootContext == &context)
        rootContext = nullptr;
}

void EndRenderSubmit(RenderContext& context, VkSemaphore wait, VkSemaphore signal, VkFence fence)
{
    endPass(context);
    if (context.active)
    {
        if (context.parent)
        {
            LOG_ERROR("EndRenderSubmit", __LINE__, "Only a context with its own command buffer can be submitted");
            EndRender(context);
            return;
        }
        DeviceContext& device = GFXAPI::GetDeviceContext();
        vkEndCommandBuffer(context.commandBuffer);
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        auto submit = vkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.waitSemaphoreCount = wait ? 1 : 0;
        submit.pWaitSemaphores = &wait;
        submit.pWaitDstStageMask = &waitStage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &context.commandBuffer;
        submit.signalSemaphoreCount = signal ? 1 : 0;
        submit.pSignalSemaphores = &signal;
        VK_REPORT(vkQueueSubmit(device.queue, 1, &submit, fence));
        context.commandBuffer = VK_NULL_HANDLE;
        context.active = 0;
    }
    context.boundNames.clear();
    if (rootContext == &context)
        rootContext = nullptr;
}

void EndRenderFlush(RenderContext& context)
{
    endPass(context);
    if (context.active)
    {
        DeviceContext& device = GFXAPI::GetDeviceContext();
        if (!context.parent)
        {
            device.submitCommandBufferAndWait(context.commandBuffer);
            context.commandBuffer = VK_NULL_HANDLE;
        }
        else
        {
            device.submitCommandBufferAndWait(context.parent->commandBuffer);
            context.parent->commandBuffer = device.beginCommandBuffer();
        }
        vkDeviceWaitIdle(device.device());
        LOG_WARN("EndRenderFlush", __LINE__, "GPUFlushAndWaitIdle!");
        context.active = 0;
    }
    if (rootContext == &context)
        rootContext = nullptr;
}

void SubmitRootCommandBuffer()
{
    if (rootContext && rootContext->commandBuffer != VK_NULL_HANDLE)
    {
        VK_REPORT(GFXAPI::GetDeviceContext().submitCommandBuffer(rootContext->commandBuffer));
        rootContext->commandBuffer = VK_NULL_HANDLE;
    }
}

void BarrierBoundResources(RenderContext& context)
{
    if (!context.active)
        return;
    EndRenderingInstance(context);
    const std::vector<VkBufferMemoryBarrier> buffers = boundBufferBarriers(context);
    if (!buffers.empty())
        allCommandsBarrier(context, buffers, {});
}

void BarrierBoundBuffers(RenderContext& context)
{
    if (!context.active)
        return;
    EndRenderingInstance(context);
    const std::vector<VkBufferMemoryBarrier> buffers = boundBufferBarriers(context);
    if (!buffers.empty())
        allCommandsBarrier(context, buffers, {});
}

void BarrierBuffers(RenderContext& context, const std::vector<BufferRange>& ranges)
{
    if (!context.active)
        return;
    EndRenderingInstance(context);
    std::vector<VkBufferMemoryBarrier> barriers;
    barriers.reserve(ranges.size());
    const VkAccessFlags access = kBufferReadWrite | VK_ACCESS_TRANSFER_WRITE_BIT;
    for (const BufferRange& range : ranges)
        if (range.buffer && range.buffer->id != 0 && range.size != 0 && range.offset >= 0)
            bufferBarrier(barriers, range.buffer->id, access, VkDeviceSize(range.offset), range.size);
    allCommandsBarrier(context, barriers, {});
}

void TransitionImage(RenderContext& context, TextureRecord& record, VkImageLayout layout, VkAccessFlags access)
{
    if (!context.active || record.layout == layout)
        return;
    auto barrier = vkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = record.access;
    barrier.dstAccessMask = access;
    barrier.oldLayout = record.layout;
    barrier.newLayout = layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = record.image;
    barrier.subresourceRange = {txtAspect(record.format), 0, record.mips, 0, uint32_t(record.layers)};
    vkCmdPipelineBarrier(recordingCommandBuffer(context), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    record.layout = layout;
    record.access = access;
}

void BarrierImage(RenderContext& context, int32_t textureId)
{
    const TextureRecord& record = txtGetRecord(textureId);
    if (!context.active || record.layout == VK_IMAGE_LAYOUT_UNDEFINED)
    {
        LOG_ERROR("BarrierImage", __LINE__, "no barrier for texture %d: context inactive or image never written",
                  textureId);
        return;
    }
    const VkAccessFlags access =
        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    const uint32_t family = GFXAPI::GetDeviceContext().queueFamily;
    auto barrier = vkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = access;
    barrier.dstAccessMask = access;
    barrier.oldLayout = record.layout;
    barrier.newLayout = record.layout;
    barrier.srcQueueFamilyIndex = family;
    barrier.dstQueueFamilyIndex = family;
    barrier.image = record.image;
    barrier.subresourceRange = {txtAspect(record.format), 0, record.mips, 0, uint32_t(record.layers)};
    vkCmdPipelineBarrier(recordingCommandBuffer(context), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}
