/*
 * Prepares GPU-written indexed-indirect commands for a geometry and later draws its surfaces with
 * them. buildSurfaceDrawArgs fills one command per surface. drawSurfaces then pairs surfaces with
 * material slots, lets beginSurfaceDraw open a context and bind everything, and issues that
 * surface's command before ending the context. The two halves meet only in the range stored in
 * drawArgs, so it must have been built from the same geometry.
 */
#include "renderer/surface_drawing.h"

#include "engine/api/frame_ring.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/indirect_args_builder.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/materials/material.h"
#include "scene/geometry_information.h"

#include <algorithm>

namespace
{
// Five 32-bit values: index count, instance count, first index, vertex offset and first instance.
constexpr uint32_t kIndirectCommandBytes = 20;
} // namespace

BufferRange buildSurfaceDrawArgs(const GeometryInformation& geometry, const InstanceBufferSet* instances)
{
    const uint32_t surfaces = uint32_t(geometry.surfaces.size());
    const BufferRange args = gpubufferAllocIndirect(kIndirectCommandBytes * surfaces);
    const int32_t single[4] = {1, 3, 0, 1};
    const BufferRange params = instances ? instances->paramsRange : gpubufferAllocConst(single, sizeof(single));
    // A geometry of three surfaces gets 60 bytes of commands, and the last argument here is 2.
    buildDrawTrianglesIndirectFromGeometry(args, params, BufferRange{geometry.gpuRecord, kGeometryRecordBytes},
                                           surfaces - 1);
    return args;
}

GpuBlock surfaceBaseProperties(const BlockLayoutInfo* layout, vec4 colour, int32_t materialIndex, uint32_t tagMask)
{
    GpuBlock base(layout, kSurfaceBaseBlock);
    base.set("base_colour", colour).set("base_material_index", materialIndex).set("base_tag_mask", int32_t(tagMask));
    return base;
}

bool beginSurfaceDraw(RenderContext& context, const SurfaceDrawing& drawing, const SurfaceSlot& slot,
                      const RenderState& state)
{
    if (!BeginRenderGfx(context, slot.material, drawing.pass, framebufferStack.current, state))
        return false;
    const GpuBlock base = surfaceBaseProperties(shaderProgramBlockLayout(context.program, kSurfaceBaseBlock),
                                                drawing.colour, slot.materialIndex, drawing.tagMask);
    BufferBindings bindings = fxBindMaterialAndLightBuffers();
    // Surfaces built in the vertex stage alone (ribbons) have no geometry to pull from.
    if (drawing.geometry)
        fxBindGeometryInformation(bindings, drawing.geometry);
    fxBindInstances(bindings, drawing.instances);
    // Copied after the common buffers, so an extra binding of the same name replaces a common one;
    // the transform bound below in turn replaces an extra of its name.
    for (const BufferBindings* extra : drawing.extraBindings)
        for (const auto& [name, range] : *extra)
            bindings[name] = range;
    bindings["TransformParamsBuffer"] = bufferRangeFromData(&drawing.transform, sizeof(drawing.transform));
    if (base.size() > 0)
        bindings[kSurfaceBaseBlock] = bufferRangeOf(base);
    BindMaterialTextures(context);
    BindBuffers(context, bindings);
    return true;
}

void drawSurfaces(const SurfaceDrawing& drawing, std::span<const SurfaceSlot> slots)
{
    GeometryInformation* geometry = drawing.geometry;
    if (!geometry || !drawing.drawArgs.buffer)
        return;
    // The upload has to come before the loop, which hands the surfaces' index buffers to the
    // draws.
    if (geometryHasDirtyBuffers(geometry))
        geometryUpload(geometry);
    // With five surfaces and three slots only the first three are considered.
    const size_t surfaces = std::min(slots.size(), geometry->surfaces.size());
    for (size_t i = 0; i < surfaces; ++i)
    {
        const Surface* surface = geometry->surfaces[i];
        const SurfaceSlot& slot = slots[i];
        // A record the GPU writes holds the counts the CPU never learns.
        if (!surface || (surface->triangleCount == 0 && !geometry->recordOnGpu) || !slot.material)
            continue;
        // Read only once the slot is known to have a material; its index must name an entry of
        // this frame's table.
        const SurfaceMaterialRecord& record = frameMaterials.entries[size_t(slot.materialIndex)].record;
        if (drawing.skipInvisible && !record.visible)
            continue;
        // A copy for each surface, so that switching culling off for one does not carry over to
        // the next.
        RenderState state = drawing.state;
        if (record.doublesided)
            state.cullMode = CullMode::None;
        RenderContext context;
        if (!beginSurfaceDraw(context, drawing, slot, state))
            continue;
        // The offset follows the surface's index, not the number drawn so far: surface 3 reads at
        // byte 60 even if surface 1 was skipped.
        DrawIndexedIndirect(context, drawing.mode, surface->indexBuffer, drawing.drawArgs,
                            kIndirectCommandBytes * uint32_t(i));
        EndRender(context);
    }
}
