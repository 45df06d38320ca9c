#pragma once
#include "engine/api/gpu_buffer.h"
#include "engine/api/render_state.h"

#include <vulkan/vulkan.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

struct PipelineRecord;
struct ShaderProgram;
struct TextureHandle;
struct TextureRecord;
namespace GFXAPI
{
struct Framebuffer;
}

// 1 transfer (a plain context), 2 graphics, 3 compute; 0 before the first begin.
enum RenderBindPoint : int32_t
{
    RenderBindNone = 0,
    RenderBindTransfer = 1,
    RenderBindGraphics = 2,
    RenderBindCompute = 3,
};

void PushRenderState(const RenderState& state);
void PopRenderState();
// The state of the innermost pass in progress; the default state when none is.
RenderState TopRenderState();

// One pass of GPU work on the caller's stack. The first context begun while none runs the frame becomes the
// root; contexts constructed while a root exists record into the root's command buffer.
// The most resource names one program can require; a program's further names always report missing.
constexpr size_t kMaxBindingNames = 128;

class RenderContext
{
  public:
    RenderContext();
    // Scoped: a context that leaves scope while active ends its work first.
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    PipelineRecord* pipeline = nullptr;
    ShaderProgram* program = nullptr;
    uint8_t active = 0;
    RenderContext* parent = nullptr;
    RenderBindPoint bindPoint = RenderBindNone;
    // Bit i: the program's required name of index i was bound since the last draw. A fixed set, so that
    // binding allocates nothing per draw.
    std::bitset<kMaxBindingNames> boundNames;
    std::unordered_set<uint32_t> writtenBuffers;  // storage buffers bound for writing
    std::unordered_set<uint32_t> writtenImages;   // storage images bound for writing
    std::unordered_set<uint64_t> writtenElements; // descriptor elements written into the current sets
    RenderState state;
    uint8_t renderingBegun = 0;
    TextureHandle* depthTarget = nullptr;
    TextureHandle* stencilTarget = nullptr;
    TextureHandle* colourTargets[6] = {};
    uint32_t colourTargetCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The attachments of a graphics pass belong to the pass: two passes may share one pipeline record.
    std::vector<VkRenderingAttachmentInfo> colourAttachments;
    VkRenderingAttachmentInfo depthAttachment{};
    uint8_t hasDepth = 0;
    uint8_t hasStencil = 0;
    int32_t depthAttachmentTexture = 0; // the texture behind depthAttachment
    std::vector<VkDescriptorSet> descriptorSets;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE; // only a context without parent owns one
    uint8_t needSets = 0;
};

extern RenderContext* rootContext;

// Makes context record into the same command buffer as other.
void InitChildRenderContext(RenderContext& context, RenderContext& other);
VkCommandBuffer recordingCommandBuffer(const RenderContext& context);

bool BeginRenderTransfer(RenderContext& context);
// A graphics pass into a validated framebuffer; the state is copied and pushed on the render-state stack.
bool BeginRenderGfx(RenderContext& context, ShaderProgram* program, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state);
bool BeginRenderCompute(RenderContext& context, ShaderProgram* program);
void EndRender(RenderContext& context);
// Ends a root and submits its buffer with the given synchronisation (each may be null); for presenting. False, with a
// line, for a context that records into another's buffer: nothing was submitted, so the fence will not signal.
bool EndRenderSubmit(RenderContext& context, VkSemaphore wait, VkSemaphore signal, VkFence fence);
// Submits what the context's command buffer holds, waits until the device is idle and says so in the log.
void EndRenderFlush(RenderContext& context);
// Ends a root context, submits its buffer and waits until it (and everything submitted before it) is done,
// without idling the device or logging; false, with a log line, when it could not wait.
bool EndRenderWait(RenderContext& context);
void SubmitRootCommandBuffer();
// True, after a line naming the action and its object, while a frame is recorded: a submission of the caller's own,
// which it would wait for, cannot be made before the frame's.
bool refusedWhileRecording(const char* label, const char* action, const std::string& object);

// Ends an open dynamic-rendering instance; barriers cannot be recorded inside one.
void EndRenderingInstance(RenderContext& context);

// Image barriers collected by one call and recorded as one barrier between all commands.
struct TransitionBatch
{
    std::vector<VkImageMemoryBarrier> barriers;
};
// Adds the move of the texture to the layout, unless it is in it already, and tracks the new layout and access.
bool QueueImageTransition(TransitionBatch& batch, TextureRecord& record, VkImageLayout layout, VkAccessFlags access);
void RecordTransitionBatch(RenderContext& context, const TransitionBatch& batch);

// Barriers over what the context bound for writing: storage buffers and storage images.
void BarrierBoundResources(RenderContext& context);
void BarrierBoundBuffers(RenderContext& context);
// One buffer barrier per range between all commands; with no range a pure execution barrier.
void BarrierBuffers(RenderContext& context, const std::vector<BufferRange>& ranges);

// Image layouts are tracked in the texture's record at the point of recording: a transition reads the old layout
// and access there and stores the new ones. Nothing is recorded when the layout is already the one asked for.
void TransitionImage(RenderContext& context, TextureRecord& record, VkImageLayout layout, VkAccessFlags access);
void TransitionImageGeneral(RenderContext& context, int32_t textureId);
// Before a transfer command (clear, copy) on the image: always a barrier, also when the layout stays, from every
// earlier access to `access`, which the record keeps so that the next barrier waits for the transfer.
void TransferBarrier(RenderContext& context, TextureRecord& record, VkImageLayout layout, VkAccessFlags access);
// Orders every read and write of the textures before and after this point; the layouts stay.
void BarrierImage(RenderContext& context, int32_t textureId);
void BarrierImages(RenderContext& context, const std::vector<int32_t>& textureIds);
// The same between compute shaders only.
void BarrierImageCompute(RenderContext& context, int32_t textureId);
