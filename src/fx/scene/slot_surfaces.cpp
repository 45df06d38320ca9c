/*
 * Gives each surface of a renderer its own material slot and keeps the slots' shader programs in
 * step with the linked modifier chains. Edits only set a countdown; updatePrograms runs it down,
 * writes the chains' text into the program defines, and on later frames accepts that text once
 * built or returns to the last accepted pair. appendRecords stores the material indices that draw
 * and the partition submission then use, so it has to run before them. The free functions at the
 * end add the gizmo and hand the same slots, records and chains to the ray tracer.
 */
#include "fx/scene/slot_surfaces.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "graph/component_status.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_manager.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/gizmo_request_list.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "renderer/step_list.h"
#include "renderer/transform_params.h"
#include "scene/camera.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>
#include <utility>

// Only the first connection is looked at. A value of another type fails the cast and gives null,
// just like an unlinked or absent input, so callers have one case to test. The set stays owned
// elsewhere.
InstanceBufferSet* linkedInstanceSet(EngineComponent* component)
{
    const InputPin* input = component->FindInput("inst");
    if (!input || input->connections.empty())
        return nullptr;
    const auto* value = dynamic_cast<const InstancesResource*>(findOutputValueById(input->connections.front()));
    return value ? value->set : nullptr;
}

namespace
{
constexpr const char* kVertexParamsDefine = "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK";
// Frames from a request to the injection: the next one, or after a pause that outlasts a burst of edits.
constexpr int32_t kRebuildNow = 1;
// Counted in updatePrograms calls with something to draw, not in elapsed time; each further
// request starts the count again.
constexpr int32_t kRebuildAfterEdits = 50;

// Both the frame's material table and the programs' evaluate defines are filled from this record,
// so what a program evaluates matches what its entry says. The flags are written after the slot's
// own values and therefore decide these four bits.
SurfaceMaterialRecord slotSurfaceRecord(const MeshMaterialParams& slot, uint64_t owner, const SlotRendererFlags& flags)
{
    SurfaceMaterialRecord record;
    slot.fillGpuMaterial(owner, record);
    record.setFlag(kMaterialFlagVoxelize, flags.voxelize)
        .setFlag(kMaterialFlagReflect, flags.reflect)
        .setFlag(kMaterialFlagShadowCast, flags.shadowCast)
        .setFlag(kMaterialFlagShadowReceive, flags.shadowReceive);
    return record;
}

// A slot program built from the chains' texts, with the flags that build left.
struct BuiltState
{
    bool current = true; // every program was built from the chains' texts
    // Set only by a program that already holds the current chains; a limit error left by an older
    // text does not count.
    bool refused = false;
};

// Compares what the slots' programs were built from with the given chains. Slots without a
// material and absent programs are passed over, so a renderer with no programs at all reports
// current and not refused.
BuiltState builtState(std::span<MeshMaterialParams> slots, const SlotModifierChains& chains)
{
    BuiltState state;
    for (const MeshMaterialParams& slot : slots)
    {
        const Material* material = slot.material;
        if (!material)
            continue;
        for (const ShaderProgram* program : {material->deferredProgram, material->shadowProgram})
        {
            if (!program)
                continue;
            const auto define = program->defines.find(kVertexParamsDefine);
            // A material still waiting for its rebuild has the new text in its defines but the old
            // program and error flags, so the countdown must be 0 before the text comparison means
            // anything.
            const bool fromChains = material->rebuildCountdown == 0 && define != program->defines.end() &&
                                    define->second == chains.vertex.paramsBlock;
            state.current = state.current && fromChains;
            state.refused = state.refused || (fromChains && (program->errorFlags & kShaderOverStageLimits) != 0);
        }
    }
    return state;
}
} // namespace

// The cvars have to be registered between the push and the pop to land in this branch. The
// material is cloned before that, because the slot's "material" row keeps the material it is
// registered with.
void declareMaterialBlock(EngineComponent* owner, MeshMaterialParams& block, const char* rootMaterial,
                          bool showTerminateRaytracing)
{
    CvarTreeNode* branch = CvarTreePushBranch("materials");
    branch->owner = owner;
    block.resetDefaults(showTerminateRaytracing);
    block.material = materialCloneRoot(rootMaterial);
    if (block.material)
        shaderRewatchProgram(materialGetProgram(block.material, MaterialPassDeferred));
    block.registerCvars();
    CvarTreePopBranch();
}

