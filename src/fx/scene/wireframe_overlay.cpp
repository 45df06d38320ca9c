/*
 * Draws the editor's gizmos and keyframed motion paths as line lists over a scene. wireframeRender
 * updates the scene and camera, clears the target, then hands over to
 * wireframeRenderLightsAndEntities, which pairs the current project's gizmo requests with their
 * components. For each pair it places a shared gizmo object, draws it if the component qualifies,
 * then appends the motion path to lineBuffer and draws that at once. lineBuffer lives across
 * frames, so its position advances draw by draw and must be moved only by
 * wireframeLineBufferDrawn.
 */
#include "fx/scene/wireframe_overlay.h"

#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_transfer.h"
#include "fx/scene/scene_player.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/gizmo_meshes.h"
#include "renderer/gizmo_request_list.h"
#include "renderer/surface_drawing.h"
#include "scene/camera.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int32_t kColourSlot0 = 2; // the framebuffer slot of colour attachment 0

WireframeLineBuffer lineBuffer;

Matrix identity()
{
    Matrix m;
    mat4Identity(&m);
    return m;
}

Matrix translation(vec3 p)
{
    Matrix m = identity();
    m.m[3] = p.x;
    m.m[7] = p.y;
    m.m[11] = p.z;
    return m;
}

Matrix scaling(float x, float y, float z)
{
    Matrix m = identity();
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

// a x b: b is applied first.
Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix out;
    // mat4Mul takes the factors in the opposite order to this function, so b goes first.
    // product(translation(p), scaling(2, 2, 2)) therefore doubles a point and then moves it by p.
    mat4Mul(&b, &out, &a);
    return out;
}

vec3 transformPoint(const Matrix& m, vec3 p)
{
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3], m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
            m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]};
}

Matrix rotationOf(vec3 euler) { return entRotationFromEuler(euler.x, euler.y, euler.z); }

// A transformable component that has no rotation variable turns its crosses along the axes.
Matrix keyedRotation(const Cvar* rotation, float frame)
{
    return !rotation ? identity() : rotationOf(xyz(evaluateKeyframes(rotation, frame)));
}

int32_t currentFrame() { return sequenceGet()->frame_current; }

bool isType(const EngineComponent* component, ComponentType type) { return component->typeId == int32_t(type); }

// The component of the current project with that runtime id, or null.
EngineComponent* componentOfProject(int32_t runtimeId)
{
    if (currentComponents)
        for (EngineComponent* component : *currentComponents)
            if (component->runtimeId == runtimeId)
                return component;
    return nullptr;
}

struct OverlayDraw
{
    sceneplayerfx& player;
    Camera& camera;
};

// One non-indexed line-list draw of vertices first .. first + n - 1 of the geometry into the current
// framebuffer; false when nothing was recorded.
bool drawLines(const OverlayDraw& overlay, GeometryInformation* geometry, const Matrix& model, const float colour[4],
               bool withCameraWorld, uint32_t first, uint32_t n)
{
    BufferBindings globals;
    fxBindGlobalVariables(globals, {0.0f, 0.0f});
    const BufferBindings* extra[] = {&globals};
    SurfaceDrawing drawing;
    drawing.pass = Renderer::Deferred;
    drawing.geometry = geometry;
    drawing.extraBindings = extra;
    drawing.transform = transformParamsFor(model, overlay.camera);
    if (withCameraWorld)
        drawing.transform.cameraWorld = overlay.camera.world;
    drawing.colour = {colour[0], colour[1], colour[2], colour[3]};
    drawing.mode = PrimitiveLines;
    renderStateDefaults(drawing.state);
    RenderContext context;
    if (!beginSurfaceDraw(context, drawing, SurfaceSlot{overlay.player.wireframeMaterial, 0}, drawing.state))
        return false;
    const bool drawn = Draw(context, PrimitiveLines, n, first, 1);
    EndRender(context);
    return drawn;
}

