/*
 * Collects a frame's render steps from the components, sorts them by the dependencies they
 * declare, and runs them. buildStepList hands each gathered step to orderStep, which recurses
 * through placeDependencies and uses the visited flag so that a step is placed once. The sorted
 * pointers are copied into the returned list, which executeStepList walks while switching scene
 * targets and framebuffers. Ordering shares one global stack of steps in progress, so two
 * orderings must not run at the same time.
 */
#include "renderer/step_list.h"

#include "core/log.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "graph/engine_component.h"
#include "renderer/deferred_state.h"
#include "scene/light.h"

#include <array>

namespace
{
// A dependency is a pair of owner and pass, so one dependency can match several steps. A step
// without an owner matches nothing, even if the dependency's component is null too.
bool matches(const RenderStep& step, const StepDependency& dependency)
{
    const EngineComponent* owner = step.item ? step.item->owner : step.function ? step.function->owner : nullptr;
    return owner && owner == dependency.component && step.pass == dependency.pass;
}

const std::vector<StepDependency>& dependenciesOf(const RenderStep& step)
{
    // Static, so the returned reference stays valid for a step with neither item nor function.
    static const std::vector<StepDependency> none;
    if (step.item)
        return step.item->dependencies;
    return step.function ? step.function->dependencies : none;
}

// A light's culling names faces as the light sees them. Through the flipped viewport of every draw, the faces
// turned towards the viewer are the ones the pipeline takes for back faces (the camera's pass culls Front to drop
// the far sides), so Front and Back trade places: "Back" keeps the sides the light shines on in its map, which
// then holds the nearest surface and shades a receiver under a caster from the contact on.
CullMode cullSeenFromLight(CullMode cull)
{
    // Values other than Back and Front pass through unchanged.
    return cull == CullMode::Back ? CullMode::Front : cull == CullMode::Front ? CullMode::Back : cull;
}

void (*sceneHook)(EngineComponent* owner) = nullptr;

// Steps being placed right now: meeting one again means the dependencies form a cycle.
std::vector<const RenderStep*> placing;

// Places the steps that the dependencies name; false when a cycle was found and broken.
bool placeDependencies(RenderStep& step, std::vector<RenderStep>& all, std::vector<RenderStep*>& ordered)
{
    // The stack is the path from the step first asked for down to this one. The pop below must
    // match this push, or a later step that shares a dependency would look like a cycle.
    placing.push_back(&step);
    bool acyclic = true;
    for (const StepDependency& dependency : dependenciesOf(step))
        for (RenderStep& other : all)
        {
            if (other.visited || !matches(other, dependency))
                continue;
            // If A waits for B and B for A, ordering A puts it on the stack and reaches B, which
            // finds A there. That edge is dropped, so B is handled first and A after it.
            if (std::find(placing.begin(), placing.end(), &other) != placing.end())
            {
                LOG_ERROR("orderStep", __LINE__, "Step dependencies form a cycle; it is broken here");
                acyclic = false;
                continue;
            }
            orderStep(other, all, ordered);
        }
    placing.pop_back();
    return acyclic;
}
} // namespace

const std::string& passName(Renderer::Pass pass)
{
    // Indexed by the numeric value of the pass, so the names must stay in the order of the enum.
    static const std::array<std::string, 23> names = {"Deferred",
                                                      "Shadowmap",
                                                      "Alpha",
                                                      "Geometry",
                                                      "GeometryPartition",
                                                      "Raytrace",
                                                      "Voxelization",
                                                      "VoxelLighting",
                                                      "VolumetricFog",
                                                      "DownscaleShadowmaps",
                                                      "ScreenSpaceAmbientOcclusion",
                                                      "Background",
                                                      "Lighting",
                                                      "Composite",
                                                      "VoxelizationDebug",
                                                      "RenderBegin",
                                                      "RenderEnd",
                                                      "SceneHierarchy",
                                                      "RenderWireframe",
                                                      "Function",
                                                      "ShadowmapCleanup",
                                                      "ShadowmapFinalize",
                                                      "ComponentPicking"};
    static const std::string unknown = "Unknown";
    return pass >= 0 && size_t(pass) < names.size() ? names[size_t(pass)] : unknown;
}

