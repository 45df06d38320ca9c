/*
 * Adapts one curve value to a curve widget and implements that widget on ImGui. Each frame Edit
 * applies zoom and pan, draws the curves while testing what lies under the pointer, and then
 * handles delete, point drag, double-click, whole-curve move and rectangle selection in that
 * order. It reads and changes keys through the delegate alone. What must last from one frame to
 * the next, such as the selection or the keys at the start of a drag, is kept in one shared
 * Interaction, which belongs to one widget id at a time.
 */
#include "editor/curve_editor.h"

#include "renderer/lookup_textures.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace
{
bool byX(const CurveKey& a, const CurveKey& b) { return a.x < b.x; }
} // namespace

// Keeps the pointer it is given, so the curve value must outlive this object.
CurveEdit::CurveEdit(CurveValue* curve) : value(curve), points(nullptr) { refreshPoints(); }

// The other interpolations have no keys of their own to edit: they show the two built-in points,
// and the edit methods leave the curve alone.
bool CurveEdit::editable() const { return value->interpolation >= CurveDiscrete && value->interpolation <= CurveCubic; }

// Adding or erasing a key can move the vector's storage, so each method that changes the keys
// calls this before it returns.
void CurveEdit::refreshPoints() { points = editable() ? value->keys.data() : builtIn; }

size_t CurveEdit::GetCurveCount() { return 1; }

bool CurveEdit::IsVisible(size_t) { return true; }

int32_t CurveEdit::GetCurveType(size_t) const { return value->interpolation; }

ImVec2& CurveEdit::GetMin() { return min; }

ImVec2& CurveEdit::GetMax() { return max; }

size_t CurveEdit::GetPointCount(size_t) { return editable() ? value->keys.size() : 2; }

