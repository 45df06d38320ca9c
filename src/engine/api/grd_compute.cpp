/*
 * Opens, closes and synchronises the contexts through which Vulkan commands are recorded. The
 * first context to begin becomes the root and owns a command buffer; contexts built while it is
 * active record into that same buffer, and ending them submits nothing by itself. Graphics and
 * compute begins take their pipeline record from a shared cache, and graphics passes also push
 * their render state and move their targets into attachment layouts. The barrier functions rely on
 * the layout and access stored in each texture record, so those must be changed in step with the
 * recorded commands.
 */
#include "engine/api/grd_compute.h"

#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "shaders/shader_program.h"

// The context that currently owns the frame's recording, or null. New contexts read it in their
// constructor, and the ends and the destructor clear it when the root itself finishes.
RenderContext* rootContext = nullptr;

namespace
{
std::vector<RenderState> renderStateStack;

// Transfer contexts point at it: no layouts, no bindings, nothing required.
PipelineRecord emptyPipelineRecord;

void acquireRecordingBuffer(RenderContext& context)
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    // A parent can be without a buffer after SubmitRootCommandBuffer. The new one is stored on the
    // parent, not on this context, so that its other children record into it too.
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
        // A failed build is not cached, so the next begin with the same key tries again.
        if (!build(record, context))
            return nullptr;
        found = pipelineCache.emplace(key, std::move(record)).first;
    }
    // A pipeline can only be bound at the bind point it was made for, so an entry of the other
    // kind under this key is refused.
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
    // An id without a Vulkan buffer adds no barrier, so callers may pass ids whose buffer is gone.
    if (record.buffer == VK_NULL_HANDLE)
        return;
    auto barrier = vkInit<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    // The same mask on both sides covers reads and writes in either direction. Equal queue
    // families below mean that no ownership is transferred.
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
    // All stages on both sides: everything recorded earlier finishes before anything later starts,
    // so callers need not know which stages touched the resources.
    vkCmdPipelineBarrier(recordingCommandBuffer(context), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, uint32_t(buffers.size()), buffers.data(),
                         uint32_t(images.size()), images.data());
}

constexpr VkAccessFlags kBufferReadWrite = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

std::vector<VkBufferMemoryBarrier> boundBufferBarriers(const RenderContext& context)
{
    std::vector<VkBufferMemoryBarrier> barriers;
    // Covers each written buffer over its whole size, looked up now and not when it was bound.
    for (uint32_t id : context.writtenBuffers)
        bufferBarrier(barriers, id, kBufferReadWrite, 0, gpubufferLookup(id).size);
    return barriers;
}

constexpr VkAccessFlags kImageReadWrite =
    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

VkImageMemoryBarrier imageBarrier(const TextureRecord& record, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                                  VkImageLayout oldLayout, VkImageLayout newLayout, uint32_t family)
{
    auto barrier = vkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = family;
    barrier.dstQueueFamilyIndex = family;
    barrier.image = record.image;
    // Spans the record's mips and layers from the first on, because the record keeps a single
    // layout for the whole image.
    barrier.subresourceRange = {txtAspect(record.format), 0, record.mips, 0, uint32_t(record.layers)};
    return barrier;
}

// A barrier that keeps the texture's layout; false, after a log line, for a texture never written.
bool keepLayoutBarrier(std::vector<VkImageMemoryBarrier>& barriers, int32_t textureId, VkAccessFlags access,
                       const char* label)
{
    const TextureRecord& record = txtGetRecord(textureId);
    // Vulkan does not accept the undefined layout as the target of a barrier, so there is no
    // layout to keep for such an image.
    if (record.id == 0 || record.layout == VK_IMAGE_LAYOUT_UNDEFINED)
    {
        LOG_ERROR(label, __LINE__, "no barrier for texture %d: the image was never written", textureId);
        return false;
    }
    barriers.push_back(
        imageBarrier(record, access, access, record.layout, record.layout, GFXAPI::GetDeviceContext().queueFamily));
    return true;
}

// The one format treated as having stencil here. It decides both the depth layouts and hasStencil,
// so a further combined format has to be added to this test.
bool isDepthStencil(VkFormat format) { return format == VK_FORMAT_D32_SFLOAT_S8_UINT; }

