#include "engine/api/draw_dispatch.h"

#include "app/log.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"

namespace
{
// The common start of a dispatch: every required name bound, every declared element written, the pipeline
// and the sets bound.
bool prepareDispatch(RenderContext& context)
{
    if (!context.active || context.bindPoint != RenderBindCompute)
        return false;
    if (!CheckBoundResources(context))
        return false;
    CompleteDescriptorSets(context);
    if (context.descriptorSets.size() != context.pipeline->setLayouts.size())
        return false;
    const VkCommandBuffer cb = recordingCommandBuffer(context);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, context.pipeline->computePipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, context.pipeline->layout, 0,
                            uint32_t(context.descriptorSets.size()), context.descriptorSets.data(), 0, nullptr);
    return true;
}
} // namespace

void Dispatch(RenderContext& context, uint32_t x, uint32_t y, uint32_t z)
{
    if (!prepareDispatch(context))
        return;
    vkCmdDispatch(recordingCommandBuffer(context), x, y, z);
    context.needSets = 1;
}

void DispatchIndirect(RenderContext& context, const BufferRange& arguments)
{
    if (!context.active)
        return;
    if (!arguments.buffer || arguments.offset < 0)
    {
        LOG_WARN("DispatchIndirect", __LINE__, "The arguments of an indirect dispatch must be in a GPU buffer");
        return;
    }
    if (!prepareDispatch(context))
        return;
    vkCmdDispatchIndirect(recordingCommandBuffer(context), gpubufferLookup(arguments.buffer->id).buffer,
                          VkDeviceSize(arguments.offset));
    context.needSets = 1;
}