// The bytes run alpha, blue, green, red, so the first entry is opaque red. Curves past the third
// share the last colour.
uint32_t CurveEdit::GetCurveColor(size_t curve)
{
    static const uint32_t colours[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    return colours[std::min<size_t>(curve, 2)];
}

CurveKey* CurveEdit::GetPoints(size_t) { return points; }

// Returns where the key stands after sorting, so that a drag can go on with the same key. With
// keys at x 0, 0.3, 0.6 and 1, moving index 1 to 0.8 gives 0, 0.6, 0.8, 1 and returns 2.
int32_t CurveEdit::EditPoint(size_t, int32_t index, CurveKey point)
{
    // An index from an older frame may no longer name a key.
    if (!editable() || index < 0 || size_t(index) >= value->keys.size())
        return index;
    point.x = std::clamp(point.x, 0.0f, 1.0f);
    point.y = std::clamp(point.y, 0.0f, 1.0f);
    value->keys[index] = point;
    // The keys stay in ascending x; the stable sort leaves keys with equal x in their former
    // order.
    std::stable_sort(value->keys.begin(), value->keys.end(), byX);
    refreshPoints();
    for (size_t i = 0; i < value->keys.size(); ++i)
        if (value->keys[i].x == point.x)
            return int32_t(i);
    return index;
}

void CurveEdit::AddPoint(size_t, CurveKey point)
{
    if (!editable())
        return;
    value->keys.push_back(point);
    std::stable_sort(value->keys.begin(), value->keys.end(), byX);
    refreshPoints();
}

// The first and the last key cannot be deleted: of three keys only index 1 can go, of two keys
// none.
void CurveEdit::DelPoint(size_t, int32_t index)
{
    if (!editable() || index < 1 || size_t(index) + 1 >= value->keys.size())
        return;
    value->keys.erase(value->keys.begin() + index);
    refreshPoints();
}

uint32_t CurveEdit::GetBackgroundColor() { return 0; }

// Edits are written straight into the curve value, so there is nothing to open here or to commit
// in EndEdit.
void CurveEdit::BeginEdit(int32_t) {}

void CurveEdit::EndEdit() {}

// The picture follows the baked curve, so the widget draws that.
float CurveEdit::Evaluate(size_t, float x) { return curveValueAt(*value, x); }

namespace ImCurveEdit
{
namespace
{
using PointRef = std::pair<int32_t, int32_t>; // curve, point

// The interaction of the widget that last took it.
struct Interaction
{
    // 0 until a widget first takes the interaction.
    ImGuiID owner = 0;
    // Ordered by curve and then by point, which lets the delete step walk it from the highest
    // index down.
    std::set<PointRef> selection;
    // Found at the end of one frame's drawing and used by the next for drawing order and
    // highlight; -1 for none.
    int32_t hoveredCurve = -1;
    int32_t movingCurve = -1;
    // Set while the pointer is on a point and cleared once the left button is up, so a drag goes
    // on when the pointer runs ahead of its point.
    bool overSelectedPoint = false;
    // True between the BeginEdit and the EndEdit of a point drag.
    bool pointsMoved = false;
    ImVec2 dragStart;
    // The keys as they were when the drag began. Each frame adds the whole offset to these, so
    // rounding and clamping do not build up.
    std::vector<std::pair<PointRef, CurveKey>> remembered;
    bool selectingRectangle = false;
    ImVec2 rectangleStart;
    bool scrolling = false;
};
Interaction state;

// Starting an interaction in another widget drops the former one's selection and drags; for the
// present owner this does nothing.
void takeOver(ImGuiID id)
{
    if (state.owner != id)
    {
        state = Interaction();
        state.owner = id;
    }
}

// Projects p onto the line and limits t to the segment. For p (5, 3) and a segment from (0, 0) to
// (10, 0), t is 50 / 100 = 0.5 and the distance 3. A segment of no length gives t = 0, the
// distance to a, instead of dividing by zero.
float distanceToSegment(ImVec2 p, ImVec2 a, ImVec2 b)
{
    const ImVec2 ab(b.x - a.x, b.y - a.y);
    const float length2 = ab.x * ab.x + ab.y * ab.y;
    const float t = length2 > 0.0f ? std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / length2, 0.0f, 1.0f) : 0.0f;
    const float dx = a.x + ab.x * t - p.x, dy = a.y + ab.y * t - p.y;
    return std::sqrt(dx * dx + dy * dy);
}
} // namespace

bool Edit(Delegate& delegate, const ImVec2& size, ImGuiID id)
{
    bool changed = false;
    ImGuiIO& io = ImGui::GetIO();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, 0);
    ImGui::BeginChildFrame(id, size);
    delegate.focused = ImGui::IsWindowFocused();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    // Taken before any takeOver below, so a widget that takes the interaction in this frame is
    // drawn as its owner from the next. The later steps compare state.owner afresh.
    const bool owner = state.owner == id;
    const bool mouseInside = ImGui::IsMouseHoveringRect(origin, end) && ImGui::IsWindowHovered();

    ImVec2& min = delegate.GetMin();
    ImVec2& max = delegate.GetMax();
    // Values grow upwards and screen positions downwards, so y is measured from the bottom edge.
    // With y from -0.075 to 1.075 and a height of 100, the value 0.5 lies 0.575 / 1.15 * 100 = 50
    // pixels above it.
    auto toScreen = [&](CurveKey p)
    {
        return ImVec2(origin.x + (p.x - min.x) / (max.x - min.x) * size.x,
                      end.y - (p.y - min.y) / (max.y - min.y) * size.y);
    };
    auto toValue = [&](ImVec2 s)
    {
        return CurveKey{min.x + (s.x - origin.x) / size.x * (max.x - min.x),
                        min.y + (end.y - s.y) / size.y * (max.y - min.y)};
    };
    // Converts a distance, not a position: no origin or minimum is added, and y only changes sign.
    auto offsetToValue = [&](ImVec2 d) {
        return CurveKey{d.x / size.x * (max.x - min.x), -d.y / size.y * (max.y - min.y)};
    };

    // Zooms y about the value under the pointer. Both limits move by the same share towards it, so
    // it stays in place: one wheel step up shrinks the range to 95 percent.
    if (mouseInside && io.MouseWheel != 0.0f)
    {
        const float v = toValue(io.MousePos).y;
        const float f = io.MouseWheel * 0.05f;
        min.y += (v - min.y) * f;
        max.y += (v - max.y) * f;
    }
    if (mouseInside && ImGui::IsMouseClicked(ImGuiMouseButton_Middle))
    {
        takeOver(id);
        state.scrolling = true;
    }
    if (owner && state.scrolling)
    {
        // The mouse movement becomes a value distance and shifts both limits alike, so the picture
        // follows the pointer and the zoom is unchanged.
        const float dy = io.MouseDelta.y / size.y * (max.y - min.y);
        min.y += dy;
        max.y += dy;
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle))
            state.scrolling = false;
    }

    draw->AddRectFilled(origin, end, delegate.GetBackgroundColor());
    const float zeroY = toScreen({0.0f, 0.0f}).y;
    draw->AddLine(ImVec2(origin.x - size.x, zeroY), ImVec2(end.x, zeroY), 0xFF000000, 1.5f);

    const size_t curveCount = delegate.GetCurveCount();
    // The curve hovered in the last frame goes to the back of the list and is drawn on top. With
    // three curves and curve 1 hovered, the order is 2, 0, 1.
    std::vector<size_t> order;
    for (size_t c = 0; c < curveCount; ++c)
        if (owner && int32_t(c) == state.hoveredCurve)
            order.push_back(c);
        else
            order.insert(order.begin(), c);
    const bool selection = owner && !state.selection.empty();
    int32_t hovered = -1;
    bool overPoint = false;
    for (size_t c : order)
    {
        const size_t count = delegate.GetPointCount(c);
        if (!delegate.IsVisible(c) || count == 0)
            continue;
        // White marks the curve being moved, or the hovered one when a click could act on it,
        // which a selection or an open rectangle rules out.
        uint32_t colour = delegate.GetCurveColor(c);
        if (owner && ((int32_t(c) == state.hoveredCurve && !selection && !state.selectingRectangle) ||
                      int32_t(c) == state.movingCurve))
            colour = 0xFFFFFFFF;
        const CurveKey* points = delegate.GetPoints(c);
        for (size_t k = 0; k + 1 < count; ++k)
        {
            const float x0 = points[k].x, x1 = points[k + 1].x;
            // Each span between two keys is drawn as 19 straight pieces through Evaluate, so that
            // steps and cubic shapes show and not just the line between the keys.
            for (int step = 0; step < 19; ++step)
            {
                const float xa = x0 + (x1 - x0) * float(step) / 19.0f;
                const float xb = x0 + (x1 - x0) * float(step + 1) / 19.0f;
                const ImVec2 a = toScreen({xa, delegate.Evaluate(c, xa)});
                const ImVec2 b = toScreen({xb, delegate.Evaluate(c, xb)});
                draw->AddLine(a, b, colour, 1.3f);
                // A curve counts as hovered within 8 pixels of a piece. A curve drawn later
                // replaces an earlier one, so the topmost wins.
                if (mouseInside && !(owner && state.scrolling) && distanceToSegment(io.MousePos, a, b) < 8.0f)
                    hovered = int32_t(c);
            }
        }
        for (size_t k = 0; k < count; ++k)
        {
            const ImVec2 p = toScreen(points[k]);
            const PointRef ref{int32_t(c), int32_t(k)};
            const bool isSelected = owner && state.selection.count(ref) && state.movingCurve < 0 && !state.scrolling;
            const bool isHovered =
                mouseInside && std::abs(io.MousePos.x - p.x) <= 5.0f && std::abs(io.MousePos.y - p.y) <= 5.0f;
            const ImVec2 diamond[4] = {ImVec2(p.x - 4.5f, p.y), ImVec2(p.x, p.y - 4.5f), ImVec2(p.x + 4.5f, p.y),
                                       ImVec2(p.x, p.y + 4.5f)};
            draw->AddConvexPolyFilled(diamond, 4, 0x77000000);
            if (isSelected)
                draw->AddPolyline(diamond, 4, 0x77FFFFFF, ImDrawFlags_Closed, 3.0f);
            else
                draw->AddPolyline(diamond, 4, isHovered ? 0x7780B0FF : 0x770080FF, ImDrawFlags_Closed, 2.0f);
            // While a curve moves or a rectangle is open, passing over a point must not select it
            // or start a point drag.
            const bool busy = owner && (state.movingCurve >= 0 || state.selectingRectangle);
            if (isHovered && !busy)
            {
                overPoint = true;
                // A point wins over the curve running through it, so the click below selects the
                // point instead of moving the curve.
                hovered = -1;
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                {
                    takeOver(id);
                    // A plain click on an unselected point replaces the selection. On a selected
                    // one it keeps the group, so that all of it can be dragged; Shift adds.
                    if (!io.KeyShift && !state.selection.count(ref))
                        state.selection.clear();
                    state.selection.insert(ref);
                }
                if (state.owner == id)
                    state.overSelectedPoint = true;
            }
        }
    }
    if (state.owner == id)
        state.hoveredCurve = hovered;

    if (mouseInside && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false) && state.owner == id &&
        !state.selection.empty())
    {
        const int32_t curve = state.hoveredCurve;
        delegate.BeginEdit(curve);
        // Goes from the highest index down, as each deletion shifts the keys after it: for {1, 2},
        // deleting 2 first leaves 1 valid.
        for (auto it = state.selection.rbegin(); it != state.selection.rend(); ++it)
            delegate.DelPoint(size_t(std::max(curve, 0)), it->second);
        delegate.EndEdit();
        // The indices no longer name the same keys.
        state.selection.clear();
        changed = true;
    }

    if (state.owner == id && state.overSelectedPoint)
    {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) &&
            !state.selection.empty())
        {
            // A click without movement edits nothing: BeginEdit and the snapshot wait for the
            // first frame in which the mouse moves. Selected indices beyond the present keys are
            // left out.
            if (!state.pointsMoved)
            {
                delegate.BeginEdit(0);
                state.pointsMoved = true;
                state.dragStart = io.MousePos;
                state.remembered.clear();
                for (const PointRef& ref : state.selection)
                    if (size_t(ref.second) < delegate.GetPointCount(ref.first))
                        state.remembered.emplace_back(ref, delegate.GetPoints(ref.first)[ref.second]);
            }
            const CurveKey offset =
                offsetToValue(ImVec2(io.MousePos.x - state.dragStart.x, io.MousePos.y - state.dragStart.y));
            std::set<PointRef> moved;
            for (auto& [ref, start] : state.remembered)
            {
                // The returned index is written back through the reference, so the next frame
                // addresses the key where the sort put it.
                ref.second = delegate.EditPoint(ref.first, ref.second, {start.x + offset.x, start.y + offset.y});
                moved.insert(ref);
            }
            // The selection follows the keys to their new indices.
            state.selection = std::move(moved);
            changed = true;
        }
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        {
            state.overSelectedPoint = false;
            if (state.pointsMoved)
                delegate.EndEdit();
            state.pointsMoved = false;
        }
    }

    // The second click of a double-click counts as a click too, so the step below may at once
    // begin to move the curve, with the new key in its snapshot.
    if (hovered >= 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
    {
        takeOver(id);
        delegate.BeginEdit(hovered);
        delegate.AddPoint(size_t(hovered), toValue(io.MousePos));
        delegate.EndEdit();
        changed = true;
    }

    if (state.owner == id && state.movingCurve >= 0)
    {
        const size_t c = size_t(state.movingCurve);
        const CurveKey offset =
            offsetToValue(ImVec2(io.MousePos.x - state.dragStart.x, io.MousePos.y - state.dragStart.y));
        for (size_t k = 0; k < state.remembered.size() && k < delegate.GetPointCount(c); ++k)
        {
            const CurveKey start = state.remembered[k].second;
            delegate.EditPoint(c, int32_t(k), {start.x + offset.x, start.y + offset.y});
        }
        // Reported in each frame of the move, also while the mouse stands still.
        changed = true;
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        {
            state.movingCurve = -1;
            delegate.EndEdit();
        }
    }
    else if (hovered >= 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !overPoint &&
             (state.owner != id || (state.selection.empty() && !state.selectingRectangle)))
    {
        // For a widget that owns the interaction, a move starts only when nothing is selected and
        // no rectangle is open. The edit begun here is ended when the button is released.
        takeOver(id);
        state.movingCurve = hovered;
        state.dragStart = io.MousePos;
        state.remembered.clear();
        const CurveKey* points = delegate.GetPoints(size_t(hovered));
        for (size_t k = 0; k < delegate.GetPointCount(size_t(hovered)); ++k)
            state.remembered.emplace_back(PointRef(hovered, int32_t(k)), points[k]);
        delegate.BeginEdit(hovered);
    }

    if (state.owner == id && state.selectingRectangle)
    {
        const ImVec2 a = state.rectangleStart, b = io.MousePos;
        // Sorts the corners, so the rectangle may be dragged in any direction.
        const ImVec2 lo(std::min(a.x, b.x), std::min(a.y, b.y)), hi(std::max(a.x, b.x), std::max(a.y, b.y));
        draw->AddRectFilled(lo, hi, 0x40FF0000, 1.0f);
        draw->AddRect(lo, hi, 0xFFFF0000, 1.0f);
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        {
            // A plain click on empty space ends as a rectangle of no size and so clears the
            // selection; Shift keeps what was selected and adds to it.
            if (!io.KeyShift)
                state.selection.clear();
            for (size_t c = 0; c < curveCount; ++c)
            {
                if (!delegate.IsVisible(c))
                    continue;
                const CurveKey* points = delegate.GetPoints(c);
                for (size_t k = 0; k < delegate.GetPointCount(c); ++k)
                {
                    const ImVec2 p = toScreen(points[k]);
                    if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y)
                        state.selection.emplace(int32_t(c), int32_t(k));
                }
            }
            state.selectingRectangle = false;
        }
    }
    else if (mouseInside && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !overPoint && hovered < 0 &&
             !(state.owner == id && state.movingCurve >= 0))
    {
        // Only empty space gets here, with neither a point nor a curve under the pointer. The
        // rectangle is drawn and evaluated from the next frame on.
        takeOver(id);
        state.selectingRectangle = true;
        state.rectangleStart = io.MousePos;
    }

    ImGui::EndChildFrame();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return changed;
}
} // namespace ImCurveEdit