void drawPendingLines(const OverlayDraw& overlay, bool selected)
{
    WireframeLineBuffer& lines = lineBuffer;
    if (lines.count > 0)
    {
        // The vertices were written with memcpy, so the two changed attributes are marked by hand
        // before geometryUpload.
        geometryFindAttributeBuffer(lines.geometry, "VTXCoords")->dirty = 1;
        geometryFindAttributeBuffer(lines.geometry, "VTXAlbedo")->dirty = 1;
        geometryUpload(lines.geometry);
    }
    const float bright[4] = {1.1f, 1.1f, 1.1f, 1.0f}, dim[4] = {0.8f, 0.8f, 0.8f, 0.4f};
    // The range advances only after a recorded draw. When the draw fails, first and count stay as
    // they are and these lines go out with the next component's, in that component's colour.
    if (drawLines(overlay, lines.geometry, identity(), selected ? bright : dim, false, lines.first, lines.count))
        wireframeLineBufferDrawn(lines);
}

void clearTarget(GFXAPI::Framebuffer* target)
{
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    std::vector<int32_t> images;
    if (TextureHandle* colour = target->attachments[kColourSlot0].texture)
    {
        txtClearColor(context, colour->id, 0, VkClearColorValue{{0, 0, 0, 0}});
        images.push_back(colour->id);
    }
    if (TextureHandle* depth = target->attachments[SlotDepth].texture)
    {
        txtClearDepth(context, depth->id, 1.0f);
        images.push_back(depth->id);
    }
    BarrierImages(context, images);
    EndRender(context);
}
} // namespace

void wireframeLineBufferCreate(WireframeLineBuffer& lines)
{
    if (lines.geometry)
        return;
    lines.geometry = geometryCreate(kWireframeLineCapacity, 1, 32768, 1, gizmoLineLayout());
    lines.capacity = kWireframeLineCapacity;
    lines.first = 0;
    lines.count = 0;
}

void wireframeLineBufferAddLine(WireframeLineBuffer& lines, vec3 from, vec3 to, vec3 colour)
{
    const uint32_t at = lines.first + lines.count;
    // Both vertices go in or neither does, so count stays even and a draw never ends in half a
    // line. A buffer without geometry is skipped too.
    if (!lines.geometry || at + 2 >= lines.capacity)
        return;
    for (uint32_t i = 0; i < 2; ++i)
    {
        const vec3& p = i == 0 ? from : to;
        std::memcpy(geometryAttributeElement(lines.geometry, GeometrySlotCoords, at + i), &p, sizeof(p));
        std::memcpy(geometryAttributeElement(lines.geometry, GeometrySlotAlbedo, at + i), &colour, sizeof(colour));
    }
    lines.count += 2;
}

void wireframeLineBufferDrawn(WireframeLineBuffer& lines)
{
    // With kWireframeLineWrap at 64512, a draw of 4 vertices from 64510 moves first to 64514,
    // which wraps to 0. Wrapping before the end leaves a run that starts just below the limit
    // about 1024 vertices of room.
    lines.first += lines.count;
    lines.count = 0;
    if (lines.first >= kWireframeLineWrap)
        lines.first = 0;
}

