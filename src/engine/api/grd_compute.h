#pragma once
#include "engine/api/gpu_buffer.h"

#include <vulkan/vulkan.h>

#include <array>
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

enum CompareMode : int32_t
{
    CompareNever = 0,
    CompareAlways = 1,
    CompareGreater = 2,
    CompareLess = 3,
    CompareGreaterEqual = 4,
    CompareLessEqual = 5,
    CompareEqual = 6,
};

// Vulkan's first four blend factors, in the same order.
enum BlendFactor : int32_t
{
    BlendZero = 0,
    BlendOne = 1,
    BlendSrcColour = 2,
    BlendOneMinusSrcColour = 3,
};

enum BlendOp : int32_t
{
    BlendOff = 0,
    BlendAdd = 1,
    BlendSubtract = 2,
    BlendReverseSubtract = 3,
    BlendMin = 4,
    BlendMax = 5,
};

// The fixed-function state of a graphics pass. Stencil operations are Vulkan's values 0 to 7.
struct RenderState
{
    int32_t cullMode = 1; // 0 front, 1 back, 2 none
    int32_t depthCompare = CompareLessEqual;
    int32_t srcBlend = BlendOne;
    int32_t dstBlend = BlendOne;
    int32_t blendOp = BlendOff;
    int32_t depthMinusOneToOne = 0;
    int32_t stencilFailOp = 0;
    int32_t stencilDepthFailOp = 0;
    int32_t stencilPassOp = 0;
    int32_t stencilCompare = CompareAlways;
    int32_t stencilReference = 0;
    int32_t stencilMask = -1;
    uint8_t shadingRate = 0;
    uint8_t depthWrite = 1;
    uint8_t depthTest = 1;
    uint8_t stencilTest = 0;
    uint8_t stencilWrite = 0; // stencil ops set up and the depth-stencil attachment writable without a depth test
    uint8_t conservativeRaster = 0;
    uint8_t colourWrite = 1;
    uint8_t depthClamp = 0;
};

// The bytes the pipeline key hashes: the twelve 32-bit fields low byte first, then the eight byte fields.
// Built field by field so that padding never reaches the key.
constexpr size_t kRenderStateBytes = 12 * 4 + 8;
std::array<uint8_t, kRenderStateBytes> renderStateBytes(const RenderState& state);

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
// Ends a root and submits its buffer with the given synchronisation (each may be null); for presenting.
void EndRenderSubmit(RenderContext& context, VkSemaphore wait, VkSemaphore signal, VkFence fence);
// Submits what the context's command buffer holds, waits until the device is idle and says so in the log.
void EndRenderFlush(RenderContext& context);
void SubmitRootCommandBuffer();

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