// The context's render area and targets from the framebuffer's slots.
void SetRenderTargets(RenderContext& context, const GFXAPI::Framebuffer& framebuffer)
{
    // Filled in before the pipeline key is computed, since the key is made from the context as
    // well as the framebuffer.
    context.width = fbWidth(&framebuffer);
    context.height = fbHeight(&framebuffer);
    context.depthTarget = framebuffer.attachments[SlotDepth].texture;
    context.stencilTarget = framebuffer.attachments[SlotStencil].texture;
    context.colourTargetCount = std::min<uint32_t>(framebuffer.colourCount, 6);
    for (uint32_t i = 0; i < context.colourTargetCount; i++)
        context.colourTargets[i] = framebuffer.attachments[framebuffer.colourSlots[i]].texture;
}

// Attachment descriptions of the pass and the transitions its targets need. A pass that writes no depth keeps
// its depth target in the read-only depth layout, so that it can sample it while testing against it.
void PrepareAttachments(RenderContext& context, const GFXAPI::Framebuffer& framebuffer)
{
    TransitionBatch batch;
    // Cleared first because a context can be begun again, this time with a framebuffer that has no
    // depth.
    context.hasDepth = 0;
    context.hasStencil = 0;
    context.depthAttachmentTexture = 0;
    context.colourAttachments.assign(framebuffer.colourCount,
                                     vkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO));
    for (uint32_t i = 0; i < framebuffer.colourCount; i++)
    {
        const GFXAPI::Framebuffer::Attachment& slot = framebuffer.attachments[framebuffer.colourSlots[i]];
        VkRenderingAttachmentInfo& info = context.colourAttachments[i];
        info.imageView = txtGetView(slot.texture->id, {slot.mip, 1, slot.layer, ViewIdentity});
        info.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
        // Loading keeps what earlier passes drew. The clear value set below has no effect unless
        // the load operation is changed to clear.
        info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        info.clearValue.color = {{1.0f, 0.0f, 1.0f, 1.0f}};
        QueueImageTransition(batch, txtGetRecord(slot.texture->id), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                             VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    }
    // Searches all attachment slots and stops at the first depth texture, so a combined depth and
    // stencil texture is set up once.
    for (const GFXAPI::Framebuffer::Attachment& slot : framebuffer.attachments)
    {
        if (!slot.texture || !imgIsDepthType(slot.texture->type))
            continue;
        TextureRecord& record = txtGetRecord(slot.texture->id);
        const bool stencil = isDepthStencil(record.format);
        const RenderState& state = context.state;
        // Writing stencil alone also needs the writable layout, because one layout covers both
        // aspects of a combined image.
        const bool writes = state.depthWrite || state.stencilWrite;
        VkImageLayout layout;
        VkAccessFlags access;
        if (writes)
        {
            layout =
                stencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
            access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        }
        else
        {
            layout =
                stencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL;
            access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
        }
        VkRenderingAttachmentInfo& info = context.depthAttachment;
        info = vkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        info.imageView = txtGetView(slot.texture->id, {0, 1, -1, ViewIdentity});
        info.imageLayout = layout;
        info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        info.clearValue.depthStencil = {1.0f, 0};
        context.hasDepth = 1;
        context.hasStencil = stencil ? 1 : 0;
        context.depthAttachmentTexture = slot.texture->id;
        QueueImageTransition(batch, record, layout, access);
        break;
    }
    // All transitions go out in one barrier, before rendering begins.
    RecordTransitionBatch(context, batch);
}
} // namespace

void PushRenderState(const RenderState& state) { renderStateStack.push_back(state); }

void PopRenderState()
{
    if (!renderStateStack.empty())
        renderStateStack.pop_back();
}

// With no pass open this gives a default-constructed state, so callers need not test for an empty
// stack.
RenderState TopRenderState() { return renderStateStack.empty() ? RenderState() : renderStateStack.back(); }

// The parent is fixed by who is root at construction, not at begin. A context built while nothing
// records has no parent and gets its own command buffer.
RenderContext::RenderContext() : parent(rootContext) {}

RenderContext::~RenderContext()
{
    // A context left open is ended here, so its recorded work is still submitted and a graphics
    // state is still popped.
    if (active)
        EndRender(*this);
    if (rootContext == this)
        rootContext = nullptr;
}

void InitChildRenderContext(RenderContext& context, RenderContext& other)
{
    // Links to the top of the chain: if the other context is itself a child, its parent is taken.
    // recordingCommandBuffer looks only one level up, so a deeper chain would find the wrong
    // buffer.
    context.parent = other.parent ? other.parent : &other;
}