void wireframeAddMotionPath(Cvar* position, Cvar* rotation, WireframeLineBuffer& lines, const Matrix& parent)
{
    if (!position || !hasKeyframes(position))
        return;
    // Keys may lie anywhere an int32 reaches: the walk stays within a production's length either side of the
    // current frame, in 64-bit frames that cannot overflow.
    constexpr int64_t kReach = 30000;
    // Rounding down to a multiple of 10 keeps the samples on fixed frames as the current frame
    // moves; 1234 gives 1230. It also lets the f % 100 test below hit, as f steps by 10 from
    // start.
    const int64_t e = int64_t(currentFrame()) / 10 * 10;
    // The range used with a single key: frame 1234 gives 0 to 2730. A full window of 3000 frames
    // makes 300 path lines and 30 crosses of 3 lines, which is 780 vertices.
    int64_t start = std::max<int64_t>(e - 1500, 0), end = e + 1500;
    if (const KeyframeTrack* track = keyframeFindTrack(position); track && track->keys.size() >= 2)
    {
        // front and back count as first and last, so keys must be in frame order. Keys at 250 and
        // 900 with the current frame at 1234 give start 200 and end 899, so the last sample is 890
        // and crosses stand at 300 to 800.
        end = std::min(int64_t(track->keys.back().frame) - 1, e + kReach);
        start = std::max(int64_t(track->keys.front().frame) / 100 * 100, e - kReach);
    }
    vec3 previous = transformPoint(parent, xyz(evaluateKeyframes(position, float(start))));
    for (int64_t f = start + 10; f <= end; f += 10)
    {
        const vec3 current = transformPoint(parent, xyz(evaluateKeyframes(position, float(f))));
        wireframeLineBufferAddLine(lines, previous, current, {0.7f, 0.7f, 0.7f});
        if (f % 100 == 0)
        {
            const Matrix r = keyedRotation(rotation, float(f));
            const float dx = current.x - previous.x, dy = current.y - previous.y, dz = current.z - previous.z;
            // Arm length is 2.5 times the distance covered since the previous sample, so crosses
            // grow with speed: 4 units in 10 frames give arms of 10, and a resting position gives
            // arms of zero length.
            const float l = 2.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
            // Column i of the rotation, times l, is where the axis i of length l points.
            auto tip = [&](int axis) {
                return vec3{current.x + r.m[axis] * l, current.y + r.m[4 + axis] * l, current.z + r.m[8 + axis] * l};
            };
            wireframeLineBufferAddLine(lines, current, tip(1), {0.4f, 1.0f, 0.4f});
            wireframeLineBufferAddLine(lines, current, tip(0), {1.0f, 0.4f, 0.4f});
            wireframeLineBufferAddLine(lines, current, tip(2), {0.4f, 0.4f, 1.0f});
        }
        previous = current;
    }
}

// Cameras are placed from their keyed variables at the current frame and ignore worldMatrix; the
// other types take worldMatrix and the shape the request names. An unknown shape falls back to the
// pyramid.
GizmoPlacement wireframePlaceGizmo(int32_t typeId, const GizmoRequest& request, Cvar* position, Cvar* rotation)
{
    const GizmoObjects& objects = gizmoObjects();
    const float* box = request.bounds;
    const float sx = box[3] - box[0], sy = box[4] - box[1], sz = box[5] - box[2];
    // bounds holds the three minimums, then the three maximums. Only bounds without extent on all
    // three axes are empty; a flat box still scales, to zero on its flat axis.
    const bool empty = box[0] == box[3] && box[1] == box[4] && box[2] == box[5];
    const Matrix& w = request.worldMatrix;
    if (typeId == int32_t(ComponentType::Camera))
    {
        const float frame = float(currentFrame());
        const vec3 p = position ? xyz(evaluateKeyframes(position, frame)) : vec3{0, 0, 0};
        const Matrix size = empty ? scaling(100, 100, 100) : scaling(sx, sy, sz);
        return {objects.pyramid, product(product(translation(p), keyedRotation(rotation, frame)), size)};
    }
    switch (request.overlayShape)
    {
    case 0:
    {
        // Scales first, then moves to the minimum corner: with x from 2 to 5 the scale is 3 and
        // the offset 2, so local 0 lands on 2 and local 1 on 5.
        Matrix local = scaling(sx, sy, sz);
        local.m[3] = box[0];
        local.m[7] = box[1];
        local.m[11] = box[2];
        return {objects.box, product(w, local)};
    }
    case 1:
        return {objects.sphere, empty ? w : product(w, scaling(sx, sy, sz))};
    case 2:
        return {objects.cone, empty ? w : product(w, scaling(sx, sy, sz))};
    default:
        return {objects.pyramid, w};
    }
}

