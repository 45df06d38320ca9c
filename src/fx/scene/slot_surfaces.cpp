#include "fx/scene/slot_surfaces.h"

#include "graph/component_status.h"
#include "graph/engine_component.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"

#include <array>

SurfaceMaterialRecord slotSurfaceRecord(const MeshMaterialParams& slot, uint64_t owner, const SlotRendererFlags& flags)
{
    SurfaceMaterialRecord record;
    slot.fillGpuMaterial(owner, record);
    record.rendererCleared = 0;
    record.voxelize = flags.voxelize;
    record.reflect = flags.reflect;
    record.shadowCast = flags.shadowCast;
    record.shadowReceive = flags.shadowReceive;
    return record;
}

InstanceBufferSet* linkedInstanceSet(EngineComponent* component)
{
    const InputPin* input = component->FindInput("inst");
    if (!input || input->connections.empty())
        return nullptr;
    const auto* value = dynamic_cast<const InstancesResource*>(findOutputValueById(input->connections.front()));
    return value ? value->set : nullptr;
}

void injectSlotModifiers(EngineComponent* component, std::span<MeshMaterialParams> slots,
                         const SlotRendererFlags& flags, VertexModifierProgram& vertexModifiers,
                         VertexModifierProgram& factorModifiers, bool factorsAfterVertexBuffers)
{
    BuildVertexModifierProgram(collectModifierChain(*component->FindInput("vm")), 0, vertexModifiers);
    BuildFactorModifierProgram(collectModifierChain(*component->FindInput("fm")),
                               factorsAfterVertexBuffers ? int32_t(vertexModifiers.bindings.size()) : 0,
                               factorModifiers);
    const std::array<std::pair<const char*, const std::string*>, 4> injected = {
        std::pair{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", &vertexModifiers.paramsBlock},
        std::pair{"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", &vertexModifiers.transformBlock},
        std::pair{"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", &factorModifiers.paramsBlock},
        std::pair{"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", &factorModifiers.transformBlock}};
    for (const MeshMaterialParams& slot : slots)
    {
        Material* material = slot.material;
        if (!material)
            continue;
        const std::array<ShaderProgram*, 2> programs = {material->deferredProgram, material->shadowProgram};
        const std::array<ShaderDefines, 2> before = {programs[0] ? programs[0]->defines : ShaderDefines(),
                                                     programs[1] ? programs[1]->defines : ShaderDefines()};
        for (ShaderProgram* program : programs)
            if (program)
                for (const auto& [define, code] : injected)
                    program->defines[define] = *code;
        SetMaterialEvaluateDefines(material->deferredProgram, slotSurfaceRecord(slot, component->uuid, flags));
        // A program whose text stays the same is not rebuilt: a shared material edited every frame (a keyframed
        // colour) asks for this often.
        const bool changed =
            (programs[0] && programs[0]->defines != before[0]) || (programs[1] && programs[1]->defines != before[1]);
        if (changed)
            material->rebuildCountdown = 1;
    }
}

void reportModifierErrors(EngineComponent* component, const VertexModifierProgram& vertexModifiers,
                          const VertexModifierProgram& factorModifiers)
{
    for (const VertexModifierProgram* program : {&vertexModifiers, &factorModifiers})
        if (program->buildError)
            reportComponentStatus(component, 2, program->buildErrorMessage);
}

void drawSlotSurfaces(SurfaceDrawing& drawing, std::span<MeshMaterialParams> slots,
                      std::span<const int32_t> materialIndices, const VertexModifierProgram& vertexModifiers,
                      const VertexModifierProgram& factorModifiers)
{
    const std::array<const BufferBindings*, 2> modifierBindings = {&vertexModifiers.bindings,
                                                                   &factorModifiers.bindings};
    drawing.extraBindings = modifierBindings;
    // On the stack: the frame path allocates nothing per draw.
    std::array<SurfaceSlot, 256> surfaceSlots;
    const size_t drawn = std::min({slots.size(), materialIndices.size(), surfaceSlots.size()});
    for (size_t i = 0; i < drawn; ++i)
        surfaceSlots[i] = {slots[i].material, materialIndices[i]};
    drawSurfaces(drawing, std::span(surfaceSlots.data(), drawn));
}

std::vector<int32_t> assignedSurfaceIds(std::span<const int32_t> surfaceIds)
{
    std::vector<int32_t> ids;
    for (int32_t id : surfaceIds)
        if (id != -1)
            ids.push_back(id);
    return ids;
}
