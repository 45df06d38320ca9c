/*
 * Draws the window with the rendered image, lays transform gizmos over it and turns mouse and
 * keyboard input into camera moves or picks. In a frame the camera keys come first, then an image
 * is chosen and fitted, the scene player is fed and the gizmos are drawn; the mouse reaches the
 * camera only if no gizmo is in use. A gizmo drag goes from a request through a rebuilt model
 * matrix to decomposed values, which end in the variable or its keys. The switches live in the
 * window state, the last mouse position and button in editorClickState.
 */
#include "editor/renderer_window.h"

#include "core/clock.h"
#include "core/math.h"
#include "core/project.h"
#include "core/startup_globals.h"
#include "editor/gizmo_requests.h"
#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "editor/renderer_gizmos.h"
#include "editor/texture_drawing.h"
#include "editor/transform_decomposition.h"
#include "engine/api/grd_texture.h"
#include "fx/scene/camera_controller.h"
#include "fx/scene/scene_player.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "platform/tool_bar_flow.h"
#include "renderer/deferred_state.h"
#include "scene/camera.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>

RendererWindowState* rendererWindowState = nullptr;
// The state is 0 with no button down, 1 for a left drag, which turns the camera, and 2 for a right
// drag, which rolls and lifts it. The position is the one the next mouse delta is measured from.
EditorClickState editorClickState;

namespace
{
// An entry's index is the number the toolbar's combo puts into wireframeBoundsMode, so reordering
// the names changes what a stored number means. The same holds for kDebugViews and
// compositeDebugView.
const char* const kBoundsModes[] = {"None", "All", "Selected"};
const char* const kDebugViews[] = {"Composite",
                                   "Albedo",
                                   "Emissive",
                                   "Normals",
                                   "Roughness",
                                   "Lighting",
                                   "VXLighting",
                                   "Lighting + VXLighting",
                                   "Diffuse VXOcclusion",
                                   "Specular VXOcclusion",
                                   "Diffuse SSOcclusion",
                                   "Diffuse Occlusion Combined",
                                   "Material",
                                   "RTMask",
                                   "Raytrace",
                                   "Raytrace Transparency",
                                   "Volumetric Fog",
                                   "Particles",
                                   "Component Tags",
                                   "Debug Image"};
// A left drag of 50 pixels turns by 5. The right drag uses the same factor for its lift, so 50
// pixels upwards lift by 5.
constexpr float kDegreesPerPixel = 0.1f;

// Where the image is drawn, in screen pixels, and its size in image pixels.
struct ImageRect
{
    float x0 = 0.0f, y0 = 0.0f, width = 0.0f, height = 0.0f;
    float imageWidth = 0.0f, imageHeight = 0.0f;
    // The right and bottom edges lie outside: with x0 100 and width 50, x 149 is inside and 150 is
    // not.
    bool contains(ImVec2 p) const { return p.x >= x0 && p.x < x0 + width && p.y >= y0 && p.y < y0 + height; }
};

// Callers get a usable state even while rendererWindowState is null. The fallback is static, so
// switches set in it last from frame to frame.
RendererWindowState& windowState()
{
    static RendererWindowState fallback;
    return rendererWindowState ? *rendererWindowState : fallback;
}

// The project must not be null. The cast rests on typeId alone, so a component with the
// Sceneplayer id has to be a sceneplayerfx. Further scene players in the project are passed over.
sceneplayerfx* firstScenePlayer(const Project* project)
{
    for (EngineComponent* component : project->components)
        if (component->typeId == int32_t(ComponentType::Sceneplayer))
            return static_cast<sceneplayerfx*>(component);
    return nullptr;
}

// Row-major to the kit's column-major order and back: the same transpose.
void transposeInto(const Matrix& m, float* out)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = m.m[4 * r + c];
}

Matrix transposed(const float* m)
{
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[4 * r + c] = m[c * 4 + r];
    return out;
}

// The arguments stand in the order they act on a point: product(local, parent) applies local first
// and parent second. Swapping them gives another transform.
Matrix product(const Matrix& first, const Matrix& then)
{
    Matrix out;
    mat4Mul(&first, &out, &then); // then x first
    return out;
}