void wireframeRenderStep(sceneplayerfx& player, Timestep t)
{
    GpuTimestampScope scope("UI: Wireframe", false);
    wireframeRender(player, t);
}

void wireframeRender(sceneplayerfx& player, Timestep t)
{
    sceneUpdateEntities(player.scene);
    cameraControllerUpdate(player.controller.get());
    Camera* camera = player.controller->camera;
    player.scene->currentCamera = camera;
    GFXAPI::Framebuffer* target = deferredShared.wireframe;
    if (!target)
        return;
    fbPush();
    fbMakeCurrent(target);
    // Cleared even when gizmos are hidden; otherwise the last frame's lines would stay in the
    // target.
    clearTarget(target);
    if (player.showGizmos)
        wireframeRenderLightsAndEntities(player, t, camera);
    fbPop();
}

void wireframeRenderLightsAndEntities(sceneplayerfx& player, Timestep, Camera* camera)
{
    wireframeLineBufferCreate(lineBuffer);
    // Made here rather than with the first scene player, which may exist before any device does.
    wireframeInitMeshes();
    if (wireframeBoundsMode == 0 || !camera)
        return;
    player.scene->currentCamera = camera;

    struct Entry
    {
        EngineComponent* component;
        const GizmoRequest* request;
    };
    static std::vector<Entry> entries; // kept from frame to frame: no allocation once it has grown
    entries.clear();
    for (const GizmoRequest& request : gizmoRequestList)
        if (request.project == currentProject)
            if (EngineComponent* component = componentOfProject(request.componentId))
                entries.push_back({component, &request});

    const OverlayDraw overlay{player, *camera};
    GpuMarkerBegin("Wireframe Rendering: Lights and Entities");
    for (const Entry& entry : entries)
    {
        EngineComponent* component = entry.component;
        const GizmoRequest& request = *entry.request;
        const bool isCamera = isType(component, ComponentType::Camera);
        // Cameras and lights show their gizmo whether highlighted or not, other components only
        // when highlighted. The flag covers the gizmo alone: the motion path is still drawn for
        // the rest.
        const bool drawn = isCamera || isType(component, ComponentType::Light) || request.highlighted;
        Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
        const bool transformable = component->GetTransformVariables(&position, &rotation, &scale);

        GizmoPlacement placement = wireframePlaceGizmo(component->typeId, request, position, rotation);
        Object* object = placement.object;
        if (!object)
            continue;
        // The gizmo object is shared by the requests of its shape, so its world matrix holds only
        // until the next such entry and must be drawn before then.
        object->world = placement.world;
        if (geometryHasDirtyBuffers(object->geometry))
            geometryUpload(object->geometry);
        if (!player.wireframeMaterial)
            continue;
        if (drawn)
        {
            const float colour[4] = {1, 1, 1, request.highlighted ? 1.0f : 0.25f};
            drawLines(overlay, object->geometry, object->world, colour, true, 0, object->geometry->vertexCount);
        }
        if (!transformable)
            continue;
        Matrix w = request.worldMatrix;
        if (isCamera && position)
        {
            const Matrix r = rotation ? rotationOf(xyz(rotation->value)) : identity();
            w = product(translation(xyz(position->value)), r);
        }
        Matrix localInverse;
        // world = parent x local, so world x inverse(local) leaves the parent: a world offset of
        // 12 with a local offset of 5 gives 7. Keyed positions are relative to that parent, so the
        // path needs it to land in world space.
        const Matrix parent = product(w, matrixInverseAffine(request.localMatrix, localInverse));
        wireframeAddMotionPath(position, rotation, lineBuffer, parent);
        drawPendingLines(overlay, request.highlighted);
    }
    GpuMarkerEnd();
}
