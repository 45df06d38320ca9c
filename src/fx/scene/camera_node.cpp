/*
 * Owns a scene camera and the controller that follows it, and publishes the camera on an output
 * pin. The cvars lead and the camera copies them: the pose in VariableResourceModified when it
 * changes, the name, lens and aspect on each Process call. Process also queues a render item whose
 * callback draws the gizmo in the geometry pass.
 */
#include "fx/scene/camera_node.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "graph/render_item.h"
#include "renderer/gizmo_request_list.h"
#include "scene/camera.h"

#include <fmt/format.h>

namespace
{
const char* const kProjectionTypes[] = {"Perspective", nullptr};
constexpr int32_t kCameraShape = 3;
constexpr float kNoBounds[6] = {};

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Enum(&camerafx::type, "Type", kProjectionTypes, 0),
    Float(&camerafx::fov, "FOV", 45.0f, 5.0f, 120.0f, Animatable),
    Float(&camerafx::nearPlane, "Near", 0.01f, 0.01f, 10.0f),
    Float(&camerafx::farPlane, "Far", 100.0f, 1.0f, 5000.0f),
    Vec3(&camerafx::position, "Position", {0, 0, 0}, Animatable),
    Vec3(&camerafx::rotation, "Rotation", {0, 0, 0}, Animatable),
};

constexpr PinDescriptor kPins[] = {
    Input("target obj", {PinTypeObjectOrLight}, false),
    Output<&camerafx::cameraValue>("cmr", PinTypeCamera),
};
} // namespace

const ComponentDescriptor camerafx::descriptor =
    describeComponent<camerafx>({ComponentType::Camera, "Camera", ComponentKind::Camera, "Camera"}, kCvars, kPins);
static const ComponentRegistration registration{&camerafx::descriptor};

// The controller's cvars go into the camera's branch, ahead of the camera's own.
camerafx::camerafx(const std::string& name)
    : DeclaredComponent(name), cameraValue(fmt::format("{0}/Camera", "camerafx"))
{
    camera = cameraCreateDefault(fov.asFloat());
    // The controller finds this node's world matrix and transform cvars through the owner, so it
    // must be set.
    camera->owner = this;
    cameraValue.camera = camera;
    controller = std::make_unique<CameraController>("Controller");
    // The camera node created last becomes the one the project is seen through.
    if (currentProject)
        currentProject->cameraController = controller.get();
    controller->source = camera;
}

camerafx::~camerafx()
{
    // The controller clears the project's pointer to itself; the camera goes with the node.
    controller.reset();
    // Deleted after the controller, whose source points to it.
    delete camera;
}

bool camerafx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = nullptr;
    return true;
}

void camerafx::Process(RenderList* list, Timestep)
{
    camera->name = name;
    camera->fov = fov.asFloat();
    camera->aspect = renderAspect();
    camera->zNear = nearPlane.asFloat();
    camera->zFar = farPlane.asFloat();
    auto gizmo = [this](Camera*, const Matrix*, Renderer::Pass pass, Timestep)
    {
        if (pass != Renderer::Geometry)
            return;
        // Looked up when the gizmo is drawn, not when it is queued, so the matrix is the
        // hierarchy's at that moment.
        const SceneHierarchyEntry entry = sceneFindComponentWorldMatrix(runtimeId);
        if (GizmoRequest* request =
                renderPushTransformGizmo(this, -1, nullptr, BuildTransform(), entry.world, kNoBounds, kCameraShape))
            request->label = name;
    };
    list->items.push_back(makeRenderItem(gizmo, this, BuildTransform()));
}

void camerafx::VariableResourceModified(Cvar* cvar)
{
    if (cvar != &position && cvar != &rotation)
        return;
    // Both are copied whichever one changed, which keeps the camera's pose in step with the pair.
    camera->rotation = rotation.asVec3();
    camera->position = position.asVec3();
}

Matrix camerafx::BuildTransform() const { return mat4TranslateRotateScale(position.asVec3(), rotation.asVec3()); }
