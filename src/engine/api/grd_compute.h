#pragma once
#include "engine/api/gpu_buffer.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

// 1 transfer (a plain context), 2 graphics, 3 compute; 0 before the first begin.
enum RenderBindPoint : int32_t
{
    RenderBindNone = 0,
    RenderBindTransfer = 1,
    RenderBindGraphics = 2,
    RenderBindCompute = 3,
};

// One pass of GPU work on the caller's stack. The first context begun while none runs the frame becomes the
// root; contexts constructed while a root exists record into the root's command buffer.
struct TextureRecord;

class RenderContext
{
  public:
    RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    uint8_t active = 0;
    RenderContext* parent = nullptr;
    RenderBindPoint bindPoint = RenderBindNone;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE; // only a context without parent owns one
};

extern RenderContext* rootContext;

// Makes context record into the same command buffer as other.
void InitChildRenderContext(RenderContext& context, RenderContext& other);
VkCommandBuffer recordingCommandBuffer(const RenderContext& context);

bool BeginRenderTransfer(RenderContext& context);
void EndRender(RenderContext& context);
// Submits what the context's command buffer holds, waits until the device is idle and says so in the log.
void EndRenderFlush(RenderContext& context);
void SubmitRootCommandBuffer();

// One buffer barrier per range between all commands; with no range a pure execution barrier.
void BarrierBuffers(RenderContext& context, const std::vector<BufferRange>& ranges);

// Image layouts are tracked in the texture's record at the point of recording: a transition reads the old layout
// and access there and stores the new ones. Nothing is recorded when the layout is already the one asked for.
void TransitionImage(RenderContext& context, TextureRecord& record, VkImageLayout layout, VkAccessFlags access);
// Orders every read and write of the texture before and after this point; the layout stays.
void BarrierImage(RenderContext& context, int32_t textureId);
