/*
 * Runs one layer's frame: it clears the targets, evaluates the components into a render list,
 * resolves parent and target links, then orders the list into steps and executes them. The
 * hierarchy holds pointers to the matrices of the list's items, and resolving writes through them,
 * which is how links change what is drawn. The components must therefore be evaluated before
 * updateSceneHierarchy, and that must finish before buildStepList. primeLayerScene sends the same
 * path through once ahead of the real frame and puts back the state it saved.
 */
#include "renderer/layer_scene.h"

#include "core/log.h"
#include "core/project.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "graph/component_links.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_manager.h"
#include "graph/link_cycles.h"
#include "graph/render_item.h"
#include "graph/resource_users.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "renderer/lookup_textures.h"
#include "renderer/raytrace_partition.h"
#include "renderer/step_list.h"
#include "scene/entity.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <utility>

// An entry's itemMatrix points into the current render list and dies with it, whereas world is a
// copy. sceneHierarchyWorld hands out only the copy, which remains readable until the next layer
// clears the map.
std::unordered_map<EngineComponent*, SceneHierarchyEntry> sceneHierarchy;
EngineComponent* activeRaytracer = nullptr;

// Gives one surface for each instance of the previous build, and an empty list when there is no
// raytracer, no partition, no previous instance or no mapped memory.
std::vector<PartitionSurface> activeRaytracerPartition()
{
    const RaytracePartition* partition = raytracePartition;
    if (!activeRaytracer || !partition || partition->previousInstanceCount == 0)
        return {};
    // The read-back is one build behind: the records of the previous frame's instances.
    const auto* words = static_cast<const uint32_t*>(gpubufferLookup(partition->locationReadbackBuffer->id).mapped);
    if (!words)
        return {};
    // Caps the records read at kPartitionInstances, whatever count the partition holds.
    const uint32_t count = std::min(partition->previousInstanceCount, kPartitionInstances);
    std::vector<PartitionSurface> surfaces(count);
    for (uint32_t i = 0; i < count; i++)
    {
        // The record size is in bytes and the pointer steps in 32-bit words, hence the division by
        // 4. The two bounds start at words 8 and 12, and the fourth word of the first is skipped.
        const uint32_t* record = words + i * (kSurfaceLocationRecordBytes / 4);
        PartitionSurface& s = surfaces[i];
        s.name = partition->instanceNames[i];
        s.faceEnd = int32_t(record[1]);
        s.vertexEnd = int32_t(record[2]);
        s.raytraced = uint8_t(record[4] != 0);
        s.voxelized = uint8_t(record[5] != 0);
        for (int k = 0; k < 3; k++)
        {
            s.boundsMin[k] = int32_t(record[8 + k]);
            s.boundsMax[k] = int32_t(record[12 + k]);
        }
    }
    return surfaces;
}
std::vector<RenderStepLabel> renderStepLabels;

namespace
{
LayerSceneHooks layerHooks;

// The first report is logged, then every 50th, so that a broken link does not flood the log.
struct ThrottledReport
{
    // Starting at 1 lets the first call through. The reset to 50 then silences calls 2 to 50, and
    // call 51 logs again.
    int32_t countdown = 1;
    void operator()(const char* format, EngineComponent* component)
    {
        if (--countdown > 0)
            return;
        countdown = 50;
        LOG_ERROR("process_engine_component_for_scene_hierarchy", __LINE__, "%s",
                  fmt::format(fmt::runtime(format), component->runtimeId, (long long)component->uuid, component->name)
                      .c_str());
    }
};
// One counter per kind of failure, so that a frequent one does not silence the others.
ThrottledReport parentMissingSelf, parentMissingParent, targetMissingSelf, targetMissingTarget;

// Null when the component has no "target obj" input.
EngineComponent* targetOf(EngineComponent* component)
{
    const InputPin* input = component->FindInput("target obj");
    return input ? linkedEntity(*input) : nullptr;
}

// Components being resolved right now: meeting one again means a parent or target cycle.
LinkCycles::Path resolving;
// Remembers the cycles met in earlier walks, so that one that persists need not be reported in
// every frame.
LinkCycles hierarchyCycles;
// Walks of the hierarchy, counted over all projects; each project's last one.
int32_t hierarchyWalk = 0;
// The walk before the current one of the same project. Walks of other projects may lie between the
// two, so hierarchyWalk - 1 would not do.
int32_t previousHierarchyWalk = 0;
std::map<const Project*, int32_t> lastHierarchyWalk;

// Finishes another component before its matrix is used. One that is still being resolved is left
// as it stands, and the caller goes on with the matrix it has so far; this is what ends the
// recursion in a cycle.
void resolveFirst(EngineComponent* other, std::set<EngineComponent*>& visited)
{
    if (visited.contains(other))
        return;
    // From entered to the end of the path lie exactly the members of the cycle; the components
    // before it only led there.
    if (const auto entered = std::find(resolving.begin(), resolving.end(), other); entered != resolving.end())
    {
        // Parent and target links are links the evaluation follows too: a cycle it named this frame is not named
        // twice.
        if (hierarchyCycles.appeared(entered, resolving.end(), hierarchyWalk, previousHierarchyWalk) &&
            !componentLinkCycles.metSince(entered, resolving.end(), evaluationStamp))
            LOG_ERROR("process_engine_component_for_scene_hierarchy", __LINE__,
                      "Parent or target links form a cycle at <%s> (%s) in <%s>; it is broken here",
                      other->name.c_str(), linkCycleNames(entered, resolving.end()).c_str(),
                      currentGraphFile().c_str());
        return;
    }
    process_engine_component_for_scene_hierarchy(other, visited);
}

// Matrices are stored by rows with the translation in the last column, hence elements 3, 7 and 11.
vec3 translation(const Matrix& m) { return {m.m[3], m.m[7], m.m[11]}; }

} // namespace