// A replaced material was either freed in replace or moved to rowMaterials, never both, so these
// two loops free each remaining one once.
MaterialSlots::~MaterialSlots()
{
    for (MeshMaterialParams& slot : slots)
        materialDestroy(slot.material);
    for (Material* material : rowMaterials)
        materialDestroy(material);
}

// The branch is pushed and popped at once just to create it; growTo later passes it as the parent
// of the "Material {i}" nodes, so this must come first.
void MaterialSlots::declare(EngineComponent* component, size_t capacity)
{
    owner = component;
    slots.clear();
    slots.reserve(capacity);
    materialIndices.clear();
    branch = CvarTreePushBranch("materials");
    CvarTreePopBranch();
    branch->owner = owner;
}

// The index list gets its single entry here, as growTo is not involved; it stays 0 until
// appendRecords fills it.
void MaterialSlots::declareSingle(EngineComponent* component, const char* rootMaterial)
{
    owner = component;
    slots.clear();
    slots.reserve(1);
    materialIndices.assign(1, 0);
    declareMaterialBlock(owner, slots.emplace_back(), rootMaterial, false);
}

void MaterialSlots::growTo(size_t count, const char* rootMaterial)
{
    // The request is cut, not dropped: with room for 4 and a count of 6, the error is logged and
    // the loop still fills up to 4 slots. Growing past the capacity would move the slots and leave
    // the cvar tree with dangling pointers.
    if (count > slots.capacity())
        LOG_ERROR("MaterialSlots::growTo", __LINE__,
                  "<%s> asks for %zu material slots but has room for %zu; the surfaces past them are not drawn",
                  owner->name.c_str(), count, slots.capacity());
    while (slots.size() < std::min(count, slots.capacity()))
    {
        const size_t index = slots.size();
        MeshMaterialParams& slot = slots.emplace_back();
        // Keeps one index per slot, which appendRecords and draw rely on.
        materialIndices.push_back(0);
        slot.resetDefaults(true);
        slot.material = materialCloneRoot(rootMaterial);
        // Addressed by name, so saved values land on their own slot whatever order the file lists them in.
        CvarTreeNode* node = CvarTreePushBranch(fmt::format("Material {0}", index), CvarRegisterMode::Node, branch);
        slot.registerCvars();
        node->owner = owner;
        CvarTreePopBranch();
    }
}

// The new copy gets neither the slot's override text nor the chains' defines here; handShaders and
// the next injection write those.
void MaterialSlots::replace(size_t index, const char* rootMaterial)
{
    MeshMaterialParams& slot = slots.at(index);
    Material* replaced = std::exchange(slot.material, materialCloneRoot(rootMaterial));
    // On a first replacement the row still names the old material, so it is kept. On a second one
    // the material replaced is a later copy that the row does not name, and it is freed at once.
    if (replaced && slot.materialSelection.root_material == replaced)
        rowMaterials.push_back(replaced);
    else
        materialDestroy(replaced);
}

// A null surface is treated like a missing one: its slot loses its subtitle and is hidden and left
// out of saves, but keeps its values for when a surface returns.
void MaterialSlots::label(std::span<Surface* const> surfaces)
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (CvarTreeNode* node = CvarTreeFindBranch(fmt::format("Material {0}", i), CvarRegisterMode::Node, branch))
        {
            const Surface* surface = i < surfaces.size() ? surfaces[i] : nullptr;
            node->subtitle = surface ? surface->name : std::string();
            node->save = node->visible = surface ? 1 : 0;
        }
}

