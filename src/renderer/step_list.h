#pragma once
#include "core/math.h"
#include "graph/render_item.h"

#include <string>
#include <vector>

struct RenderState;
struct DeferredRendererState;

// A scene whose steps share a list with other scenes' steps: its targets are current while its steps run.
struct StepScene
{
    EngineComponent* owner = nullptr;
    DeferredRendererState* targets = nullptr; // null: the layer's
};

// One entry of a layer's step list: a render item drawn in one pass, or a function item.
struct RenderStep
{
    Matrix view;
    Matrix projection;
    Camera* camera = nullptr; // the light for shadow-map steps; null for function items
    RenderItem* item = nullptr;
    FunctionItem* function = nullptr;
    Renderer::Pass pass = Renderer::Pass(-1);
    bool visited = false;
    const StepScene* scene = nullptr; // null: the layer's
};

// "Unknown" for values outside the enumeration.
const std::string& passName(Renderer::Pass pass);
void renderStepInit(RenderStep& step);
RenderState& renderStateDefaults(RenderState& state);

// The steps of the list's items (collected by the components) and function items, ordered by dependency.
std::vector<RenderStep> buildStepList(const std::vector<EngineComponent*>& components, RenderList& list);
void orderStep(RenderStep& step, std::vector<RenderStep>& all, std::vector<RenderStep*>& ordered);
void executeStepList(std::vector<RenderStep>& steps, Timestep t);
// Told, as the steps of another scene begin to run, whose they are: null for the steps of no scene, and after the
// list. Installed by the scene nodes.
void stepListSetSceneHook(void (*enter)(EngineComponent* owner));
void renderListDestroy(RenderList& list);