// The variable's keyed value at a frame; its own value without keys, or at the current frame while the user's
// edit holds; the fallback without the variable.
vec3 valueAt(const Cvar* cvar, uint32_t frame, bool current, vec3 fallback)
{
    if (!cvar)
        return fallback;
    // writeBack starts the hold when a keyed variable is dragged at the current frame without
    // writing a key. Ignoring it here would put the gizmo back on the track's value in the middle
    // of the drag.
    const bool own = !hasKeyframes(cvar) || (current && keyframeEditHeld(cvar));
    return own ? xyz(cvar->value) : xyz(evaluateKeyframes(cvar, float(frame)));
}

// Treats the point as a column vector, through view first and projection second. There is no
// division by w, so that the caller can first check that w is positive.
vec4 clipOf(const Camera& camera, vec3 p)
{
    const float in[4] = {p.x, p.y, p.z, 1.0f};
    float view[4], clip[4];
    for (int r = 0; r < 4; ++r)
        view[r] = camera.view.m[4 * r] * in[0] + camera.view.m[4 * r + 1] * in[1] + camera.view.m[4 * r + 2] * in[2] +
                  camera.view.m[4 * r + 3] * in[3];
    for (int r = 0; r < 4; ++r)
        clip[r] = camera.projection.m[4 * r] * view[0] + camera.projection.m[4 * r + 1] * view[1] +
                  camera.projection.m[4 * r + 2] * view[2] + camera.projection.m[4 * r + 3] * view[3];
    return {clip[0], clip[1], clip[2], clip[3]};
}

struct TransformVariables
{
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
};

// The gizmo whose drag added a key at its frame: there was no old key to measure the move from, so for the
// rest of that drag Shift leaves the other keys where they are.
uint64_t keyAddingDrag = 0;

// A dragged gizmo's change goes into its variable; under auto-keyframing with the clock paused, into the key at
// the gizmo's frame first. Otherwise a keyed variable holds the drag at the current frame until the frame moves.
void writeBack(EngineComponent* component, const TransformVariables& vars, gizmo::Kind kind,
               const DecomposedTransform& t, uint64_t gizmoId, uint32_t frame, int32_t currentFrame)
{
    Cvar* cvar = kind == gizmo::Kind::Translate ? vars.position
                 : kind == gizmo::Kind::Rotate  ? vars.rotation
                                                : vars.scale;
    if (!cvar)
        return;
    const vec3 value = kind == gizmo::Kind::Translate ? t.position : kind == gizmo::Kind::Rotate ? t.rotation : t.scale;
    // A key is written only if all four hold. A variable without keys therefore just takes the new
    // value; the drag does not create its first key.
    const bool keyed = auto_keyframe_enabled && engineClock.paused && cvar->animatable && hasKeyframes(cvar);
    if (keyed)
    {
        if (cvar->uuid == 0)
            cvar->uuid = nextUuid++;
        vec3 delta = {0.0f, 0.0f, 0.0f};
        if (!keyframeExistsAt(cvar, frame))
            keyAddingDrag = gizmoId;
        else if (keyAddingDrag != gizmoId)
        {
            // Read before the key is overwritten, so delta is the step since the last write, not
            // since the drag began. If the key at frame 10 has x 2 and is dragged to 5, delta is
            // 3, and with Shift a key at frame 40 with x 7 becomes 10. The next step is then
            // measured from 5.
            const vec4 old = keyframeAt(cvar, int32_t(frame)).value;
            delta = {value.x - old.x, value.y - old.y, value.z - old.z};
        }
        keyframeSet(cvar, int32_t(frame), {value.x, value.y, value.z, 0.0f});
        if (kind == gizmo::Kind::Translate && ImGui::GetIO().KeyShift)
        {
            // A copy, because keyframeSet works on the same track while the loop runs. The dragged
            // key is skipped since it already has its new value. Only position keys move together;
            // rotating or scaling changes a single key.
            const std::vector<Keyframe> keys = keyframeTrack(cvar).keys;
            for (const Keyframe& key : keys)
                if (key.frame != int32_t(frame))
                    keyframeSet(cvar, key.frame,
                                {key.value.x + delta.x, key.value.y + delta.y, key.value.z + delta.z, 0.0f});
        }
    }
    // The variable shows the current frame, while the gizmo may stand at another one. After a key
    // is written the track is therefore evaluated at the current frame. Without a key write, a
    // keyed variable keeps the raw value only for the current frame's gizmo; for another frame's
    // gizmo it gets the track's value again.
    vec3 written = value;
    if (keyed)
        written = xyz(evaluateKeyframes(cvar, float(currentFrame)));
    else if (hasKeyframes(cvar) && frame == uint32_t(currentFrame))
        keyframeHoldEdit(cvar); // the object stays where it was dragged until the frame moves
    else if (hasKeyframes(cvar))
        written = xyz(evaluateKeyframes(cvar, float(currentFrame))); // a key's gizmo moves nothing unkeyed
    // The w component is not part of the transform and is carried over, whereas keys are written
    // with w 0.
    cvar->value = {written.x, written.y, written.z, cvar->value.w};
    if (EngineComponent* owner = findCvarNodeOwner(component->GetCvarBranch()))
        owner->VariableResourceModified(cvar);
}