// Clears the targets of the current deferred state. After true the caller owes one fbPop at the
// end of the layer; after false it must not pop.
bool deferredBeginAndClearFrame()
{
    DeferredRendererState* state = currentDeferredState;
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return false;
    // The transfer context is already open at this point, so this way out has to close it as well.
    if (!deferredRenderBegin(state->deepShadow))
    {
        EndRender(context);
        return false;
    }
    const VkClearColorValue opaqueBlack{{0, 0, 0, 1}};
    const VkClearColorValue zero{{0, 0, 0, 0}};
    setcurrent(state->deep);
    txtClearColor(context, state->color[state->side]->id, 0, opaqueBlack);
    txtClearDepth(context, state->depth[state->side]->id, 1.0f);
    txtClearColor(context, deferredShared.particles->attachments[2].texture->id, 0, opaqueBlack);
    // Set right after the clear, while the particle target holds nothing but opaque black.
    state->neutralParticles = true;
    txtClearColor(context, deferredShared.emissive->id, 0, zero);
    VkClearColorValue normal{};
    normal.uint32[0] = 0x80000000u; // an integer target: the clear value is an integer, not a float
    for (int32_t mip = 0; mip < state->normalAttribute->mips; ++mip)
        txtClearColor(context, state->normalAttribute->id, mip, normal);
    VkClearColorValue tags{};
    for (int32_t mip = 0; mip < state->metalnessRoughnessMaterialTags->mips; ++mip)
        txtClearColor(context, state->metalnessRoughnessMaterialTags->id, mip, tags);
    setcurrent(state->deepShadow);
    txtClearColor(context, state->globalShadows->id, 0, zero);
    txtClearColor(context, state->raytrace[state->side]->attachments[2].texture->id, 0, opaqueBlack);
    // The frame's first pass may be a dispatch (a scene with nothing to draw lays its background at once).
    BarrierImages(context, {state->color[state->side]->id, state->depth[state->side]->id,
                            deferredShared.particles->attachments[2].texture->id, deferredShared.emissive->id,
                            state->normalAttribute->id, state->metalnessRoughnessMaterialTags->id,
                            state->globalShadows->id, state->raytrace[state->side]->attachments[2].texture->id});
    EndRender(context);
    return true;
}

// The hooks are copied, and one left unset is skipped where it would be called.
void layerSceneSetHooks(const LayerSceneHooks& hooks) { layerHooks = hooks; }

// Scans the current components for one whose child input is connected to this component's entity
// output. The first match in list order wins; without an entity output or a match there is no
// parent.
EngineComponent* sceneHierarchyParent(const EngineComponent* component)
{
    if (!component->entityOutput || !currentComponents)
        return nullptr;
    const int32_t id = component->entityOutput->id;
    for (EngineComponent* candidate : *currentComponents)
        if (candidate->childInput &&
            std::find(candidate->childInput->connections.begin(), candidate->childInput->connections.end(), id) !=
                candidate->childInput->connections.end())
            return candidate;
    return nullptr;
}

// Keeps the order of currentComponents, so the front element renderLayerScene picks is the first
// raytracer in that order.
std::vector<EngineComponent*> componentsOfType(ComponentType type)
{
    std::vector<EngineComponent*> found;
    if (currentComponents)
        for (EngineComponent* component : *currentComponents)
            if (component->typeId == int32_t(type))
                found.push_back(component);
    return found;
}

Resource* findOutputValueById(int32_t pinId)
{
    const OutputPin* output = findOutputPinById(pinId);
    return output ? output->value : nullptr;
}

