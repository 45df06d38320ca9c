#include "fx/scene/camera_node.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "graph/render_item.h"
#include "scene/camera.h"

#include <fmt/format.h>

namespace
{
const char* const kProjectionTypes[] = {"Perspective", nullptr};
constexpr int32_t kCameraShape = 3;
constexpr float kNoBounds[6] = {};
} // namespace

camerafx::camerafx(const std::string& name)
    : EngineComponent(kTypeId, name), cameraValue(fmt::format("{0}/Camera", "camerafx"))
{
}

camerafx::~camerafx()
{
    // The controller clears the project's pointer to itself; the camera goes with the node.
    controller.reset();
    delete camera;
}

EngineComponent* camerafx::Create(const std::string& name)
{
    auto* node = new camerafx(name);
    node->branch = std::make_unique<CvarTreeNode>(name, nullptr);
    CvarTreeCurrent = node->branch.get();
    node->camera = cameraCreateDefault(node->fov.value.x);
    node->camera->owner = node;
    node->controller = std::make_unique<CameraController>("Controller");
    if (currentProject)
        currentProject->cameraController = node->controller.get();
    node->controller->source = node->camera;

    CvarTreeRegisterEnum(&node->type, "Type", kProjectionTypes, 0);
    CvarTreeRegisterFloat(&node->fov, "FOV", 45.0f, 5.0f, 120.0f);
    CvarTreeRegisterFloat(&node->nearPlane, "Near", 0.01f, 0.01f, 10.0f);
    CvarTreeRegisterFloat(&node->farPlane, "Far", 100.0f, 1.0f, 5000.0f);
    CvarTreeRegisterVec3(&node->position, "Position", {0, 0, 0});
    CvarTreeRegisterVec3(&node->rotation, "Rotation", {0, 0, 0});
    node->position.animatable = 1;
    node->rotation.animatable = 1;
    node->fov.animatable = 1;
    CvarTreePopBranch();
    node->branch->owner = node;

    node->addInputPin("target obj", {PinTypeObjectOrLight}, false);
    node->rebuildPinLists();
    node->cameraValue.camera = node->camera;
    node->addOutputPin("cmr", PinTypeCamera)->value = &node->cameraValue;
    return node;
}

CvarTreeNode* camerafx::GetCvarBranch() { return branch.get(); }

bool camerafx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = nullptr;
    return true;
}

void camerafx::Invalidate(int32_t) {}

void camerafx::Refresh(int32_t) {}

void camerafx::Process(RenderList* list, Timestep)
{
    camera->name = name;
    camera->fov = fov.value.x;
    camera->aspect = renderAspect();
    camera->zNear = nearPlane.value.x;
    camera->zFar = farPlane.value.x;
    auto gizmo = [this](Camera*, const Matrix*, Renderer::Pass pass, Timestep)
    {
        if (pass != Renderer::Geometry)
            return;
        const SceneHierarchyEntry entry = sceneFindComponentWorldMatrix(runtimeId);
        renderPushTransformGizmo(this, -1, nullptr, BuildTransform(), entry.world, kNoBounds, kCameraShape);
    };
    list->items.push_back(makeRenderItem(gizmo, this, BuildTransform()));
}

void camerafx::VariableResourceModified(Cvar* cvar)
{
    if (cvar != &position && cvar != &rotation)
        return;
    camera->rotation = {rotation.value.x, rotation.value.y, rotation.value.z};
    camera->position = {position.value.x, position.value.y, position.value.z};
}

Matrix camerafx::BuildTransform() const
{
    Matrix m = entRotationFromEuler(rotation.value.x, rotation.value.y, rotation.value.z);
    m.m[3] = position.value.x;
    m.m[7] = position.value.y;
    m.m[11] = position.value.z;
    return m;
}
