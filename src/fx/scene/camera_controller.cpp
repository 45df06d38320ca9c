/*
 * Drives an output camera from a pose held in the position, direction and up cvars. While
 * attached, cameraControllerUpdate overwrites these cvars from the source's world matrix; while
 * detached they keep what cameraControllerMove or an edit put there. Either way rebuildBasis turns
 * them into basis, from which the output camera's world and then its view are derived. With
 * "follow detached" on, the free pose is also written back to a source that is a camera.
 */
#include "fx/scene/camera_controller.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "scene/camera.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kRadToDeg = 57.29577951308232;
// Compared with a squared length, so the limit on the length itself is 1e-6.
constexpr float kDegenerate = 1e-12f;

void setVec3(Cvar& cvar, float x, float y, float z)
{
    cvar.value.x = x;
    cvar.value.y = y;
    cvar.value.z = z;
}

vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

float lengthSquared(vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// The followed component's world transform this frame; null when it has none.
Matrix* ownerWorldMatrix(const EngineComponent* owner)
{
    if (!owner || !currentComponents)
        return nullptr;
    for (EngineComponent* component : *currentComponents)
        if (component->runtimeId == owner->runtimeId)
        {
            const auto found = sceneHierarchy.find(component);
            return found == sceneHierarchy.end() ? nullptr : found->second.itemMatrix;
        }
    return nullptr;
}

// World matrices carry their axes in columns: up in column 1, direction in column 2, the
// translation in column 3. rebuildBasis writes the axes into basis as rows instead.
void takeAxes(CameraController* controller, const Matrix& m)
{
    controller->basis = m;
    setVec3(controller->position, m.m[3], m.m[7], m.m[11]);
    setVec3(controller->direction, m.m[2], m.m[6], m.m[10]);
    setVec3(controller->up, m.m[1], m.m[5], m.m[9]);
}

void writeBack(CameraController* controller)
{
    // Once transposed, each row of t belongs to one world coordinate: the x, y or z of right, up
    // and direction, then of the position. So d[2] is direction.y, while b[2] and c[2] are
    // direction.x and direction.z.
    float t[16] = {};
    mat3x4Transpose(controller->basis.m, t);
    const float* b = t;
    const float* d = t + 4;
    const float* c = t + 8;
    // Rounding can push a unit component past 1; asin would answer NaN.
    const float pitch = float(std::asin(std::clamp(double(-d[2]), -1.0, 1.0)) * kRadToDeg);
    // A direction of (1, 0, 0) gives atan2(1, 0), a yaw of 90 degrees.
    const float yaw = float(std::atan2(double(b[2]), double(c[2])) * kRadToDeg);
    const float roll = float(std::atan2(double(d[0]), double(d[1])) * kRadToDeg);
    const vec3 position = {b[3], d[3], c[3]};
    Camera* source = controller->source;
    EngineComponent* owner = source->owner;
    Cvar *positionCvar = nullptr, *rotationCvar = nullptr, *scaleCvar = nullptr;
    if (owner && owner->GetTransformVariables(&positionCvar, &rotationCvar, &scaleCvar) && positionCvar && rotationCvar)
    {
        // Both values are set before the first notification, so a listener that reads the two
        // together, as camerafx::VariableResourceModified does, sees a complete pose.
        setVec3(*positionCvar, position.x, position.y, position.z);
        setVec3(*rotationCvar, pitch, yaw, roll);
        notifyVariableChanged(owner->GetCvarBranch(), positionCvar);
        notifyVariableChanged(owner->GetCvarBranch(), rotationCvar);
        return;
    }
    if (owner)
        return;
    source->position = position;
    source->rotation = {pitch, yaw, roll};
}

// A direction of zero length or parallel to up has no right axis: the rig then keeps its last orientation.
void rebuildBasis(CameraController* controller)
{
    const vec3 u = controller->up.asVec3();
    const vec3 d = controller->direction.asVec3();
    const vec3 p = controller->position.asVec3();
    // Up (0, 1, 0) and direction (0, 0, 1) give right (1, 0, 0).
    const vec3 r = cross(u, d);
    Matrix& m = controller->basis;
    if (lengthSquared(r) > kDegenerate)
    {
        const vec3 rows[3] = {r, u, d};
        for (int row = 0; row < 3; ++row)
        {
            m.m[4 * row + 0] = rows[row].x;
            m.m[4 * row + 1] = rows[row].y;
            m.m[4 * row + 2] = rows[row].z;
        }
    }
    // Outside the test above, so a rig without a right axis still moves while its turn is frozen.
    m.m[3] = p.x;
    m.m[7] = p.y;
    m.m[11] = p.z;
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
    m.m[15] = 1.0f;
}
} // namespace

float renderAspect() { return renderSize.height ? float(renderSize.width) / float(renderSize.height) : 0.0f; }