VkCommandBuffer recordingCommandBuffer(const RenderContext& context)
{
    // Looked up on each use, because a flush or an early submit replaces the parent's buffer. A
    // handle kept across those calls would be stale.
    return context.parent ? context.parent->commandBuffer : context.commandBuffer;
}

bool BeginRenderTransfer(RenderContext& context)
{
    context.program = nullptr;
    // The empty record lets code that reads the context's pipeline run without a null test. No
    // render state is pushed, and the transfer bind point keeps endPass from popping one.
    context.pipeline = &emptyPipelineRecord;
    context.bindPoint = RenderBindTransfer;
    acquireRecordingBuffer(context);
    return true;
}

bool BeginRenderGfx(RenderContext& context, ShaderProgram* program, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state)
{
    context.program = nullptr;
    // Cleared before the checks, so that after a refused begin the matching end finds an inactive
    // context and neither pops nor submits.
    context.active = 0;
    if (!program || program->errorFlags != 0)
        return false;
    if (!framebuffer || framebuffer->dirty)
    {
        LOG_ERROR("BeginRenderGfx", __LINE__, "A graphics pass needs a validated framebuffer");
        return false;
    }
    if (!program->vertex || !program->fragment || program->tessellation || program->compute)
    {
        LOG_ERROR("BeginRenderGfx", __LINE__,
                  "Program %d needs vertex and fragment stages (and no others but "
                  "geometry)",
                  program->id);
        return false;
    }
    context.program = program;
    context.bindPoint = RenderBindGraphics;
    // Rendering is not begun here. The target transitions have to be recorded outside a rendering
    // instance.
    context.renderingBegun = 0;
    context.state = state;
    SetRenderTargets(context, *framebuffer);
    const uint64_t key = computePipelineHash(context, framebuffer);
    // On a cache miss only the name and the pipeline layout are made for a graphics record; a
    // compute record gets its pipeline at once.
    context.pipeline = selectPipeline(context, key,
                                      [](PipelineRecord& record, RenderContext& ctx)
                                      {
                                          LOG_INFO("BeginRenderGfx", __LINE__,
                                                   "Creating new GFX Pipeline for hash %llx. Cache size: %d",
                                                   (unsigned long long)record.hash, int32_t(pipelineCache.size()));
                                          record.name = shaderStageLabel(*ctx.program->fragment);
                                          return vk_build_pipeline_layout(record, *ctx.program);
                                      });
    if (!context.pipeline)
    {
        context.program = nullptr;
        return false;
    }
    // Pushed only after the last check that can fail, so a refused begin leaves the stack balanced
    // with the single pop in endPass.
    PushRenderState(state);
    context.needSets = 1;
    context.descriptorSets.clear();
    // Must come before PrepareAttachments. Queueing a transition already changes the texture's
    // record, but on an inactive context the batch would not be recorded, and the record would
    // then name a layout the image does not have.
    acquireRecordingBuffer(context);
    PrepareAttachments(context, *framebuffer);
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
    // There are no render targets in a compute pass, so no framebuffer goes into the key.
    const uint64_t key = computePipelineHash(context, nullptr);
    context.pipeline = selectPipeline(context, key,
                                      [](PipelineRecord& record, RenderContext& ctx)
                                      {
                                          LOG_INFO("BeginRenderCompute", __LINE__,
                                                   "Creating new COMP Pipeline for hash %llx. Cache size: %d "
                                                   "From:<%s>",
                                                   (unsigned long long)record.hash, int32_t(pipelineCache.size()),
                                                   shaderStageLabel(*ctx.program->compute).c_str());
                                          // The pipeline is built only if the layout succeeded,
                                          // and a failure of either keeps the record out of the
                                          // cache.
                                          return vk_build_pipeline_layout(record, *ctx.program) &&
                                                 BuildComputePipeline(record, *ctx.program);
                                      });
    if (!context.pipeline)
    {
        context.program = nullptr;
        return false;
    }
    // Descriptor sets of an earlier pass on this context are dropped, and the flag marks that new
    // ones are needed.
    context.needSets = 1;
    context.descriptorSets.clear();
    acquireRecordingBuffer(context);
    return true;
}

void EndRenderingInstance(RenderContext& context)
{
    // Can be called repeatedly: the flag makes a second call do nothing. The context stays active,
    // so barriers can follow in the same command buffer.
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
    // Leaves the active flag set, because the callers still test it to decide whether there is
    // something to submit.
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
        // A child only goes inactive; its commands stay in the parent's buffer and reach the GPU
        // when that is submitted. Calling this again on an ended context submits nothing.
        if (!context.parent)
        {
            VK_REPORT(GFXAPI::GetDeviceContext().submitCommandBuffer(context.commandBuffer));
            context.commandBuffer = VK_NULL_HANDLE;
        }
        context.active = 0;
    }
    context.boundNames.reset();
    if (rootContext == &context)
        rootContext = nullptr;
}