// Values taken are marked as stored, so a later call without replaceOwn leaves them alone. For
// example, a slot holding a stored roughness of 0.7 keeps it against a surface's 0.4, and becomes
// 0.4 only with replaceOwn.
void MaterialSlots::takeSurfaceValues(std::span<Surface* const> surfaces, bool replaceOwn)
{
    auto take = [replaceOwn](Cvar& cvar, vec4 value)
    {
        if (!replaceOwn && cvar.stored)
            return;
        cvar.value = value;
        cvar.stored = 1;
    };
    for (size_t i = 0; i < std::min(surfaces.size(), slots.size()); ++i)
    {
        const Surface* surface = surfaces[i];
        if (!surface)
            continue;
        MeshMaterialParams& slot = slots[i];
        take(slot.diffuse, {surface->diffuse[0], surface->diffuse[1], surface->diffuse[2], surface->diffuse[3]});
        take(slot.emissive, {surface->emissive[0], surface->emissive[1], surface->emissive[2], surface->emissive[3]});
        // Single factors travel in the first component, the rest being zero; sidedness becomes 1
        // or 0 the same way.
        take(slot.transparency, {surface->transparency, 0, 0, 0});
        take(slot.roughness, {surface->roughness, 0, 0, 0});
        take(slot.metalness, {surface->metalness, 0, 0, 0});
        take(slot.doublesided, {surface->doubleSided ? 1.0f : 0.0f, 0, 0, 0});
    }
}

void MaterialSlots::handShaders()
{
    for (MeshMaterialParams& slot : slots)
        if (slot.material)
            materialSetOverrideText(slot.material, slot.shaderName(*owner));
}

// Also cuts a longer wait short: with 30 frames left, the count becomes 1.
void MaterialSlots::rebuildNow() { rebuildCountdown = kRebuildNow; }

// The new count replaces the old one whichever is larger: an unsettled edit with 10 frames left
// goes back to 50, a settled text brings it down to 1.
void MaterialSlots::chainChanged(const InputPin& input)
{
    rebuildCountdown = modifierChainTextSettled(input) ? kRebuildNow : kRebuildAfterEdits;
}

// The cvar is recognised by its address, so one that belongs to no slot changes nothing. Colours
// and factors such as roughness are not matched either: they reach the shaders through the
// records, without an injection.
void MaterialSlots::settingModified(const Cvar* cvar, bool settled)
{
    for (MeshMaterialParams& slot : slots)
    {
        if (cvar == &slot.shader || cvar == &slot.materialOverride)
        {
            // Unsettled shader text waits 50 frames; settled text, or any change of the override
            // reference, waits 1.
            rebuildCountdown = cvar == &slot.shader && !settled ? kRebuildAfterEdits : kRebuildNow;
            // Only typing waits: the slot's own text, or a material node's that the slot takes. A new reference and
            // a node's switch reach the program at once.
            const bool typed = !settled && (cvar == &slot.shader || slot.shaderTyped());
            if (slot.material)
                materialSetOverrideText(slot.material, slot.shaderName(*owner), !typed);
        }
        else if (cvar == &slot.flat || cvar == &slot.albedoTexture || cvar == &slot.normalTexture ||
                 cvar == &slot.metallicRoughnessTexture)
            rebuildNow();
    }
}

// The indices belong to the table being filled, so this runs again for each frame's draws. Slots
// past the count keep the index of an earlier call and must not be drawn with it.
void MaterialSlots::appendRecords(size_t count, const SlotRendererFlags& flags)
{
    Matrix identity;
    mat4Identity(&identity);
    for (size_t i = 0; i < std::min(count, slots.size()); ++i)
        materialIndices[i] = frameMaterialsAppend(slotSurfaceRecord(slots[i], owner->uuid, flags), identity);
}

