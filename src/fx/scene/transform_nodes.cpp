#include "fx/scene/transform_nodes.h"

#include "graph/graph_evaluation.h"
#include "graph/render_item.h"

namespace
{
constexpr int32_t kSphereOverlay = 1;
constexpr int32_t kBoxOverlay = 0;
constexpr float kNoBounds[6] = {};

void registerKeyframeableVec3(Cvar* cvar, const char* name, vec3 value)
{
    CvarTreeRegisterVec3(cvar, name, value);
    cvar->animatable = 1;
}

// The branch of a new component: its own root, current while the cvars are registered.
std::unique_ptr<CvarTreeNode> beginBranch(const std::string& name)
{
    auto branch = std::make_unique<CvarTreeNode>(name, nullptr);
    CvarTreeCurrent = branch.get();
    return branch;
}
} // namespace

Matrix transformFromCvars(const Cvar& position, const Cvar& rotation, const Cvar& scale)
{
    Matrix m = entRotationFromEuler(rotation.value.x, rotation.value.y, rotation.value.z);
    const float s[3] = {scale.value.x, scale.value.y, scale.value.z};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.m[4 * row + column] *= s[column];
    m.m[3] = position.value.x;
    m.m[7] = position.value.y;
    m.m[11] = position.value.z;
    return m;
}

scenegroupfx::scenegroupfx(const std::string& name) : EngineComponent(kTypeId, name) {}

EngineComponent* scenegroupfx::Create(const std::string& name)
{
    auto* component = new scenegroupfx(name);
    component->branch = beginBranch(name);
    registerKeyframeableVec3(&component->scale, "scale", {1, 1, 1});
    registerKeyframeableVec3(&component->rotation, "rotation", {0, 0, 0});
    registerKeyframeableVec3(&component->position, "position", {0, 0, 0});
    CvarTreePopBranch();
    component->branch->owner = component;
    return component;
}

CvarTreeNode* scenegroupfx::GetCvarBranch() { return branch.get(); }

bool scenegroupfx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = &scale;
    return true;
}

void scenegroupfx::Invalidate(int32_t) {}

void scenegroupfx::Refresh(int32_t) {}

void scenegroupfx::Process(RenderList* list, Timestep)
{
    // In the Geometry pass the editor is asked for the group's gizmo. Capturing only the component keeps
    // the task free of a heap allocation every frame.
    auto gizmo = [this](Camera*, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    {
        if (pass == Renderer::Geometry)
            renderPushTransformGizmo(this, -1, nullptr, BuildTransform(), *itemMatrix, kNoBounds, kSphereOverlay);
    };
    list->items.push_back(makeRenderItem(gizmo, this, BuildTransform()));
}

void scenegroupfx::VariableResourceModified(Cvar*) {}

void scenegroupfx::OnInputChanged(int32_t) {}

bool scenegroupfx::IsOnDemand() { return true; }

Matrix scenegroupfx::BuildTransform() const { return transformFromCvars(position, rotation, scale); }

nullcomponent::nullcomponent(const std::string& name) : EngineComponent(kTypeId, name) {}

EngineComponent* nullcomponent::Create(const std::string& name)
{
    auto* component = new nullcomponent(name);
    component->branch = beginBranch(name);
    registerKeyframeableVec3(&component->position, "position", {0, 0, 0});
    registerKeyframeableVec3(&component->rotation, "rotation", {0, 0, 0});
    registerKeyframeableVec3(&component->scale, "scale", {1, 1, 1});
    // Leaving the branch current would send later registrations into this node.
    CvarTreePopBranch();
    component->branch->owner = component;
    return component;
}

CvarTreeNode* nullcomponent::GetCvarBranch() { return branch.get(); }

bool nullcomponent::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = &scale;
    return true;
}

void nullcomponent::Invalidate(int32_t) {}

void nullcomponent::Refresh(int32_t) {}

void nullcomponent::Process(RenderList* list, Timestep)
{
    auto gizmo = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    {
        if (pass == Renderer::Geometry)
            renderPushTransformGizmo(this, -1, camera, BuildTransform(), *itemMatrix, kNoBounds, kBoxOverlay);
    };
    list->items.push_back(makeRenderItem(gizmo, this, BuildTransform()));
}

void nullcomponent::VariableResourceModified(Cvar*)
{
    if (!allOutputs.empty())
        notifyOutputChanged(allOutputs.front()->id);
}

bool nullcomponent::IsOnDemand() { return true; }

Matrix nullcomponent::BuildTransform() const { return transformFromCvars(position, rotation, scale); }