// The gizmos of one request: one per keyed frame, and a full one at the current frame. True when a gizmo is in
// use, which keeps the mouse from the camera this frame.
bool drawRequestGizmos(const GizmoRequest& request, const ImageRect& rect, bool& gridDrawn)
{
    RendererWindowState& state = windowState();
    EngineComponent* component = findComponentById(request.componentId);
    if (!component)
        return false;
    // The request's own camera wins, then that of the current project's renderer; the cast
    // requires layerState to be a DeferredRendererState. With neither there is no view to draw in,
    // and the mouse stays free for the camera.
    const Camera* camera = request.camera;
    if (!camera && currentProject->layerState)
        camera = &static_cast<DeferredRendererState*>(currentProject->layerState)->camera;
    if (!camera)
        return false;
    float view[16], projection[16];
    transposeInto(camera->view, view);
    transposeInto(camera->projection, projection);

    const int32_t timelineFrame = sequenceGet()->frame_current;
    // With keys at 10 and 30 and the timeline at 20, gizmos appear at 10, 20 and 30. With the
    // timeline at 30 the set merges current frame and key, leaving two. Without keys the
    // placeholder frame is the only one and counts as current, so the gizmo keeps one identity
    // while the timeline moves.
    std::set<uint32_t> frames = uiCollectTransformKeyframes(component);
    const uint32_t current = frames.empty() ? kUnkeyedGizmoFrame : uint32_t(timelineFrame);
    frames.insert(current);

    bool used = false;
    for (const uint32_t frame : frames)
    {
        const uint64_t id = gizmoIdentity(request.componentId, request.subcomponent, frame);
        gizmo::SetID(id);
        TransformVariables vars;
        const bool found = request.subcomponent < 0
                               ? component->GetTransformVariables(&vars.position, &vars.rotation, &vars.scale)
                               : component->GetInstanceTransformVariables(request.subcomponent, &vars.position,
                                                                          &vars.rotation, &vars.scale);
        if (!found)
            continue;
        const uint32_t operation =
            gizmoOperationMask(vars.position, vars.rotation, vars.scale, frame, current, state.transformWorldSpace);
        if (operation == 0)
            continue;
        gizmo::SetRect(rect.x0, rect.y0, rect.width, rect.height);
        // The flag is shared by all requests, so the grid is drawn once, by the first gizmo to get
        // this far, and before that gizmo's handles. With no gizmo to show there is no grid
        // either.
        if (state.grid && !gridDrawn)
        {
            float identity[16] = {};
            identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
            gizmo::DrawGrid(view, projection, identity, 10000.0f, 100.0f, 0.25f);
            gridDrawn = true;
        }

        // Built from the values at this gizmo's frame, not from the request. A missing scale
        // variable counts as 1, since 0 would collapse the model and leave it without an inverse.
        const Matrix local = mat4TranslateRotateScale(valueAt(vars.position, frame, frame == current, {0, 0, 0}),
                                                      valueAt(vars.rotation, frame, frame == current, {0, 0, 0}),
                                                      valueAt(vars.scale, frame, frame == current, {1, 1, 1}));
        Matrix inverseLocal;
        matrixInverseAffine(request.localMatrix, inverseLocal);
        // A camera's local matrix is its view transform: its parent comes from its variables' current values.
        const Matrix parentOf =
            component->typeId == int32_t(ComponentType::Camera)
                ? mat4TranslateRotateScale(vars.position ? xyz(vars.position->value) : vec3{0, 0, 0},
                                           vars.rotation ? xyz(vars.rotation->value) : vec3{0, 0, 0})
                : request.worldMatrix;
        // The world matrix is the parent applied after the local one, so undoing the local part
        // leaves the parent, under which each frame's own local matrix is placed. With a world
        // offset of 12 and a local offset of 2 the parent's is 10, and a key at 5 is shown at 15.
        const Matrix parent = product(inverseLocal, parentOf);
        float model[16];
        transposeInto(product(local, parent), model);

        const gizmo::Mode mode =
            (operation & gizmo::Scale) || !state.transformWorldSpace ? gizmo::Mode::Local : gizmo::Mode::World;
        const gizmo::Result result = gizmo::Manipulate(view, projection, operation, mode, model);
        const Matrix manipulated = transposed(model);

        if (frame == current && !request.label.empty())
        {
            // Elements 3, 7 and 11 are the translation of a row-major matrix. A point behind the
            // camera has a negative w, and dividing by it would put the label at a mirrored place.
            // Otherwise -1 to 1 is mapped onto the rectangle, with y turned over because screen y
            // grows downwards: 0 lands in the centre, y 1 on the top edge.
            const vec4 clip = clipOf(*camera, {manipulated.m[3], manipulated.m[7], manipulated.m[11]});
            if (clip.w > 0.001f)
            {
                const float x = rect.x0 + rect.width * (clip.x / clip.w * 0.5f + 0.5f);
                const float y = rect.y0 + rect.height * (1.0f - (clip.y / clip.w * 0.5f + 0.5f));
                ImGui::GetWindowDrawList()->AddText(ImVec2(x, y), IM_COL32_WHITE, request.label.c_str());
            }
        }

        if (!gizmo::IsUsing())
            continue;
        // A gizmo that is held but not moved already keeps the mouse from the camera, yet nothing
        // is written, so a mere click on a handle adds no key.
        used = true;
        if (!result.changed)
            continue;
        Matrix inverseParent;
        matrixInverseAffine(parent, inverseParent);
        DecomposedTransform decomposed;
        // Taking the parent off again leads back to the variable's own space: with a parent offset
        // of 10, a gizmo dragged to 17 writes 7. If the matrix can't be decomposed, this step of
        // the drag is dropped.
        if (decomposeTransform(product(manipulated, inverseParent), decomposed))
            writeBack(component, vars, result.kind, decomposed, id, frame, timelineFrame);
    }
    return used;
}

