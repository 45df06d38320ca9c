/*
 * Draws translate, rotate and scale handles over a viewport and turns mouse drags on them into
 * changes of a column-major matrix. Manipulate projects the handles into a Frame, hit-tests them,
 * starts or continues a drag, rebuilds the matrix from the drag's snapshot and then draws. One
 * static State links the calls: BeginFrame, SetRect and SetID fill in what the next Manipulate
 * reads, so they come before it. At most one drag exists at a time, and it belongs to the id that
 * was set when it began, so gizmos shown together need different ids.
 */
#include "platform/gizmo_kit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace gizmo
{
namespace
{
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

constexpr float kHandleNdc = 0.2f; // handle length as a share of the viewport's NDC width
// Exclusive limit: a handle exactly this many pixels from the mouse is not hit.
constexpr float kHitPixels = 7.0f;
constexpr float kScaleAt = 0.6f; // scale boxes sit this far along the axis
// Both ring radii are multiples of the handle length, which puts the axis rings inside the arrow
// tips at 1.0 and the screen ring outside them.
constexpr float kRingRadius = 0.9f;
constexpr float kScreenRing = 1.15f;
constexpr int kRingSegments = 48;
constexpr float kPi = 3.14159265358979f;

// What a drag remembers from the press. Later frames measure the mouse against these fixed values
// rather than against the previous frame, so rounding does not build up and the reference does not
// move along with the object.
struct Drag
{
    bool active = false;
    uint64_t id = 0;
    uint32_t handle = 0;
    float start[16] = {};
    ImVec2 startMouse;
    ImVec2 originScreen;
    ImVec2 axisScreen; // screen vector of one handle length along the axis
    Vec3 axis = {};
    float worldLength = 0.0f;
    float startAngle = 0.0f;
    float angleSign = 1.0f;
};

struct State
{
    ImDrawList* drawList = nullptr;
    ImVec2 rectMin = ImVec2(0, 0);
    ImVec2 rectSize = ImVec2(1, 1);
    uint64_t id = 0;
    uint32_t hovered = 0;
    Drag drag;
};

State& state()
{
    static State s;
    return s;
}

// out must not overlap a or b, whose elements are still being read while it is written.
void mul(const float* a, const float* b, float* out) // out = a x b
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
}

Vec4 transform(const float* m, const Vec3& p, float w = 1.0f)
{
    Vec4 out{};
    for (int r = 0; r < 4; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r] * w;
    return out;
}

// Divides by clip w, which must not be zero, and flips y because NDC points up and the screen
// down. With a rectangle at (100, 50) of 800 by 600, NDC (0, 0) lands on (500, 350).
ImVec2 toScreen(const Vec4& clip)
{
    const State& s = state();
    float x = clip[0] / clip[3] * 0.5f + 0.5f;
    float y = clip[1] / clip[3] * 0.5f + 0.5f;
    return ImVec2(s.rectMin.x + x * s.rectSize.x, s.rectMin.y + (1.0f - y) * s.rectSize.y);
}

Vec3 add(const Vec3& a, const Vec3& b, float t) { return {a[0] + b[0] * t, a[1] + b[1] * t, a[2] + b[2] * t}; }
float dot(ImVec2 a, ImVec2 b) { return a.x * b.x + a.y * b.y; }
ImVec2 sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

float segmentDistance(ImVec2 p, ImVec2 a, ImVec2 b)
{
    ImVec2 ab = sub(b, a);
    float len2 = dot(ab, ab);
    // Clamping t measures to the nearer end once the mouse is beyond the segment: from (0, 0) to
    // (10, 0), the point (5, 3) is 3 away and (13, 4) is 5 away. A segment of no length counts as
    // the point a.
    float t = len2 > 0.0f ? std::clamp(dot(sub(p, a), ab) / len2, 0.0f, 1.0f) : 0.0f;
    ImVec2 d = sub(p, ImVec2(a.x + ab.x * t, a.y + ab.y * t));
    return std::sqrt(dot(d, d));
}

// Counter-clockwise on screen, with y up.
float screenAngle(ImVec2 p, ImVec2 origin) { return std::atan2(origin.y - p.y, p.x - origin.x); }

// Brings a difference of two angles into -pi to pi, so a move across the seam of atan2 stays
// small: from 179 to -179 degrees is -358, which becomes 2.
float wrapAngle(float a)
{
    while (a > kPi)
        a -= 2.0f * kPi;
    while (a < -kPi)
        a += 2.0f * kPi;
    return a;
}

// Turns the three basis columns and leaves the translation column and the fourth element of each
// column alone, so the caller must have filled those in to. from and to must be separate arrays,
// because a column is read again after its first element is written.
void rotateColumns(const float* from, const Vec3& axis, float angle, float* to)
{
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    float x = axis[0], y = axis[1], z = axis[2];
    // Row-major rotation about a unit axis.
    float r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                     {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                     {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            to[col * 4 + row] =
                r[row][0] * from[col * 4] + r[row][1] * from[col * 4 + 1] + r[row][2] * from[col * 4 + 2];
}

Kind kindOf(uint32_t handle)
{
    if (handle & Translate)
        return Kind::Translate;
    if (handle & Rotate)
        return Kind::Rotate;
    return handle & Scale ? Kind::Scale : Kind::None;
}

// Everything one gizmo needs to draw and hit-test its handles this frame.
struct Frame
{
    float viewProjection[16];
    Vec3 origin;
    ImVec2 originScreen;
    Vec3 axes[4]; // the three handle axes and the axis towards the viewer
    float worldLength = 0.0f;
    float screenRingRadius = 0.0f;

    ImVec2 screen(const Vec3& p) const { return toScreen(transform(viewProjection, p)); }
    // The ring lies in the plane of the two other axes, taken in cyclic order. Point kRingSegments
    // falls on point 0 again, which handleDistance uses to close the ring.
    ImVec2 ringPoint(int axis, int i) const
    {
        const Vec3& u = axes[(axis + 1) % 3];
        const Vec3& v = axes[(axis + 2) % 3];
        float a = 2.0f * kPi * float(i) / float(kRingSegments);
        Vec3 p =
            add(add(origin, u, std::cos(a) * worldLength * kRingRadius), v, std::sin(a) * worldLength * kRingRadius);
        return screen(p);
    }
    // +1 when a positive turn about the axis goes counter-clockwise on screen.
    float turnSign(int axis) const
    {
        // Axis 3 points at the viewer, so a positive turn about it is counter-clockwise without
        // measuring.
        if (axis == 3)
            return 1.0f;
        // A positive turn carries the next axis towards the one after it. Looking at the Z ring
        // from its front, X is at 0 and Y at 90 degrees, giving +1; from behind, X is at 180 and Y
        // at 90, giving -1.
        float from = screenAngle(screen(add(origin, axes[(axis + 1) % 3], worldLength)), originScreen);
        float to = screenAngle(screen(add(origin, axes[(axis + 2) % 3], worldLength)), originScreen);
        return wrapAngle(to - from) >= 0.0f ? 1.0f : -1.0f;
    }
};

float handleDistance(const Frame& f, uint32_t handle, ImVec2 mouse)
{
    for (int i = 0; i < 3; ++i)
    {
        if (handle == (TranslateX << i))
            return segmentDistance(mouse, f.originScreen, f.screen(add(f.origin, f.axes[i], f.worldLength)));
        if (handle == (ScaleX << i))
        {
            // The larger of the two offsets gives a square hit area, matching the drawn box.
            ImVec2 d = sub(mouse, f.screen(add(f.origin, f.axes[i], f.worldLength * kScaleAt)));
            return std::max(std::fabs(d.x), std::fabs(d.y));
        }
        if (handle == (RotateX << i))
        {
            float best = 1e30f;
            for (int k = 0; k < kRingSegments; ++k)
                best = std::min(best, segmentDistance(mouse, f.ringPoint(i, k), f.ringPoint(i, k + 1)));
            return best;
        }
    }
    // What is left is the screen ring, measured from its outline: a mouse in the middle of it is a
    // full radius away.
    ImVec2 d = sub(mouse, f.originScreen);
    return std::fabs(std::sqrt(dot(d, d)) - f.screenRingRadius);
}

uint32_t hitTest(const Frame& f, uint32_t operation, ImVec2 mouse)
{
    uint32_t best = 0;
    float bestDistance = kHitPixels;
    // Scale boxes sit on the translate lines; they win where both are under the mouse.
    for (uint32_t group : {uint32_t(Scale), uint32_t(Translate | Rotate)})
    {
        for (uint32_t bit = 1; bit <= ScaleZ; bit <<= 1)
        {
            if (!(operation & group & bit))
                continue;
            float d = handleDistance(f, bit, mouse);
            // The strict comparison gives a tie to the lower handle bit.
            if (d < bestDistance)
                bestDistance = d, best = bit;
        }
        if (best)
            return best;
    }
    return best;
}

// Gives 3 for RotateScreen, the slot that Frame::axes and the colour table keep for the view axis.
int axisIndex(uint32_t handle)
{
    for (int i = 0; i < 3; ++i)
        if (handle & ((TranslateX | RotateX | ScaleX) << i))
            return i;
    return 3;
}

void applyDrag(const Drag& d, ImVec2 mouse, float* matrix)
{
    // Each call starts over from the snapshot and applies the whole movement since the press, so
    // moving the mouse back to its starting point restores the matrix.
    std::memcpy(matrix, d.start, sizeof(d.start));
    float along2 = dot(d.axisScreen, d.axisScreen);
    // Projects the mouse movement onto the axis, counted in handle lengths: with axisScreen (100,
    // 0), 50 pixels to the right give 0.5. An axis pointing almost straight at the viewer has no
    // usable screen direction and gives 0.
    float along = along2 > 1e-6f ? dot(sub(mouse, d.startMouse), d.axisScreen) / along2 : 0.0f;
    switch (kindOf(d.handle))
    {
    case Kind::Translate:
        for (int k = 0; k < 3; ++k)
            matrix[12 + k] += d.axis[k] * along * d.worldLength;
        break;
    // The box starts at kScaleAt of the handle, so dividing by it makes the box follow the mouse:
    // on a 100 pixel handle the box is at 60, and dragging it 60 further gives along 0.6 and
    // factor 2.
    case Kind::Scale:
    {
        // Never collapses a column: a zero scale could not be undone by another drag.
        float factor = std::max(1.0f + along / kScaleAt, 0.01f);
        int col = axisIndex(d.handle);
        for (int k = 0; k < 3; ++k)
            matrix[col * 4 + k] *= factor;
        break;
    }
    case Kind::Rotate:
        // Without the wrap, a drag from 170 to -170 degrees would count as -340 instead of 20.
        // angleSign then turns the screen direction into the sense of the turn about the axis.
        rotateColumns(d.start, d.axis, wrapAngle(screenAngle(mouse, d.originScreen) - d.startAngle) * d.angleSign,
                      matrix);
        break;
    case Kind::None:
        break;
    }
}

ImU32 handleColour(int axis, bool highlighted)
{
    static const ImU32 colours[4] = {IM_COL32(230, 60, 60, 255), IM_COL32(60, 210, 60, 255),
                                     IM_COL32(70, 110, 240, 255), IM_COL32(230, 230, 230, 255)};
    return highlighted ? IM_COL32(255, 220, 40, 255) : colours[axis];
}

void draw(const Frame& f, uint32_t operation, uint32_t highlight)
{
    ImDrawList* dl = state().drawList;
    if (!dl)
        return;
    for (int i = 0; i < 3; ++i)
    {
        if (operation & (RotateX << i))
        {
            ImVec2 points[kRingSegments];
            // One point per segment is enough, as the closed flag joins the last to the first.
            for (int k = 0; k < kRingSegments; ++k)
                points[k] = f.ringPoint(i, k);
            dl->AddPolyline(points, kRingSegments, handleColour(i, highlight == (RotateX << i)), ImDrawFlags_Closed,
                            2.0f);
        }
        if (operation & (TranslateX << i))
        {
            ImVec2 tip = f.screen(add(f.origin, f.axes[i], f.worldLength));
            ImU32 colour = handleColour(i, highlight == (TranslateX << i));
            dl->AddLine(f.originScreen, tip, colour, 3.0f);
            dl->AddCircleFilled(tip, 5.0f, colour);
        }
        if (operation & (ScaleX << i))
        {
            ImVec2 box = f.screen(add(f.origin, f.axes[i], f.worldLength * kScaleAt));
            ImU32 colour = handleColour(i, highlight == (ScaleX << i));
            dl->AddLine(f.originScreen, box, colour, 2.0f);
            dl->AddRectFilled(ImVec2(box.x - 4, box.y - 4), ImVec2(box.x + 4, box.y + 4), colour);
        }
    }
    if (operation & RotateScreen)
        dl->AddCircle(f.originScreen, f.screenRingRadius, handleColour(3, highlight == RotateScreen), kRingSegments,
                      2.0f);
}
} // namespace

void BeginFrame()
{
    State& s = state();
    s.hovered = 0;
    // A drag whose gizmo is no longer drawn still ends at the release; the release frame itself may still carry
    // the last move, so its gizmo gets that frame.
    if (s.drag.active && !ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::IsMouseReleased(ImGuiMouseButton_Left))
        s.drag.active = false;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("gizmo", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    // Fetched while the overlay is the current window. Manipulate and DrawGrid add to the list
    // after End, and the pointer is renewed every frame.
    s.drawList = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::PopStyleVar();
}

void SetDrawList(ImDrawList* drawList) { state().drawList = drawList; }

void SetRect(float x, float y, float width, float height)
{
    state().rectMin = ImVec2(x, y);
    state().rectSize = ImVec2(width, height);
}

void SetID(uint64_t id) { state().id = id; }

bool IsUsing() { return state().drag.active; }

uint32_t HoveredOperation() { return state().hovered; }

Result Manipulate(const float* view, const float* projection, uint32_t operation, Mode mode, float* matrix)
{
    State& s = state();
    Frame f;
    mul(projection, view, f.viewProjection);
    f.origin = {matrix[12], matrix[13], matrix[14]};
    Vec4 clipOrigin = transform(f.viewProjection, f.origin);
    // An origin at or behind the camera cannot be projected, so nothing is drawn and the matrix
    // stays as it is. A drag in progress is left for BeginFrame to end.
    if (clipOrigin[3] <= 1e-4f || operation == 0)
        return {};
    f.originScreen = toScreen(clipOrigin);
    float focal = std::fabs(projection[0]) > 1e-6f ? std::fabs(projection[0]) : 1.0f;
    // Undoes the perspective division so that handles keep their size on screen: with w 10 and
    // projection[0] 1 the length is 2 world units, and 2 * 1 / 10 is the wanted 0.2.
    f.worldLength = kHandleNdc * clipOrigin[3] / focal;
    for (int i = 0; i < 3; ++i)
    {
        Vec3 axis = {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
        // Dividing by the column's length keeps the model's scale out of the handle length. A
        // collapsed column has no direction and falls back to the world axis.
        float len = std::sqrt(matrix[i * 4] * matrix[i * 4] + matrix[i * 4 + 1] * matrix[i * 4 + 1] +
                              matrix[i * 4 + 2] * matrix[i * 4 + 2]);
        if (mode == Mode::Local && len > 1e-8f)
            axis = {matrix[i * 4] / len, matrix[i * 4 + 1] / len, matrix[i * 4 + 2] / len};
        f.axes[i] = axis;
    }
    // The view matrix's third row is the camera's backward axis in world space.
    Vec3 back = {view[2], view[6], view[10]};
    float backLen = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
    f.axes[3] = backLen > 1e-8f ? Vec3{back[0] / backLen, back[1] / backLen, back[2] / backLen} : Vec3{0, 0, 1};
    // The camera's right axis lies parallel to the screen, so one handle length along it gives a
    // pixel radius that does not shrink as the model turns.
    ImVec2 right = sub(f.screen(add(f.origin, {view[0], view[4], view[8]}, f.worldLength)), f.originScreen);
    f.screenRingRadius = kScreenRing * std::sqrt(dot(right, right));

    float before[16];
    std::memcpy(before, matrix, sizeof(before));
    ImVec2 mouse = ImGui::GetIO().MousePos;
    bool inside = mouse.x >= s.rectMin.x && mouse.y >= s.rectMin.y && mouse.x < s.rectMin.x + s.rectSize.x &&
                  mouse.y < s.rectMin.y + s.rectSize.y;
    bool mine = s.drag.active && s.drag.id == s.id;
    // The rectangle matters for hovering and starting; a drag already running continues when the
    // mouse leaves it.
    if (!s.drag.active && inside)
    {
        s.hovered = hitTest(f, operation, mouse);
        if (s.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        {
            Drag& d = s.drag;
            d = Drag{};
            d.active = mine = true;
            d.id = s.id;
            d.handle = s.hovered;
            std::memcpy(d.start, matrix, sizeof(d.start));
            d.startMouse = mouse;
            d.originScreen = f.originScreen;
            int axis = axisIndex(d.handle);
            d.axis = f.axes[axis];
            d.worldLength = f.worldLength;
            // Perspective makes pixels per unit change along the axis, so it is measured where the
            // grabbed handle sits and then brought to one full handle length: a box at 60 pixels
            // gives 60 / 0.6 = 100.
            float at = kindOf(d.handle) == Kind::Scale ? kScaleAt : 1.0f;
            d.axisScreen = sub(f.screen(add(f.origin, d.axis, f.worldLength * at)), f.originScreen);
            d.axisScreen = ImVec2(d.axisScreen.x / at, d.axisScreen.y / at);
            d.startAngle = screenAngle(mouse, f.originScreen);
            d.angleSign = f.turnSign(axis);
        }
    }
    Result result;
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // The release frame is applied too, since it can carry the last movement; the drag is ended
    // only after that.
    if (mine && (down || ImGui::IsMouseReleased(ImGuiMouseButton_Left)))
    {
        applyDrag(s.drag, mouse, matrix);
        // Compares with the matrix as passed in, so a held but unmoved mouse reports no change if
        // the caller passes the last result back.
        result.changed = std::memcmp(before, matrix, sizeof(before)) != 0;
        result.kind = result.changed ? kindOf(s.drag.handle) : Kind::None;
    }
    if (mine && !down)
        s.drag.active = false;
    draw(f, operation, mine ? s.drag.handle : s.hovered);
    return result;
}

void DrawGrid(const float* view, const float* projection, const float* model, float halfSize, float spacing,
              float lineWeight)
{
    ImDrawList* dl = state().drawList;
    if (!dl || spacing <= 0.0f || halfSize <= 0.0f)
        return;
    float viewProjection[16], mvp[16];
    mul(projection, view, viewProjection);
    mul(viewProjection, model, mvp);
    constexpr float kNear = 1e-3f;
    // Only whole spacings count: halfSize 5 and spacing 2 give lines at -4, -2, 0, 2 and 4, while
    // each line still runs the full -5 to 5.
    int lines = int(halfSize / spacing);
    for (int i = -lines; i <= lines; ++i)
    {
        float at = float(i) * spacing;
        // Every tenth line, counted from the centre one, is drawn at twice the weight.
        float alpha = std::clamp(lineWeight * (i % 10 == 0 ? 2.0f : 1.0f), 0.0f, 1.0f);
        ImU32 colour = IM_COL32(200, 200, 200, int(alpha * 255.0f));
        for (int dir = 0; dir < 2; ++dir)
        {
            Vec3 a = dir ? Vec3{at, 0, -halfSize} : Vec3{-halfSize, 0, at};
            Vec3 b = dir ? Vec3{at, 0, halfSize} : Vec3{halfSize, 0, at};
            Vec4 ca = transform(mvp, a), cb = transform(mvp, b);
            if (ca[3] < kNear && cb[3] < kNear)
                continue;
            // Cut the part behind the camera so it does not wrap through infinity.
            if (ca[3] < kNear || cb[3] < kNear)
            {
                Vec4& behind = ca[3] < kNear ? ca : cb;
                const Vec4& front = ca[3] < kNear ? cb : ca;
                // Interpolates in clip space, before the division by w. With w 1.001 in front and
                // -0.999 behind, t is -1 / -2 = 0.5 and the moved end gets w 0.001. behind refers
                // to ca or cb, so the line below draws the cut end.
                float t = (kNear - front[3]) / (behind[3] - front[3]);
                for (int k = 0; k < 4; ++k)
                    behind[k] = front[k] + (behind[k] - front[k]) * t;
            }
            dl->AddLine(toScreen(ca), toScreen(cb), colour, 1.0f);
        }
    }
}
} // namespace gizmo