bool EndRenderSubmit(RenderContext& context, VkSemaphore wait, VkSemaphore signal, VkFence fence)
{
    endPass(context);
    bool submitted = false;
    if (context.active)
    {
        if (context.parent)
        {
            LOG_ERROR("EndRenderSubmit", __LINE__, "Only a context with its own command buffer can be submitted");
            EndRender(context);
            return false;
        }
        DeviceContext& device = GFXAPI::GetDeviceContext();
        vkEndCommandBuffer(context.commandBuffer);
        // Only colour output waits for the semaphore; earlier stages may already run before it is
        // signalled.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        auto submit = vkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        // A null semaphore gives a count of 0, and Vulkan then ignores the pointer beside it.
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
        submitted = true;
    }
    context.boundNames.reset();
    if (rootContext == &context)
        rootContext = nullptr;
    // False for a context that was not active, which tells EndRenderWait that its fence was not
    // used.
    return submitted;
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
            // For a child this submits everything the root has recorded so far, not just this
            // pass. The parent then gets a fresh buffer so that the frame can go on recording.
            device.submitCommandBufferAndWait(context.parent->commandBuffer);
            context.parent->commandBuffer = device.beginCommandBuffer();
        }
        // Waits for the whole device, not only for the work just submitted, so it stalls every
        // queue.
        vkDeviceWaitIdle(device.device());
        LOG_WARN("EndRenderFlush", __LINE__, "GPUFlushAndWaitIdle!");
        context.active = 0;
    }
    if (rootContext == &context)
        rootContext = nullptr;
}

bool EndRenderWait(RenderContext& context)
{
    // A child's commands sit in the parent's buffer, which is not submitted here, so there is
    // nothing a fence could wait for.
    if (context.parent)
    {
        LOG_ERROR("EndRenderWait", __LINE__, "Only a context with its own command buffer can be waited for");
        EndRender(context);
        return false;
    }
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    auto fenceInfo = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    if (vkCreateFence(device, &fenceInfo, nullptr, &fence) != VK_SUCCESS)
    {
        // Without a fence the work is still ended and submitted, but the false result says that
        // nobody waited for it.
        EndRender(context);
        LOG_ERROR("EndRenderWait", __LINE__, "Cannot create a fence");
        return false;
    }
    // A fence nothing was submitted with would never signal.
    const bool submitted = EndRenderSubmit(context, VK_NULL_HANDLE, VK_NULL_HANDLE, fence);
    // With nothing submitted the result is set to not ready, which makes the function return false
    // without reporting a Vulkan failure.
    const VkResult waited = submitted ? fenceWaitSignalled(device, fence) : VK_NOT_READY;
    if (submitted && waited != VK_SUCCESS)
        vkReportFailure(waited, __FILE__, __LINE__);
    vkDestroyFence(device, fence, nullptr);
    return waited == VK_SUCCESS;
}

void SubmitRootCommandBuffer()
{
    // The root stays root and active but is left without a buffer. A child's next begin creates
    // one, and until then recordingCommandBuffer returns null for this root and its children.
    if (rootContext && rootContext->commandBuffer != VK_NULL_HANDLE)
    {
        VK_REPORT(GFXAPI::GetDeviceContext().submitCommandBuffer(rootContext->commandBuffer));
        rootContext->commandBuffer = VK_NULL_HANDLE;
    }
}

bool refusedWhileRecording(const char* label, const char* action, const std::string& object)
{
    // True tells the caller to give up the action. Without a root no frame is being recorded, so
    // nothing stands in the way.
    if (!rootContext)
        return false;
    LOG_ERROR(label, __LINE__, "Cannot %s \"%s\" while a frame is recorded: it could not be submitted before the frame",
              action, object.c_str());
    return true;
}

bool QueueImageTransition(TransitionBatch& batch, TextureRecord& record, VkImageLayout layout, VkAccessFlags access)
{
    // An equal layout queues nothing even if the access differs. Two writes in the same layout
    // therefore need one of the explicit barriers between them.
    if (record.layout == layout)
        return false;
    batch.barriers.push_back(
        imageBarrier(record, record.access, access, record.layout, layout, VK_QUEUE_FAMILY_IGNORED));
    // The record changes when the transition is queued, not when it is recorded. Queueing the same
    // image twice for one layout gives one barrier, but the batch has to be recorded before any
    // command that relies on the layout.
    record.layout = layout;
    record.access = access;
    return true;
}