bool drawGizmos(const ImageRect& rect)
{
    gizmo::BeginFrame();
    // Forgotten between drags. Otherwise a second drag of the same gizmo would still count as the
    // one that added the key, and Shift would not move the other keys.
    if (!gizmo::IsUsing())
        keyAddingDrag = 0;
    gizmo::SetDrawList(ImGui::GetWindowDrawList());
    bool used = false, gridDrawn = false;
    // By index: a write-back may notify components, and the list is only read here.
    for (size_t i = 0; i < gizmoRequestList.size(); ++i)
    {
        const GizmoRequest request = gizmoRequestList[i];
        // The |= calls the function for every matching request. With a short-circuiting || the
        // remaining gizmos would vanish as soon as one was in use.
        if (request.isTransform && request.highlighted && request.project == currentProject)
            used |= drawRequestGizmos(request, rect, gridDrawn);
    }
    return used;
}

// Selects the node of the component that the scene player holds as picked. ShowProject comes
// first, so that the canvas calls act on this project's canvas. The canvas selection and
// selectedIds are cleared and set side by side because both record the selection, and the
// project's old gizmo requests go in between. The project that was current before is restored at
// the end, whether or not something was picked.
void pick()
{
    Project* remembered = currentProject;
    Project* project = uiCurrentProject();
    if (project)
    {
        projectMakeCurrent(project);
        sceneplayerfx* player = firstScenePlayer(project);
        if (player && player->pickedComponent && nodeEditor)
        {
            const int32_t id = player->pickedComponent->runtimeId;
            nodeEditor->ShowProject(project);
            canvasClearSelection();
            nodeEditor->selectedIds.clear();
            uiRemoveRequestsForProject(currentProject);
            canvasSelectNode(id);
            nodeEditor->selectedIds.insert(id);
        }
    }
    projectMakeCurrent(remembered);
}