bool MaterialSlots::updatePrograms(size_t count, const SlotRendererFlags& flags, bool drawable, const char* rebuildLine)
{
    // The test order matters: the decrement happens only while drawable and above 0. A hidden
    // renderer therefore keeps its pending request, and a count of 0 stays at 0 instead of going
    // negative. From 50, the injection falls on the 50th drawable call.
    const bool due = drawable && rebuildCountdown > 0 && --rebuildCountdown == 0;
    if (due)
    {
        eventSinkAddText(rebuildLine);
        injectModifiers(first(count), flags);
    }
    for (const std::string& error : chainErrors)
        reportComponentStatus(owner, 2, error);
    // Runs on every call because a build finishes after the frame that asked for it. On the
    // injection frame itself, changed materials are still pending and nothing is accepted yet.
    settleModifiers(first(count), flags);
    // What the programs evaluate (textures, flat shading) follows the records as they are this frame, whoever
    // changed them (the slot, a material node's switch or block, a key), as a load builds it.
    if (drawable)
        for (MeshMaterialParams& slot : first(count))
            if (slot.material &&
                SetMaterialEvaluateDefines(slot.material->deferredProgram, slotSurfaceRecord(slot, owner->uuid, flags)))
                slot.material->rebuildCountdown = 1;
    return due;
}

// Builds both chains, falls back if either fails, and writes the result into the programs. The
// owner has to have a "vm" input, while "fm" is optional.
void MaterialSlots::injectModifiers(std::span<MeshMaterialParams> drawn, const SlotRendererFlags& flags)
{
    BuildVertexModifierProgram(collectModifierChain(*owner->FindInput("vm")), 0, modifiers.vertex);
    // Renderers without an "fm" input inject an empty factor chain. The factor buffers are numbered on after the
    // vertex ones, so that no block name means two buffers in one program.
    const InputPin* fm = owner->FindInput("fm");
    // With three vertex bindings, the factor chain is numbered from 3.
    BuildFactorModifierProgram(fm ? collectModifierChain(*fm) : std::vector<ModifierCode*>{},
                               int32_t(modifiers.vertex.bindings.size()), modifiers.factor);
    chainErrors.clear();
    // Both chains are checked before falling back, so that errors in both are reported together.
    for (const VertexModifierProgram* chain : {&modifiers.vertex, &modifiers.factor})
        if (chain->buildError)
            chainErrors.push_back(chain->buildErrorMessage);
    // One failing chain takes the other back with it, since the factor buffers were numbered after
    // this vertex chain's and would not fit another one's count. Before any pair was accepted, the
    // fallback is two default-constructed chains.
    if (!chainErrors.empty())
    {
        modifiers.vertex = modifiers.acceptedVertex;
        modifiers.factor = modifiers.acceptedFactor;
    }
    applyModifiers(drawn, flags);
}

// Writes the current texts into both programs of each drawn slot and asks for a rebuild only where
// a define differs afterwards.
void MaterialSlots::applyModifiers(std::span<MeshMaterialParams> drawn, const SlotRendererFlags& flags)
{
    const std::array<std::pair<const char*, const std::string*>, 4> injected = {
        std::pair{kVertexParamsDefine, &modifiers.vertex.paramsBlock},
        std::pair{"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", &modifiers.vertex.transformBlock},
        std::pair{"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", &modifiers.factor.paramsBlock},
        std::pair{"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", &modifiers.factor.transformBlock}};
    for (const MeshMaterialParams& slot : drawn)
    {
        Material* material = slot.material;
        if (!material)
            continue;
        const std::array<ShaderProgram*, 2> programs = {material->deferredProgram, material->shadowProgram};
        // Copied before any write, so that the comparison below catches the chain texts and the
        // evaluate defines alike.
        const std::array<ShaderDefines, 2> before = {programs[0] ? programs[0]->defines : ShaderDefines(),
                                                     programs[1] ? programs[1]->defines : ShaderDefines()};
        // An empty block is written too: builtState looks the define up and takes its absence for
        // a program not built from the chains.
        for (ShaderProgram* program : programs)
            if (program)
                for (const auto& [define, code] : injected)
                    program->defines[define] = *code;
        SetMaterialEvaluateDefines(material->deferredProgram, slotSurfaceRecord(slot, owner->uuid, flags));
        // A program whose text stays the same is not rebuilt: a shared material edited every frame (a keyframed
        // colour) asks for this often.
        const bool changed =
            (programs[0] && programs[0]->defines != before[0]) || (programs[1] && programs[1]->defines != before[1]);
        // The countdown also tells builtState that this program does not yet reflect its defines.
        if (changed)
            material->rebuildCountdown = 1;
    }
}