// Works depth first: the parent and then the target are finished before their matrices are read.
// visited holds the finished components, so each is combined just once, and resolving holds those
// under way. Every way out after the push goes through finish, which keeps the path matched to the
// recursion.
void process_engine_component_for_scene_hierarchy(EngineComponent* component, std::set<EngineComponent*>& visited)
{
    if (visited.contains(component))
        return;
    resolving.push_back(component);
    auto finish = [&]
    {
        visited.insert(component);
        resolving.pop_back();
    };

    if (EngineComponent* parent = sceneHierarchyParent(component))
    {
        resolveFirst(parent, visited);
        auto self = sceneHierarchy.find(component);
        auto up = sceneHierarchy.find(parent);
        if (self == sceneHierarchy.end())
        {
            parentMissingSelf("This should not happen! Problematic ID : {} UUID:{} ({})", component);
            return finish();
        }
        // A parent that has no render item has no entry. The component then keeps its own matrix,
        // and its target is not looked at either.
        if (up == sceneHierarchy.end())
        {
            parentMissingParent("This should not happen! Problematic Parent ID : {} UUID:{} ({})", parent);
            return finish();
        }
        // The product needs a temporary because its destination is also one of the operands.
        Matrix combined;
        mat4Mul(self->second.itemMatrix, &combined, up->second.itemMatrix);
        *self->second.itemMatrix = combined;
        // world follows the parent links only; the aiming below changes the item's matrix and
        // leaves world alone.
        mat4Mul(&self->second.world, &combined, &up->second.world);
        self->second.world = combined;
    }

    if (EngineComponent* target = targetOf(component))
    {
        resolveFirst(target, visited);
        auto self = sceneHierarchy.find(component);
        auto aim = sceneHierarchy.find(target);
        if (self == sceneHierarchy.end())
        {
            targetMissingSelf("This should not happen! Problematic ID : {} UUID:{} ({})", component);
            return finish();
        }
        if (aim == sceneHierarchy.end())
        {
            targetMissingTarget("This should not happen! Problematic Target ID : {} UUID:{} ({})", target);
            return finish();
        }
        // Both positions are read after the parent step and after the target was resolved, so they
        // include what the parents contributed.
        const vec3 e = translation(*self->second.itemMatrix);
        const vec3 g = translation(*aim->second.itemMatrix);
        Matrix look, inverse;
        if (component->typeId == int32_t(ComponentType::Camera))
        {
            // A camera's matrix is replaced outright: the view from e to g is inverted and given e
            // as its translation. Any rotation it had, its own or its parent's, is dropped.
            mat4LookDirection(e, g, 0.0f, &look);
            matrixInverseRigid(look, inverse);
            inverse.m[3] = e.x;
            inverse.m[7] = e.y;
            inverse.m[11] = e.z;
            *self->second.itemMatrix = inverse;
        }
        else
        {
            // Lights shine along their +z, so an aimed light turns its +z to the target; other components turn
            // it away from the target.
            const vec3 away = {e.x - g.x, e.y - g.y, e.z - g.z};
            // A light at (0, 5, 0) aimed at the origin has away = (0, 5, 0) and gets the direction
            // (0, -5, 0); another component in its place gets (0, 5, 0).
            const vec3 direction =
                component->typeId == int32_t(ComponentType::Light) ? vec3{-away.x, -away.y, -away.z} : away;
            // With the eye at the origin only the turn is computed. It is multiplied with the
            // component's matrix instead of replacing it, unlike the camera's case.
            mat4LookDirection({0, 0, 0}, direction, 0.0f, &look);
            matrixInverseRigid(look, inverse);
            Matrix combined;
            mat4Mul(&inverse, &combined, self->second.itemMatrix);
            *self->second.itemMatrix = combined;
        }
    }
    finish();
}

void updateSceneHierarchy(RenderList& list)
{
    for (RenderItem& item : list.items)
    {
        // An owner with several items has a single entry, which ends up referring to the last of
        // them.
        SceneHierarchyEntry& entry = sceneHierarchy[item.owner];
        entry.itemMatrix = &item.matrix;
        entry.world = item.matrix;
    }
    // Stores this walk's number and fetches the project's last one. A project's first walk gets 0,
    // a number no walk has, since counting starts at 1.
    previousHierarchyWalk = std::exchange(lastHierarchyWalk[currentProject], ++hierarchyWalk);
    std::set<EngineComponent*> visited;
    // Resolving only looks entries up. Inserting one there could rehash the map and invalidate
    // this loop's iterator.
    for (auto& [component, entry] : sceneHierarchy)
        if (!visited.contains(component))
            process_engine_component_for_scene_hierarchy(component, visited);
}

// Null for a component without an entry, which includes every component between the clearing of
// the map and the next updateSceneHierarchy.
const Matrix* sceneHierarchyWorld(const EngineComponent* component)
{
    const auto found = sceneHierarchy.find(const_cast<EngineComponent*>(component));
    return found == sceneHierarchy.end() ? nullptr : &found->second.world;
}