// A drag has to start over the image, but then goes on outside it until a button is released. The
// hover test must allow for an active item, since the invisible button under the image is active
// during the press.
void handleMouse(const ImageRect& rect)
{
    RendererWindowState& state = windowState();
    const ImGuiIO& io = ImGui::GetIO();
    // Over the image, and not under another window such as an open combo.
    const bool over =
        rect.contains(io.MousePos) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (!over && !state.dragging)
        return;
    const bool released =
        ImGui::IsMouseReleased(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    // With Ctrl the left release picks, and the early return keeps the camera out of it. A release
    // still ends a drag that began before Ctrl was pressed.
    if (io.KeyCtrl)
    {
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Left))
            pick();
        if (released)
            state.dragging = false;
        return;
    }
    for (const int button : {ImGuiMouseButton_Left, ImGuiMouseButton_Right})
    {
        // These are the terms of onEditorMouseClick: button 0 is the left one, state 4 a press,
        // any other state a release. The press position becomes the origin, so the first camera
        // step covers the way since the press. Press is handled before release, so that a click
        // falling within one frame does not leave dragging on.
        const int32_t handlerButton = button == ImGuiMouseButton_Left ? 0 : 2;
        const ImVec2 press = io.MouseClickedPos[button];
        if (ImGui::IsMouseClicked(button) && over)
        {
            state.dragging = true;
            onEditorMouseClick(handlerButton, 4, int32_t(press.x), int32_t(press.y));
        }
        if (ImGui::IsMouseReleased(button))
        {
            state.dragging = false;
            onEditorMouseClick(handlerButton, 3, int32_t(press.x), int32_t(press.y));
        }
    }
    if (state.dragging)
        uiRendererCameraMouse(int32_t(io.MousePos.x), int32_t(io.MousePos.y));
}

// The scene player of the shown project gets the picking position, Ctrl+D and the Gizmos flag.
void feedScenePlayer(const ImageRect& rect)
{
    Project* project = uiCurrentProject();
    if (!project || project != currentProject)
        return;
    projectMakeCurrent(project);
    sceneplayerfx* player = firstScenePlayer(project);
    if (!player)
        return;
    const ImGuiIO& io = ImGui::GetIO();
    // Without a mouse over the window its position is -FLT_MAX, which no integer holds: it picks nothing.
    const bool mouse = ImGui::IsMousePosValid();
    // Scales from drawn to image pixels: an image 1920 wide drawn at 960 turns 100 pixels from the
    // left edge into 200. The rectangle must not be empty, because its size is the divisor.
    // Nothing is clamped, so a mouse beside the image gives a position outside it.
    player->pickPosition[0] = mouse ? int32_t((io.MousePos.x - rect.x0) * rect.imageWidth / rect.width) : -1;
    player->pickPosition[1] = mouse ? int32_t((io.MousePos.y - rect.y0) * rect.imageHeight / rect.height) : -1;
    // Clears the flag that a camera drag with the mouse sets, unless a text field or other widget
    // has the keyboard.
    if (!io.WantCaptureKeyboard && io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_D, true) && player->controller)
        player->controller->detached.value.x = 0.0f;
    player->showGizmos = windowState().gizmos;
}

