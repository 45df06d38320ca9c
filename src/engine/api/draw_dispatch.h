#pragma once
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"

#include <initializer_list>

// The topology argument of the draws: 0 triangles, 1 triangles in wireframe, 2 triangle strip, 3 points,
// 4 lines.
enum PrimitiveMode : int32_t
{
    PrimitiveTriangles = 0,
    PrimitiveWireframe = 1,
    PrimitiveTriangleStrip = 2,
    PrimitivePoints = 3,
    PrimitiveLines = 4,
};

// Each records nothing on an inactive context, and skips its work, after reporting the names, when a name
// the program requires was not bound.
void Dispatch(RenderContext& context, uint32_t x, uint32_t y, uint32_t z);
// The group counts come from the three 32-bit words at the range's offset.
void DispatchIndirect(RenderContext& context, const BufferRange& arguments);
// Vertices are pulled from storage buffers; indices are 32-bit. Without an index buffer the one bound before
// stays bound. Every draw empties the bound names: the next draw binds everything again.
void DrawIndexed(RenderContext& context, PrimitiveMode mode, GpuBufferHandle* indexBuffer, uint32_t indexCount,
                 uint32_t instanceCount);
// Vertices first .. first + vertexCount - 1 without indices; false when nothing was recorded.
bool Draw(RenderContext& context, PrimitiveMode mode, uint32_t vertexCount, uint32_t firstVertex,
          uint32_t instanceCount);
// One non-indexed indirect command (16 bytes) at the range's offset; keeps the bound names.
void DrawIndirect(RenderContext& context, PrimitiveMode mode, const BufferRange& arguments);
// One indexed indirect command at the range's offset plus extraOffset; keeps the bound names.
void DrawIndexedIndirect(RenderContext& context, PrimitiveMode mode, GpuBufferHandle* indexBuffer,
                         const BufferRange& arguments, uint32_t extraOffset);

// The full-screen quad with the textures bound as "s_texture0", "s_texture1" ... (mip 0, default sampler);
// the list ends at its first null.
void DrawFullscreenList(RenderContext& context, const std::vector<TextureHandle*>& textures);
void DrawFullscreen(RenderContext& context, std::initializer_list<TextureHandle*> textures);
// Buffers that every full-screen draw binds besides the default "BasicDeferredParamsBuffer"; supplied by the
// subsystems that own the geometry, material and light records.
using FullscreenBufferSource = void (*)(BufferBindings& bindings);
void fullscreenSetBufferSource(FullscreenBufferSource source);
// Binds the "BasicDeferredParamsBuffer" of a full-screen draw whose pass bound none, packed by the subsystem that
// owns the block; without a source such a draw binds none (and is skipped where its program declares the block).
using FullscreenParamsSource = void (*)(RenderContext& context);
void fullscreenSetParamsSource(FullscreenParamsSource source);

// Steps of the draws, for passes that record their own draws.
void BeginRendering(RenderContext& context);
void SetTopology(RenderContext& context, PrimitiveMode mode);
// Origin at the bottom: y = height, negative height.
void SetViewportFlipped(RenderContext& context);
void SetFragmentShadingRate(RenderContext& context, uint32_t width, uint32_t height);
