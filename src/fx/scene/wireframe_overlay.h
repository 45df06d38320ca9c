#pragma once
#include "core/math.h"
#include "core/timestep.h"

#include <cstdint>

class Camera;
class Object;
class sceneplayerfx;
struct Cvar;
struct GeometryInformation;
struct GizmoRequest;

// The editor's line overlay of a scene: light and camera gizmos, the bounds of selected components and the
// motion paths of keyed positions, drawn into "fbWireframe" for the composite to lay over the image.

// The motion paths' lines: one geometry for the run whose vertices are drawn in ranges that advance through
// it (first), so that a line draw never overwrites the range of an earlier draw of the same frame.
struct WireframeLineBuffer
{
    GeometryInformation* geometry = nullptr;
    uint32_t capacity = 0;
    uint32_t first = 0; // the first vertex of the lines not yet drawn
    uint32_t count = 0; // vertices added since the last line draw
};
constexpr uint32_t kWireframeLineCapacity = 65536;
// After a line draw, first returns to 0 once it reaches this.
constexpr uint32_t kWireframeLineWrap = kWireframeLineCapacity - 1024;

// Makes the geometry when there is none; otherwise does nothing.
void wireframeLineBufferCreate(WireframeLineBuffer& lines);
// Appends one line in one colour; dropped when it does not fit.
void wireframeLineBufferAddLine(WireframeLineBuffer& lines, vec3 from, vec3 to, vec3 colour);
// Advances past the lines just drawn.
void wireframeLineBufferDrawn(WireframeLineBuffer& lines);

// The path of a keyed position around the current frame, sampled every 10 frames and placed by parent, with an
// axis cross of the keyed rotation every 100 frames. A null rotation gives crosses along the axes. Between two or more
// keys it runs from the first key's hundred to the last key, but never more than 30000 frames from the current one.
void wireframeAddMotionPath(Cvar* position, Cvar* rotation, WireframeLineBuffer& lines, const Matrix& parent);

// Which gizmo object a request draws and where; position and rotation are the component's transform
// variables (rotation may be null), read at the current frame for cameras.
struct GizmoPlacement
{
    Object* object = nullptr;
    Matrix world;
};
GizmoPlacement wireframePlaceGizmo(int32_t typeId, const GizmoRequest& request, Cvar* position, Cvar* rotation);

// The scene player's RenderWireframe stage, timed as "UI: Wireframe".
void wireframeRenderStep(sceneplayerfx& player, Timestep t);
// Clears "fbWireframe" (colour 0, depth 1) and draws the gizmos when the player shows them.
void wireframeRender(sceneplayerfx& player, Timestep t);
void wireframeRenderLightsAndEntities(sceneplayerfx& player, Timestep t, Camera* camera);