void renderStepInit(RenderStep& step)
{
    step.item = nullptr;
    step.function = nullptr;
    // Lies outside the range of passes, so passName gives "Unknown" for it.
    step.pass = Renderer::Pass(-1);
    step.visited = false;
}

RenderState& renderStateDefaults(RenderState& state)
{
    state = RenderState();
    return state;
}

std::vector<RenderStep> buildStepList(const std::vector<EngineComponent*>& components, RenderList& list)
{
    std::vector<RenderStep> steps;
    steps.reserve(1024);
    list.items.insert(list.items.end(), list.extraItems.begin(), list.extraItems.end());
    for (EngineComponent* component : components)
        component->CollectRenderSteps(&list, &steps);
    for (FunctionItem& function : list.functions)
    {
        // A skipped function gets no step, so nothing that depends on it can find a match this
        // time.
        if (function.priming == PrimingNeed::Skip && deferredPriming())
            continue;
        RenderStep step;
        mat4Identity(&step.view);
        mat4Identity(&step.projection);
        // The step points into the list, so the list's functions must stay in place until the
        // steps have run.
        step.function = &function;
        step.pass = Renderer::Function;
        steps.push_back(step);
    }

    // From here on pointers into steps are held, so steps must not grow or be reordered until the
    // result is copied.
    std::vector<RenderStep*> ordered;
    ordered.reserve(steps.size());
    for (RenderStep& step : steps)
        orderStep(step, steps, ordered);
    // Function steps whose dependencies were never placed still run, last.
    for (RenderStep& step : steps)
        if (step.function && step.visited && std::find(ordered.begin(), ordered.end(), &step) == ordered.end())
        {
            LOG_WARN("buildStepList", __LINE__, "A function step's dependencies were never placed; it runs last");
            ordered.push_back(&step);
        }
    // Copied by value because the ordered pointers refer to the local vector, which ends with this
    // call.
    std::vector<RenderStep> result;
    result.reserve(ordered.size());
    for (RenderStep* step : ordered)
        result.push_back(*step);
    return result;
}

// Items and functions without dependencies go to the end of the order, after whatever they wait
// for. A function with dependencies is instead inserted as early as its matches allow, possibly
// ahead of steps placed before it. Steps with neither item nor function are dropped here and never
// reach the result.
void orderStep(RenderStep& step, std::vector<RenderStep>& all, std::vector<RenderStep*>& ordered)
{
    if (step.visited || (!step.item && !step.function))
        return;
    if (step.item || step.function->dependencies.empty())
    {
        placeDependencies(step, all, ordered);
        if (step.visited)
            return;
        step.visited = true;
        ordered.push_back(&step);
        return;
    }
    placeDependencies(step, all, ordered);
    if (step.visited)
        return;
    step.visited = true;
    // Counts down once per match while scanning from the front. With two dependencies and an order
    // of X, P, Y, Q, where P and Q each match one, the count is 1 after index 1 and 0 after index
    // 3, so the step goes in at index 4.
    size_t remaining = step.function->dependencies.size();
    for (size_t i = 0; i < ordered.size(); ++i)
    {
        for (const StepDependency& dependency : step.function->dependencies)
            if (matches(*ordered[i], dependency) && remaining > 0)
                remaining--;
        if (remaining == 0)
        {
            ordered.insert(ordered.begin() + ptrdiff_t(i) + 1, &step);
            return;
        }
    }
}

void stepListSetSceneHook(void (*enter)(EngineComponent* owner)) { sceneHook = enter; }

