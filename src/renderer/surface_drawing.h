#pragma once
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "graph/gpu_block.h"
#include "graph/render_item.h"
#include "renderer/transform_params.h"

#include <cstdint>
#include <span>
#include <vector>

struct GeometryInformation;
class InstanceBufferSet;
struct Material;

// The surface drawing that renderers of meshes, primitives and particles share: the indirect commands of a
// geometry's surfaces, and per surface one graphics context with its material and the common bindings.

// The frame's indexed-indirect commands of the geometry's surfaces, 20 bytes each, written on the GPU from the
// geometry's record; each command draws the set's instances, or one instance without a set. Built in the
// Geometry pass; the Deferred and Shadowmap draws of the same frame read it.
BufferRange buildSurfaceDrawArgs(const GeometryInformation& geometry, const InstanceBufferSet* instances);

// What the surfaces of one renderer share in one Deferred or Shadowmap pass.
struct SurfaceDrawing
{
    Renderer::Pass pass = Renderer::Deferred;
    GeometryInformation* geometry = nullptr;      // none for surfaces that the vertex stage builds alone
    const InstanceBufferSet* instances = nullptr; // null: the one-instance set
    // Bound besides the common buffers: modifier programs and whatever else the renderer's programs declare.
    std::span<const BufferBindings* const> extraBindings;
    TransformParams transform{};
    uint32_t tagMask = 0;
    // The colour of every surface; with the surface's entry in the frame material table and the tag mask it
    // makes the surface's "BaseMaterialPropertiesBuffer".
    vec4 colour{1, 1, 1, 1};
    // Every surface starts from it; a double-sided surface then draws without culling.
    RenderState state;
    PrimitiveMode mode = PrimitiveTriangles;
    BufferRange drawArgs{}; // from buildSurfaceDrawArgs
    // Surfaces whose material record is not visible are left out (the record still enters the table).
    bool skipInvisible = false;
};

// A surface's material (none: not drawn) and its entry in the frame material table.
struct SurfaceSlot
{
    Material* material = nullptr;
    int32_t materialIndex = 0;
};

// Begins a graphics context on the current framebuffer with the material's program of the drawing's pass and
// binds the material textures, the material and light records, the geometry, the instances, the extra
// bindings, "TransformParamsBuffer" and "BaseMaterialPropertiesBuffer". The caller records its draw and ends
// the context. False when the program cannot begin.
bool beginSurfaceDraw(RenderContext& context, const SurfaceDrawing& drawing, const SurfaceSlot& slot,
                      const RenderState& state);
// The block of a surface's colour, its entry in the frame material table and its tag mask.
inline constexpr const char* kSurfaceBaseBlock = "BaseMaterialPropertiesBuffer";
// A surface's base block in the layout its program declares.
GpuBlock surfaceBaseProperties(const BlockLayoutInfo* layout, vec4 colour, int32_t materialIndex, uint32_t tagMask);

// Draws surface i with slot i through command i of drawArgs, for the slots that have a material and the
// surfaces that have triangles. Nothing without commands (no Geometry pass this frame).
void drawSurfaces(const SurfaceDrawing& drawing, std::span<const SurfaceSlot> slots);