CameraController::CameraController(const std::string& name)
{
    camera = cameraCreateDefault(90.0f);
    camera->name = name;
    camera->aspect = renderAspect();
    // rebuildBasis leaves the axes alone in the degenerate case, so they need a value beforehand.
    mat4Identity(&basis);

    CvarTreePushBranch("controller");
    CvarTreeRegisterFloat(&sensitivity, "sensitivity", 1.0f, 0.01f, 10.0f);
    CvarTreeRegisterVec3(&position, "position", {0, 0, 0});
    CvarTreeRegisterVec3(&direction, "direction", {0, 0, 1});
    CvarTreeRegisterVec3(&up, "up", {0, 1, 0});
    CvarTreeRegisterBool(&detached, "detached", 1.0f);
    CvarTreeRegisterBool(&followDetached, "follow detached", 0.0f);
    CvarTreePopBranch();
    rebuildBasis(this);
}

CameraController::~CameraController()
{
    // Clears a project's pointer only where it names this rig, so a controller installed later
    // stays in place. Null projects and repeated ones do no harm.
    auto forget = [this](Project* project)
    {
        if (project && project->cameraController == this)
            project->cameraController = nullptr;
    };
    for (Project* project : projectList)
        forget(project);
    forget(globalProject);
    forget(currentProject);
    delete camera;
}

void cameraControllerUpdate(CameraController* controller)
{
    Camera* source = controller->source;
    if (source && !controller->detached.isOn())
    {
        if (Matrix* world = ownerWorldMatrix(source->owner))
        {
            takeAxes(controller, *world);
            source->world = *world;
            matrixInverseRigid(*world, source->view);
        }
        else
            takeAxes(controller, source->world);
    }
    const bool sourceIsCamera = source && source->kind == EntityKindCamera;
    if (sourceIsCamera)
    {
        Camera* camera = controller->camera;
        camera->fov = source->fov;
        camera->zNear = source->zNear;
        camera->zFar = source->zFar;
        camera->projection = source->projection;
    }
    // writeBack reads basis, which is rebuilt only below, so the source receives the pose of the
    // previous update.
    if (sourceIsCamera && controller->followDetached.isOn() && controller->detached.isOn())
        writeBack(controller);

    rebuildBasis(controller);
    Camera* camera = controller->camera;
    const vec3 p = controller->position.asVec3();
    // Inverting turns the rows of basis into columns, the layout of a world matrix. The
    // translation it yields is not the rig's position, hence the three writes further down. The
    // view comes last because it is the inverse of the finished world.
    matrixInverseRigid(controller->basis, camera->world);
    camera->position = p;
    cameraControllerOrthonormalize(camera->world);
    camera->world.m[3] = p.x;
    camera->world.m[7] = p.y;
    camera->world.m[11] = p.z;
    matrixInverseRigid(camera->world, camera->view);
}

void cameraControllerMove(CameraController* controller, vec3& delta)
{
    Matrix r;
    matrixInverseRigid(controller->basis, r);
    const float s = controller->sensitivity.asFloat();
    const vec3 scaled = {delta.x * s, delta.y * s, delta.z * s};
    vec3MulMat3(&scaled, &r, &delta);
    // Without this the next update would replace the moved position with the source's. basis is
    // not touched here, so the move shows once cameraControllerUpdate has run.
    controller->detached.value.x = 1.0f;
    const vec3 p = controller->position.asVec3();
    setVec3(controller->position, p.x + delta.x, p.y + delta.y, p.z + delta.z);
}

void cameraControllerOrthonormalize(Matrix& m)
{
    double x[3], y[3];
    for (int i = 0; i < 3; ++i)
    {
        x[i] = m.m[i];
        y[i] = m.m[4 + i];
    }
    // Half the overlap is taken out of each row. For unit rows whose dot product is 0.1, e is 0.05
    // and the dot product drops to 0.00025.
    const double e = (x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) / 2.0;
    double xs[3], ys[3], zs[3];
    for (int i = 0; i < 3; ++i)
    {
        xs[i] = x[i] - e * y[i];
        ys[i] = y[i] - e * x[i];
    }
    zs[0] = xs[1] * ys[2] - xs[2] * ys[1];
    zs[1] = xs[2] * ys[0] - xs[0] * ys[2];
    zs[2] = xs[0] * ys[1] - xs[1] * ys[0];
    const double* rows[3] = {xs, ys, zs};
    for (int row = 0; row < 3; ++row)
    {
        const double* v = rows[row];
        // Approximates 1 / length without a square root, and only near length 1: at 1.1 the square
        // is 1.21, k is 0.895 and the new length about 0.985.
        const double k = (3.0 - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) / 2.0;
        for (int i = 0; i < 3; ++i)
            m.m[4 * row + i] = float(v[i] * k);
    }
}

SceneHierarchyEntry sceneFindComponentWorldMatrix(int32_t runtimeId)
{
    SceneHierarchyEntry entry{};
    if (!currentComponents)
        return entry;
    for (EngineComponent* component : *currentComponents)
        if (component->runtimeId == runtimeId)
        {
            const auto found = sceneHierarchy.find(component);
            if (found != sceneHierarchy.end())
                entry = found->second;
            // Ids are taken as unique: the search ends here even if the component has no hierarchy
            // entry.
            break;
        }
    return entry;
}