// The tool row wraps in a narrow window, like the node editor's, so that every switch stays in reach.
void drawToolbar(const char* imageName)
{
    RendererWindowState& state = windowState();
    const ImGuiIO& io = ImGui::GetIO();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    ImGui::Text("Qualifier:%d Ctrl:%d", io.KeyAlt ? 1 : 0, io.KeyCtrl ? 1 : 0);
    ImGui::PushItemWidth(100.0f);
    toolGroup("##BBox", gap,
              [] { ImGui::Combo("BBox", &wireframeBoundsMode, kBoundsModes, IM_ARRAYSIZE(kBoundsModes)); });
    // The last argument lets the popup show all 20 views without scrolling.
    toolGroup("##Main", gap,
              [] { ImGui::Combo("Main", &compositeDebugView, kDebugViews, IM_ARRAYSIZE(kDebugViews), 20); });
    ImGui::PopItemWidth();
    toolGroup("##World", gap, [&] { ImGui::Checkbox("Transform World Space", &state.transformWorldSpace); });
    toolGroup("##Grid", gap, [&] { ImGui::Checkbox("Grid", &state.grid); });
    toolGroup("##Gizmos", gap, [&] { ImGui::Checkbox("Gizmos", &state.gizmos); });
    toolGroup("##Zoom", gap, [&] { ImGui::Checkbox("Zoom", &state.zoom); });
    toolGroup("##Image", 150.0f + 2 * gap, [&] { ImGui::Text("Image Buffer:%s", imageName); });
}
} // namespace

void onEditorMouseClick(int32_t button, int32_t state, int32_t x, int32_t y)
{
    if (state == 4)
        editorClickState.state = button == 0 ? 1 : 2;
    else
        editorClickState.state = 0;
    editorClickState.x = float(x);
    editorClickState.y = float(y);
}

void uiRendererCameraKeys()
{
    Project* project = uiCurrentProject();
    CameraController* controller = project ? project->cameraController : nullptr;
    const ImGuiIO& io = ImGui::GetIO();
    if (!controller || io.WantCaptureKeyboard || io.KeyCtrl)
        return;
    // Every held arrow moves the camera by 1 per call, or by 5 with Shift, and two held arrows
    // both count. Ctrl is ruled out above, as it belongs to shortcuts and picking.
    const float step = io.KeyShift ? 5.0f : 1.0f;
    const struct
    {
        int key;
        vec3 move;
    } arrows[] = {{GLFW_KEY_DOWN, {0, 0, -step}},
                  {GLFW_KEY_UP, {0, 0, step}},
                  {GLFW_KEY_LEFT, {-step, 0, 0}},
                  {GLFW_KEY_RIGHT, {step, 0, 0}}};
    for (const auto& arrow : arrows)
    {
        if (!ImGui::IsKeyDown(arrow.key))
            continue;
        vec3 delta = arrow.move;
        cameraControllerMove(controller, delta);
    }
    projectMakeCurrent(currentProject);
}

void uiRendererCameraMouse(int32_t x, int32_t y)
{
    Project* project = uiCurrentProject();
    CameraController* controller = project ? project->cameraController : nullptr;
    // Old minus new, so moving right or down gives negative values. The stored position is
    // replaced at the end of each call, even when no button is down, so a delta covers only the
    // motion since the last call.
    const float dx = (editorClickState.x - float(x)) * kDegreesPerPixel;
    const float dy = (editorClickState.y - float(y)) * kDegreesPerPixel;
    if (controller && editorClickState.state == 1)
    {
        controller->detached.value.x = 1.0f;
        vec3 direction = xyz(controller->direction.value), up = xyz(controller->up.value);
        // The sideways axis, up x direction. Direction and up are both tilted around it, which
        // keeps the angle between them; then direction alone turns around the new up. Normalizing
        // after each step keeps rounding errors from growing over a long drag.
        const vec3 axis =
            vec3NormalizeSafe({up.y * direction.z - up.z * direction.y, up.z * direction.x - up.x * direction.z,
                               up.x * direction.y - up.y * direction.x});
        vec3RotateAxisAngle(&direction, axis, dy);
        vec3RotateAxisAngle(&up, axis, dy);
        direction = vec3NormalizeSafe(direction);
        up = vec3NormalizeSafe(up);
        vec3RotateAxisAngle(&direction, up, dx);
        direction = vec3NormalizeSafe(direction);
        controller->direction.value = {direction.x, direction.y, direction.z, controller->direction.value.w};
        controller->up.value = {up.x, up.y, up.z, controller->up.value.w};
    }
    else if (controller && editorClickState.state == 2)
    {
        controller->detached.value.x = 1.0f;
        vec3 up = xyz(controller->up.value);
        // Turning up around the viewing direction rolls the picture without changing where the
        // camera looks.
        vec3RotateAxisAngle(&up, xyz(controller->direction.value), dx);
        up = vec3NormalizeSafe(up);
        controller->up.value = {up.x, up.y, up.z, controller->up.value.w};
        vec3 lift = {0.0f, dy, 0.0f};
        cameraControllerMove(controller, lift);
    }
    editorClickState.x = float(x);
    editorClickState.y = float(y);
    projectMakeCurrent(currentProject);
}

