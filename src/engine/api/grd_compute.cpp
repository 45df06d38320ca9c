#include "engine/api/grd_compute.h"

#include "app/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"

RenderContext* rootContext = nullptr;

RenderContext::RenderContext() : parent(rootContext) {}

void InitChildRenderContext(RenderContext& context, RenderContext& other)
{
    context.parent = other.parent ? other.parent : &other;
}

VkCommandBuffer recordingCommandBuffer(const RenderContext& context)
{
    return context.parent ? context.parent->commandBuffer : context.commandBuffer;
}

namespace
{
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
} // namespace

bool BeginRenderTransfer(RenderContext& context)
{
    context.bindPoint = RenderBindTransfer;
    acquireRecordingBuffer(context);
    return true;
}

void EndRender(RenderContext& context)
{
    if (context.active)
    {
        if (!context.parent)
        {
            VK_REPORT(GFXAPI::GetDeviceContext().submitCommandBuffer(context.commandBuffer));
            context.commandBuffer = VK_NULL_HANDLE;
        }
        context.active = 0;
    }
    if (rootContext == &context)
        rootContext = nullptr;
}

void EndRenderFlush(RenderContext& context)
{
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

void BarrierBuffers(RenderContext& context, const std::vector<BufferRange>& ranges)
{
    if (!context.active)
        return;
    const DeviceContext& device = GFXAPI::GetDeviceContext();
    std::vector<VkBufferMemoryBarrier> barriers;
    barriers.reserve(ranges.size());
    const VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    for (const BufferRange& range : ranges)
    {
        if (!range.buffer || range.buffer->id == 0 || range.size == 0)
            continue;
        auto barrier = vkInit<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        barrier.srcQueueFamilyIndex = device.queueFamily;
        barrier.dstQueueFamilyIndex = device.queueFamily;
        barrier.buffer = gpubufferLookup(range.buffer->id).buffer;
        barrier.offset = VkDeviceSize(range.offset);
        barrier.size = range.size;
        barriers.push_back(barrier);
    }
    vkCmdPipelineBarrier(recordingCommandBuffer(context), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, uint32_t(barriers.size()), barriers.data(),
                         0, nullptr);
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