void executeStepList(std::vector<RenderStep>& steps, Timestep t)
{
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    static GFXAPI::Framebuffer* shadowmapFramebuffer = nullptr;
    // Remembered so that steps without a scene, and the caller afterwards, get the layer's own
    // targets back.
    DeferredRendererState* const layerTargets = currentDeferredState;
    const StepScene* running = nullptr;
    auto enter = [&](const StepScene* scene)
    {
        if (scene == running)
            return;
        // Undoes the push made on entering the previous scene; both depend on the same test of
        // targets, which keeps the framebuffer stack balanced.
        if (running && running->targets)
            fbPop();
        running = scene;
        currentDeferredState = scene && scene->targets ? scene->targets : layerTargets;
        // A scene's passes draw into the current framebuffer: its own destination while its steps run.
        if (scene && scene->targets)
        {
            fbPush();
            fbMakeCurrent(scene->targets->deepShadow);
        }
        // Called last, so the hook already sees the new scene's targets and framebuffer. It gets
        // null when the steps leave the scenes.
        if (sceneHook)
            sceneHook(scene ? scene->owner : nullptr);
    };
    for (RenderStep& step : steps)
    {
        // Runs before the kind of step is looked at, so even a step with no task switches the
        // scene. Consecutive steps of one scene cost a single switch.
        enter(step.scene);
        if (step.function)
        {
            if (step.function->task)
                step.function->task(step.camera, t);
            continue;
        }
        if (!step.item || !step.item->task)
            continue;
        RenderState state;
        renderStateDefaults(state);
        switch (step.pass)
        {
        case Renderer::Shadowmap:
        {
            if (!shadowmapFramebuffer)
                shadowmapFramebuffer = fbCreate("ShadowmapFB");
            fbPush();
            // The cast is unchecked: the camera of a Shadowmap step has to be a Light or null.
            auto* light = static_cast<Light*>(step.camera);
            // A light may cast shadows without a shadow map this frame (switched on after the frame began).
            if (light && light->castShadows && light->shadowMaps[0])
            {
                state.cullMode = cullSeenFromLight(light->cullMode);
                PushRenderState(state);
                fbAttach(shadowmapFramebuffer, 0, light->shadowMaps[0]);
                fbMakeCurrent(shadowmapFramebuffer);
                // Set before the task runs, because the light itself is passed to it as the
                // camera.
                light->view = step.view;
                light->projection = step.projection;
                step.item->task(light, &step.item->matrix, Renderer::Shadowmap, t);
                PopRenderState();
            }
            // Outside the test, since the push above happens even when the light has no map to
            // draw into.
            fbPop();
            break;
        }
        case Renderer::Deferred:
        {
            fbPush();
            // Items of kind 2 draw into the particle framebuffer, all others into the deep one of
            // the current state.
            fbMakeCurrent(step.item->kind == 2 ? deferredParticlesFramebuffer() : deferredCurrentState()->deep);
            if (step.item->kind == 2)
                deferredCurrentState()->neutralParticles = false;
            state.cullMode = CullMode::Front;
            PushRenderState(state);
            if (step.camera)
            {
                // A camera can be shared by several steps, so each step writes its own matrices
                // just before its task reads them.
                step.camera->view = step.view;
                step.camera->projection = step.projection;
            }
            step.item->task(step.camera, &step.item->matrix, Renderer::Deferred, t);
            PopRenderState();
            fbPop();
            break;
        }
        // Draws with the framebuffer, render state and camera matrices already in force; the local
        // state is not pushed for this pass.
        case Renderer::Geometry:
            step.item->task(step.camera, &step.item->matrix, Renderer::Geometry, t);
            break;
        default:
            break;
        }
    }
    // Pops the last scene's framebuffer and restores the layer's targets, which must happen before
    // the render ends.
    enter(nullptr);
    EndRender(context);
}

void renderListDestroy(RenderList& list)
{
    list.items.clear();
    list.functions.clear();
    list.extraItems.clear();
}
