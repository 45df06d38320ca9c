#pragma once
#include <imgui.h>

#include <cstdint>

// Transform gizmos drawn on an ImDrawList over a viewport rectangle. Matrices are column-major 4x4 floats
// (element [column * 4 + row]); view and projection map world points to clip space as proj x view x p.
namespace gizmo
{
// Handle bits; a gizmo draws and answers to the handles in its operation mask.
enum Operation : uint32_t
{
    TranslateX = 1u << 0,
    TranslateY = 1u << 1,
    TranslateZ = 1u << 2,
    RotateX = 1u << 3,
    RotateY = 1u << 4,
    RotateZ = 1u << 5,
    RotateScreen = 1u << 6,
    ScaleX = 1u << 7,
    ScaleY = 1u << 8,
    ScaleZ = 1u << 9,
    Translate = TranslateX | TranslateY | TranslateZ,
    Rotate = RotateX | RotateY | RotateZ | RotateScreen,
    Scale = ScaleX | ScaleY | ScaleZ,
};

enum class Mode
{
    Local, // axes are the model's own basis columns
    World,
};

enum class Kind
{
    None,
    Translate,
    Rotate,
    Scale,
};

struct Result
{
    bool changed = false; // the matrix was changed by this call
    Kind kind = Kind::None;
};

// Starts the kit's frame: a full-viewport, transparent overlay window that takes no input. Its draw list is
// the default target until SetDrawList.
void BeginFrame();
void SetDrawList(ImDrawList* drawList);
// The viewport rectangle, in screen pixels, that clip space maps onto.
void SetRect(float x, float y, float width, float height);
// Identity of the next gizmo; a drag stays with the gizmo that started it.
void SetID(uint64_t id);

// Draws the handles of `operation` for `matrix` and applies a drag of one of them to it.
Result Manipulate(const float* view, const float* projection, uint32_t operation, Mode mode, float* matrix);

// Whether a gizmo is being dragged.
bool IsUsing();
// The handle bit under the mouse in the last Manipulate call, 0 when none.
uint32_t HoveredOperation();

// Lines on the model's XZ plane from -halfSize to +halfSize, `spacing` apart.
void DrawGrid(const float* view, const float* projection, const float* model, float halfSize, float spacing,
              float lineWeight);
} // namespace gizmo