void renderLayerScene(const Timestep& t)
{
    const std::vector<EngineComponent*> raytracers = componentsOfType(ComponentType::Raytracer);
    activeRaytracer = raytracers.empty() ? nullptr : raytracers.front();
    // These resets come before any component is evaluated, so that nothing added during evaluation
    // is lost.
    rtPartitionResetCounters(raytracePartition);
    curveTextureResetRows();
    frameMaterialsReset();
    // Components that place themselves relative to downstream renderers read this layer's hierarchy.
    graphSetWorldMatrixLookup(sceneHierarchyWorld);

    // Kept because both ways out of the function pop the framebuffer only if it was pushed.
    const bool pushed = deferredBeginAndClearFrame();

    if (layerHooks.beginLayer)
        layerHooks.beginLayer();
    RenderList list;
    tagTable = gather_engine_component_tags();
    // The old entries point into a render list that has since been destroyed, so they must go
    // before anything is resolved.
    sceneHierarchy.clear();
    {
        RenderContext context;
        // Without a context nothing is evaluated, and the rest of the function runs with an empty
        // list.
        if (BeginRenderTransfer(context))
        {
            // The stamp identifies this evaluation. The cycle check in resolveFirst and the report
            // of unresolved resources are given the same number.
            evaluationStamp++;
            for (EngineComponent* component : *currentComponents)
                if (!component->IsOnDemand())
                    evaluateComponent(&list, component, t, evaluationStamp);
            updateSceneHierarchy(list);
            // Comes after the hierarchy, when parents and targets have already been applied to the
            // matrices.
            if (layerHooks.updateCamera)
                layerHooks.updateCamera();
            EndRender(context);
        }
    }

    // A priming run makes what the generators make; a layer without them has nothing to prime.
    if (deferredPriming() && std::none_of(list.functions.begin(), list.functions.end(),
                                          [](const FunctionItem& f) { return f.priming != PrimingNeed::Skip; }))
    {
        // This early return has to do the same cleanup as the normal end: pop the framebuffer and
        // destroy the list.
        if (pushed)
            fbPop();
        renderListDestroy(list);
        return;
    }
    // The steps refer to the list's items and functions, so the list can be destroyed only after
    // they have been executed.
    std::vector<RenderStep> steps = buildStepList(*currentComponents, list);
    // The labels hold finished text, not references to matrices, and so can still be shown once
    // the list is gone.
    renderStepLabels.clear();
    for (const RenderStep& step : steps)
    {
        if (step.item)
        {
            const Matrix& m = step.item->matrix;
            renderStepLabels.push_back(
                {step.item->owner, fmt::format("RPI:{0} / {1}   {2}", step.item->owner->name, passName(step.pass),
                                               fmt::format("{0} {1} {2}", m.m[3], m.m[7], m.m[11]))});
        }
        else
            renderStepLabels.push_back(
                {nullptr, fmt::format("RFI:{0} / {1}", step.function->owner ? step.function->owner->name : "",
                                      passName(step.pass))});
    }
    executeStepList(steps, t);
    // After the whole frame: outputs published while its steps ran count as loaded.
    reportUnresolvedResources(*currentComponents, evaluationStamp);
    if (pushed)
        fbPop();
    renderListDestroy(list);
}

// Renders the layer once with priming set, then restores the side, the history flag, the camera
// and the use marks of the scratch pool for the real frame.
void primeLayerScene(const Timestep& t)
{
    DeferredRendererState* state = currentDeferredState;
    const int32_t side = state->side;
    const bool history = state->historyValid;
    Camera camera;
    // Copied because the run may change the state's camera, for instance through the updateCamera
    // hook.
    cameraCopy(&camera, &state->camera);
    state->historyValid = false;
    // What the priming borrows from the scratch pool goes back after it, as at a frame's end: the frame then draws
    // into the same scratch targets instead of a second set.
    std::vector<uint8_t> borrowed;
    for (const CachedTextureEntry& entry : cachedTexturePool)
        borrowed.push_back(entry.inUse);
    state->priming = true;
    renderLayerScene(Timestep{t.time, 0.0f, false});
    state->priming = false;
    // Entries that were in use before stay in use; the rest, including those added during the run,
    // are given back. With 3 entries before, of which only entry 1 was in use, and 5 after,
    // entries 0, 2, 3 and 4 are released. This relies on the pool keeping its order and growing
    // only at the end.
    for (size_t i = 0; i < cachedTexturePool.size(); ++i)
        if (i >= borrowed.size() || !borrowed[i])
            cachedTexturePool[i].inUse = 0;
    // The frame that follows draws into the side this pass drew into, over all of it.
    state->side = side;
    // The saved flag returns, so the real frame sees the history as it was before the priming run
    // switched it off.
    state->historyValid = history;
    cameraCopy(&state->camera, &camera);
}