// A build that the device's per-stage limits refused is reported and the slots go back to the chains they were
// last built with, so the renderer keeps drawing with its last good programs.
void MaterialSlots::settleModifiers(std::span<MeshMaterialParams> drawn, const SlotRendererFlags& flags)
{
    const BuiltState state = builtState(drawn, modifiers);
    if (state.refused)
    {
        reportComponentStatus(owner, 2,
                              fmt::format("The modifier chains ({0} vertex, {1} fragment blocks) need more uniform "
                                          "buffers than a shader stage may bind; the previous chains stay",
                                          modifiers.vertex.bindings.size(), modifiers.factor.bindings.size()));
        // Both go back together, for the same numbering reason as in injectModifiers.
        modifiers.vertex = modifiers.acceptedVertex;
        modifiers.factor = modifiers.acceptedFactor;
        applyModifiers(drawn, flags);
        // A refused build can also count as current, so without this return the code below would
        // run on a state read before the rollback.
        return;
    }
    // Accepted only once no program is left pending, as a half-built set could still be refused.
    // The text comparison spares copying the chains every frame.
    if (state.current && modifiers.acceptedVertex.paramsBlock != modifiers.vertex.paramsBlock)
        modifiers.acceptedVertex = modifiers.vertex;
    if (state.current && modifiers.acceptedFactor.paramsBlock != modifiers.factor.paramsBlock)
        modifiers.acceptedFactor = modifiers.factor;
}

// Only fills in the description; draw adds the modifier bindings. The render state is read here,
// so whatever the pass needs on the stack has to be pushed before this call.
SurfaceDrawing MaterialSlots::drawing(Renderer::Pass pass, const Matrix& model, const Camera& camera,
                                      GeometryInformation* geometry, const InstanceBufferSet* instances,
                                      BufferRange drawArgs) const
{
    SurfaceDrawing drawing;
    drawing.pass = pass;
    drawing.geometry = geometry;
    drawing.instances = instances;
    drawing.transform = transformParamsFor(model, camera);
    matrixInverseAffine(model, drawing.transform.modelInverse);
    drawing.tagMask = componentTagMask(owner);
    drawing.state = TopRenderState();
    drawing.drawArgs = drawArgs;
    return drawing;
}

// Overwrites the drawing's extraBindings, so a caller cannot add its own there.
void MaterialSlots::draw(SurfaceDrawing& drawing, size_t count)
{
    const std::array<const BufferBindings*, 2> modifierBindings = {&modifiers.vertex.bindings,
                                                                   &modifiers.factor.bindings};
    drawing.extraBindings = modifierBindings;
    // On the stack: the frame path allocates nothing per draw.
    std::array<SurfaceSlot, 256> surfaceSlots;
    const std::span<MeshMaterialParams> drawn = first(count);
    const std::span<const int32_t> entries = indices(count);
    // The shortest of the three sets the number of draws: a count of 300 with 300 slots still
    // draws 256, the size of the stack array.
    const size_t surfaces = std::min({drawn.size(), entries.size(), surfaceSlots.size()});
    for (size_t i = 0; i < surfaces; ++i)
        surfaceSlots[i] = {drawn[i].material, entries[i]};
    drawSurfaces(drawing, std::span(surfaceSlots.data(), surfaces));
}

void pushObjectGizmo(EngineComponent* component, Camera* camera, const Object& object, const Matrix& transform,
                     const Matrix& itemMatrix)
{
    const float bounds[6] = {object.boundsMin.x, object.boundsMin.y, object.boundsMin.z,
                             object.boundsMax.x, object.boundsMax.y, object.boundsMax.z};
    // A component without a world matrix in the scene hierarchy falls back to the item's matrix.
    // No label is set when no request comes back.
    const Matrix* world = sceneHierarchyWorld(component);
    if (GizmoRequest* request =
            renderPushTransformGizmo(component, -1, camera, transform, world ? *world : itemMatrix, bounds, 0))
        request->label = component->name;
}