void uiDrawRendererWindow()
{
    const std::vector<ImageResource*> images = collect_image_resources();
    uiRendererCameraKeys();
    ImGui::Begin("Renderer", nullptr, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::BeginGroup();
    if (images.empty())
    {
        ImGui::EndGroup();
        ImGui::End();
        return;
    }
    const ImageResource* shown = nullptr;
    // There is no break: of several images that are not layers, the last one is shown.
    for (const ImageResource* record : images)
        if (!record->isLayer)
            shown = record;
    const TextureHandle* texture = shown ? shown->color : nullptr;
    const bool hasImage = texture && texture->width > 0 && texture->height > 0;
    drawToolbar(hasImage ? shown->name.c_str() : "<None>");
    float* drawn = windowState().imageRect;
    // Cleared before the return below, so a frame whose image has no size leaves zeros instead of
    // the previous rectangle.
    std::fill(drawn, drawn + 4, 0.0f);
    if (!hasImage)
    {
        ImGui::EndGroup();
        ImGui::End();
        return;
    }

    const ImVec2 region = ImGui::GetContentRegionAvail();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImageRect rect;
    rect.imageWidth = float(texture->width);
    rect.imageHeight = float(texture->height);
    // The width the image has at the window's height. For 1920x1080 in a region 540 high it is
    // 960, drawn as 960x540; in one 2000 high both limits apply and it is drawn at its own
    // 1920x1080, never enlarged. The region's width sets no limit: at 700 wide, centring puts the
    // left edge 130 pixels left of the cursor.
    const float fitted = rect.imageWidth * region.y / rect.imageHeight;
    rect.width = std::min(fitted, rect.imageWidth);
    rect.height = std::min(region.y, rect.imageHeight);
    rect.x0 = cursor.x + region.x / 2.0f - rect.width / 2.0f;
    rect.y0 = cursor.y + region.y / 2.0f - rect.height / 2.0f;
    // A button rather than a bare item, so that a drag on the image turns the camera instead of moving the
    // window.
    if (fitted > 0.0f && region.y > 0.0f)
        ImGui::InvisibleButton("image", ImVec2(fitted, region.y),
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool zoom = windowState().zoom;
    // The v coordinate runs from 1 at the top to 0 at the bottom, which turns the texture over.
    // Zoom takes the middle half in both directions, shown twice as large in the same rectangle.
    uiDrawTexture(ImGui::GetWindowDrawList(), texture, ImVec2(rect.x0, rect.y0),
                  ImVec2(rect.x0 + rect.width, rect.y0 + rect.height), zoom ? ImVec2(0.25f, 0.75f) : ImVec2(0, 1),
                  zoom ? ImVec2(0.75f, 0.25f) : ImVec2(1, 0));

    if (rect.width > 0.0f && rect.height > 0.0f)
    {
        drawn[0] = rect.x0, drawn[1] = rect.y0, drawn[2] = rect.width, drawn[3] = rect.height;
        feedScenePlayer(rect);
        // The gizmos go first because their answer decides whether the mouse may turn the camera;
        // the other way round, dragging a handle would also move the view.
        const bool gizmoInUse = windowState().gizmos && !gizmoRequestList.empty() && drawGizmos(rect);
        if (!gizmoInUse)
            handleMouse(rect);
    }
    ImGui::EndGroup();
    ImGui::End();
}