void RecordTransitionBatch(RenderContext& context, const TransitionBatch& batch)
{
    // The batch is not emptied afterwards. Recording it a second time would repeat transitions
    // from layouts the images have already left.
    if (batch.barriers.empty() || !context.active)
        return;
    EndRenderingInstance(context);
    allCommandsBarrier(context, {}, batch.barriers);
}

void BarrierBoundResources(RenderContext& context)
{
    if (!context.active)
        return;
    // Closes the rendering instance even if no barrier turns out to be needed, since these full
    // barriers may not be recorded inside one.
    EndRenderingInstance(context);
    const std::vector<VkBufferMemoryBarrier> buffers = boundBufferBarriers(context);
    std::vector<VkImageMemoryBarrier> images;
    // Images keep their layout; one that was never written is logged and left out while the others
    // still get their barrier.
    for (uint32_t id : context.writtenImages)
        keepLayoutBarrier(images, int32_t(id), kImageReadWrite, "BarrierBoundResources");
    if (!buffers.empty() || !images.empty())
        allCommandsBarrier(context, buffers, images);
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
    // Empty ranges are left out because Vulkan does not allow a barrier of size 0. A negative
    // offset is too, as the unsigned cast would turn -1 into the largest 64-bit value.
    for (const BufferRange& range : ranges)
        if (range.buffer && range.buffer->id != 0 && range.size != 0 && range.offset >= 0)
            bufferBarrier(barriers, range.buffer->id, access, VkDeviceSize(range.offset), range.size);
    // Recorded even when no range is left, so earlier commands still finish before later ones
    // start.
    allCommandsBarrier(context, barriers, {});
}

void TransitionImage(RenderContext& context, TextureRecord& record, VkImageLayout layout, VkAccessFlags access)
{
    // The layout test comes before the rendering instance is closed, so an image already in place
    // does not interrupt the pass.
    if (!context.active || record.layout == layout)
        return;
    EndRenderingInstance(context);
    TransitionBatch batch;
    QueueImageTransition(batch, record, layout, access);
    allCommandsBarrier(context, {}, batch.barriers);
}

void TransferBarrier(RenderContext& context, TextureRecord& record, VkImageLayout layout, VkAccessFlags access)
{
    if (!context.active)
        return;
    EndRenderingInstance(context);
    // Unlike TransitionImage, this records a barrier even if the layout stays the same. Two copies
    // into one image need it to keep their writes in order.
    allCommandsBarrier(context, {},
                       {imageBarrier(record, record.access, access, record.layout, layout, VK_QUEUE_FAMILY_IGNORED)});
    // Updated only after the barrier has been built, which reads the old layout and access from
    // the record.
    record.layout = layout;
    record.access = access;
}

void TransitionImageGeneral(RenderContext& context, int32_t textureId)
{
    TransitionImage(context, txtGetRecord(textureId), VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

void BarrierImage(RenderContext& context, int32_t textureId) { BarrierImages(context, {textureId}); }

void BarrierImages(RenderContext& context, const std::vector<int32_t>& textureIds)
{
    if (!context.active)
    {
        LOG_ERROR("BarrierImages", __LINE__, "no image barrier on an inactive context");
        return;
    }
    std::vector<VkImageMemoryBarrier> barriers;
    // One unusable id does not stop the rest: it is logged and skipped.
    for (int32_t id : textureIds)
        keepLayoutBarrier(barriers, id, kImageReadWrite, "BarrierImages");
    // Leaving before the rendering instance is closed keeps the pass open when there is nothing to
    // synchronise.
    if (barriers.empty())
        return;
    EndRenderingInstance(context);
    allCommandsBarrier(context, {}, barriers);
}

void BarrierImageCompute(RenderContext& context, int32_t textureId)
{
    if (!context.active)
        return;
    std::vector<VkImageMemoryBarrier> barriers;
    if (!keepLayoutBarrier(barriers, textureId, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                           "BarrierImageCompute"))
        return;
    EndRenderingInstance(context);
    // Orders compute work against compute work only. If a graphics or transfer command wrote or
    // will read the image, BarrierImage with its all-stage barrier is needed instead.
    vkCmdPipelineBarrier(recordingCommandBuffer(context), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, barriers.data());
}