// The order is kept but the positions are not: {4, -1, 7} becomes {4, 7}, so an index into the
// result no longer names a surface.
std::vector<int32_t> assignedSurfaceIds(std::span<const int32_t> surfaceIds)
{
    std::vector<int32_t> ids;
    for (int32_t id : surfaceIds)
        if (id != -1)
            ids.push_back(id);
    return ids;
}

// The transformation draw goes first and the surfaces are registered after it. The model and
// camera must be set whenever slot 0 has a geometry-pass program.
void submitSurfacesToPartition(const PartitionSubmission& submission, std::span<int32_t> surfaceIds)
{
    // Done before the early returns, so that none of them leaves ids of an earlier submission
    // behind.
    std::fill(surfaceIds.begin(), surfaceIds.end(), -1);
    RaytracePartition* partition = activeRaytracer ? raytracePartition : nullptr;
    GeometryInformation* geometry = submission.object ? submission.object->geometry : nullptr;
    if (!partition || !geometry || (!submission.flags.reflect && !submission.flags.voxelize))
        return;
    EngineComponent* component = submission.component;
    // Label strings are formatted only when markers or profiling will show them.
    const bool labelled = GpuMarkersAvailable() || gpuProfilingEnabled;
    auto label = [&](const char* step)
    {
        return labelled ? fmt::format("{0}:{1}:{2}:{3}", submission.family, component->name, step,
                                      passName(Renderer::Geometry))
                        : std::string();
    };
    ShaderProgram* program =
        submission.slots.empty() ? nullptr : materialGetProgram(submission.slots[0].material, MaterialPassGeometry);
    if (program)
    {
        const std::string geom = label("GEOM");
        // The optional lets the scope start conditionally and still last to the end of the block,
        // around the draw.
        std::optional<GpuTimestampScope> timing;
        if (gpuProfilingEnabled)
            timing.emplace(geom, true);
        if (GpuMarkersAvailable())
            GpuMarkerBegin(geom.c_str());
        BufferBindings bindings = fxBindMaterialAndLightBuffers();
        fxBindGeometryInformationPrefixed(geometry, bindings, "");
        fxBindInstances(bindings, submission.instances);
        // Added last, so a chain's range replaces an earlier binding of the same name.
        if (submission.modifiers)
            for (const VertexModifierProgram* chain : {&submission.modifiers->vertex, &submission.modifiers->factor})
                for (const auto& [name, range] : chain->bindings)
                    bindings[name] = range;
        TransformParams transform = transformParamsFor(*submission.model, *submission.camera);
        transform.cameraWorld = submission.camera->world;
        bindings["TransformParamsBuffer"] = bufferRangeFromData(&transform, sizeof(transform));
        rtPartitionSubmitSurfaceDraw(program, &bindings, submission.object, partition, submission.instances);
        if (GpuMarkersAvailable())
            GpuMarkerEnd();
    }
    else if (submission.surfacesNeedTransformation)
        return;

    const std::string surf = label("SURF");
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(surf, true);
    if (GpuMarkersAvailable())
        GpuMarkerBegin(surf.c_str());
    const int32_t tagMask = int32_t(componentTagMask(component));
    const size_t surfaces = std::min({geometry->surfaces.size(), surfaceIds.size(), submission.materialIndices.size()});
    for (size_t i = 0; i < surfaces; ++i)
    {
        // A count of zero means empty only for geometry that is not recorded on the GPU. Skipped
        // surfaces keep the -1 from the reset.
        if (geometry->surfaces[i]->triangleCount == 0 && !geometry->recordOnGpu)
            continue;
        const uint32_t id =
            rtPartitionSubmitSurfaceCompute(submission.object, fmt::format("{0} SRF:{1}", component->name, i),
                                            uint32_t(i), partition, submission.materialIndices[i], submission.instances,
                                            tagMask, submission.flags.voxelize, submission.flags.reflect);
        // Stored at the surface's own index: triangle counts of 12, 0 and 8 leave an id, -1 and an
        // id, if the partition refuses none.
        surfaceIds[i] = id == kPartitionRefused ? -1 : int32_t(id);
    }
    if (GpuMarkersAvailable())
        GpuMarkerEnd();
}
