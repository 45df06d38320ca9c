/*
 * Runs a zoomable node graph canvas that the caller submits anew in each frame, between
 * canvasBeginEditor and canvasEndEditor. Nodes, pins and links live in pools that map the caller's
 * ids to record indices, and a record not submitted in one frame is released at the start of the
 * next. Everything is laid out in a private ImGui context in canvas units, then scaled by the zoom
 * and appended to the host window's draw list. Nodes with their pins come first, then links, since
 * canvasLink looks its pins up. The interaction state advances in canvasEndEditor, and the query
 * functions are read after it.
 */
#include "editor/node_canvas.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Null until canvasContextCreate, which must run before anything that goes through ctx() or
// editor().
CanvasContext* canvasContext = nullptr;

// Binary search, as idMap is sorted by id. The answer is -1 both for an id never seen and for one
// whose record was released.
template <typename T, typename Id> int32_t CanvasPool<T, Id>::find(Id id) const
{
    const auto at = std::lower_bound(idMap.begin(), idMap.end(), id,
                                     [](const std::pair<Id, int32_t>& entry, Id key) { return entry.first < key; });
    return at != idMap.end() && at->first == id ? at->second : -1;
}

// Also marks the record as used in this frame, so a mere lookup keeps it from the next
// releaseUnused. The index stays with the id until that function frees it.
template <typename T, typename Id> int32_t CanvasPool<T, Id>::findOrCreate(Id id)
{
    auto at = std::lower_bound(idMap.begin(), idMap.end(), id,
                               [](const std::pair<Id, int32_t>& entry, Id key) { return entry.first < key; });
    if (at != idMap.end() && at->first == id && at->second >= 0)
    {
        inUse[size_t(at->second)] = true;
        return at->second;
    }
    int32_t index;
    if (!freeList.empty())
    {
        index = freeList.back();
        freeList.pop_back();
    }
    else
    {
        index = int32_t(records.size());
        records.emplace_back();
        inUse.push_back(false);
    }
    // Only the id is written. A recycled record keeps the other fields of its former owner, so
    // callers set those they rely on.
    records[size_t(index)].id = id;
    inUse[size_t(index)] = true;
    // An id whose record was released still has its entry, with -1, and gets the new index there.
    // A new id goes in at the lower bound, which keeps idMap sorted: 5 lands between 3 and 9.
    if (at != idMap.end() && at->first == id)
        at->second = index;
    else
        idMap.insert(at, {id, index});
    return index;
}

// Runs at the start of a frame, when inUse still tells what the last frame submitted. If node 7
// had record 2 and was not submitted, 2 goes to the free list and the entry becomes {7, -1}.
template <typename T, typename Id> void CanvasPool<T, Id>::releaseUnused()
{
    // A record is named by at most one live id, so each one is released once.
    for (auto& entry : idMap)
    {
        if (entry.second < 0 || inUse[size_t(entry.second)])
            continue;
        freeList.push_back(entry.second);
        entry.second = -1;
    }
    // From here on a set flag means used in the new frame.
    std::fill(inUse.begin(), inUse.end(), false);
}

// The member bodies are in this file, so other files can link only to the instantiations named
// here.
template struct CanvasPool<CanvasNode>;
template struct CanvasPool<CanvasPin>;
template struct CanvasPool<CanvasLink, CanvasLinkId>;

namespace
{
CanvasContext& ctx() { return *canvasContext; }
CanvasEditor& editor() { return *canvasContext->editor; }

ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 operator*(ImVec2 a, float s) { return ImVec2(a.x * s, a.y * s); }
float lengthSquared(ImVec2 v) { return v.x * v.x + v.y * v.y; }

bool modifierHeld(CanvasModifier modifier)
{
    const ImGuiIO& io = ImGui::GetIO();
    switch (modifier)
    {
    case CanvasModifier::Ctrl:
        return io.KeyCtrl;
    case CanvasModifier::Shift:
        return io.KeyShift;
    case CanvasModifier::Alt:
        return io.KeyAlt;
    // Any other value counts as not held, which turns off whatever is bound to it.
    default:
        return false;
    }
}

bool contains(const std::vector<int32_t>& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Canvas units of a grid position: the private window's corner, then the panning.
ImVec2 gridToCanvas(ImVec2 grid) { return ctx().windowPosition + grid + editor().panning; }

bool mouseInCanvas() { return ctx().canvasRect.Contains(ImGui::GetIO().MousePos); }
// canvasEndEditor empties the rectangle when no mini map was asked for, and an empty one never
// holds the mouse.
bool mouseInMiniMap()
{
    const ImRect& rect = ctx().miniMapRect;
    return rect.GetWidth() > 0.0f && rect.Contains(ImGui::GetIO().MousePos);
}

// The four weights add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
ImVec2 bezierPoint(const CanvasBezier& c, float t)
{
    const float u = 1.0f - t;
    const float a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
    return ImVec2(a * c.p0.x + b * c.p1.x + d * c.p2.x + e * c.p3.x, a * c.p0.y + b * c.p1.y + d * c.p2.y + e * c.p3.y);
}

// A Bezier curve stays within the hull of its control points, so this box encloses it. It can be
// larger than the curve, so it serves to rule a hit out, not to prove one.
ImRect bezierBounds(const CanvasBezier& c)
{
    ImRect rect(c.p0, c.p0);
    rect.Add(c.p1);
    rect.Add(c.p2);
    rect.Add(c.p3);
    return rect;
}

ImVec2 closestOnSegment(ImVec2 a, ImVec2 b, ImVec2 p)
{
    const ImVec2 ab = b - a;
    const float lengthSq = lengthSquared(ab);
    // A segment of no length would divide by zero below.
    if (lengthSq <= 0.0f)
        return a;
    // The clamp keeps the result on the segment: for a = (0, 0), b = (10, 0) and p = (14, 3), t is
    // 1.4, cut to 1, and the answer is b.
    const float t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / lengthSq, 0.0f, 1.0f);
    return a + ab * t;
}

// Both pin indices must be 0 or more, which the callers check. The pin positions are those
// drawNode set.
CanvasBezier linkCurve(const CanvasLink& link)
{
    const CanvasEditor& e = editor();
    const CanvasPin& start = e.pins.records[size_t(link.startPin)];
    const CanvasPin& end = e.pins.records[size_t(link.endPin)];
    return canvasLinkBezier(start.position, end.position, CanvasPinKind(start.kind), ctx().style.linkSegmentsPerLength);
}

void drawBezier(ImDrawList* list, const CanvasBezier& c, ImU32 color, float thickness)
{
    list->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, color, thickness, c.segments);
}

void drawPinShape(ImDrawList* list, ImVec2 c, int32_t shape, ImU32 color)
{
    if ((color & IM_COL32_A_MASK) == 0)
        return;
    const CanvasStyle& style = ctx().style;
    switch (shape)
    {
    case CanvasPinCircle:
        list->AddCircle(c, style.pinCircleRadius - 0.5f, color, 7, style.pinLineThickness);
        break;
    case CanvasPinCircleFilled:
        list->AddCircleFilled(c, style.pinCircleRadius, color, 7);
        break;
    case CanvasPinTriangle:
    case CanvasPinTriangleFilled:
    {
        // An equilateral triangle with its centre of gravity on c, pointing right: for a side of
        // 10 the back edge lies 2.89 left of c and the tip 5.77 right of it.
        const float s = style.pinTriangleSide;
        const ImVec2 a = c + ImVec2(-0.28867513f * s, 0.5f * s), b = c + ImVec2(-0.28867513f * s, -0.5f * s),
                     d = c + ImVec2(0.57735026f * s, 0.0f);
        if (shape == CanvasPinTriangle)
            list->AddTriangle(a, b, d, color, 2.0f * style.pinLineThickness);
        else
            list->AddTriangleFilled(a, b, d, color);
        break;
    }
    case CanvasPinQuad:
    case CanvasPinQuadFilled:
    {
        const ImVec2 half(style.pinQuadSide / 2, style.pinQuadSide / 2);
        if (shape == CanvasPinQuad)
            list->AddRect(c - half, c + half, color, 0.0f, 0, style.pinLineThickness);
        else
            list->AddRectFilled(c - half, c + half, color);
        break;
    }
    default:
        break;
    }
}

// Looks for a link in either direction among those submitted in this frame, so it gives a full
// answer only once the caller has submitted its links.
bool linkJoins(int32_t pinA, int32_t pinB)
{
    const CanvasEditor& e = editor();
    for (size_t index = 0; index < e.links.records.size(); ++index)
    {
        if (!e.links.inUse[index])
            continue;
        const CanvasLink& link = e.links.records[index];
        if ((link.startPin == pinA && link.endPin == pinB) || (link.startPin == pinB && link.endPin == pinA))
            return true;
    }
    return false;
}

// Reached by a press on a pin or by detaching a link. Bit 1 of uiFlags is what canvasIsLinkStarted
// reports; bit 2 stands for a dropped link and bit 4 for a created one.
void startLinkCreation(int32_t startPin)
{
    CanvasEditor& e = editor();
    e.interaction = CanvasInteraction::LinkCreation;
    e.linkCreation.startPin = startPin;
    e.linkCreation.endPin = -1;
    ctx().uiFlags |= 1;
}

// Pins of one node, then its hit test and its click.
void drawNode(int32_t index)
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    CanvasNode& node = e.nodes.records[size_t(index)];
    ImDrawList* list = c.drawList;

    ImGui::SetCursorScreenPos(node.rect.Min);
    ImGui::PushID(node.id);
    // The button's result is not used: hovering follows from topNode, which respects the drawing
    // order. ImGui asserts on an item of size zero, hence the minimum of 1.
    ImGui::InvisibleButton("node", ImVec2(std::max(node.rect.GetWidth(), 1.0f), std::max(node.rect.GetHeight(), 1.0f)));
    ImGui::PopID();
    const bool hovered = index == c.topNode;
    // The top node, drawn later, covers this one and its pins.
    const bool covered = c.topNode >= 0 && !hovered && !c.topNodeDrawn;
    // Nodes drawn after the top one lie above it, so their pins may take the mouse again even
    // where they reach over it.
    c.topNodeDrawn = c.topNodeDrawn || hovered;

    const bool selected = contains(e.selectedNodes, index);
    ImU32 background = node.background, title = node.titleBar;
    if (selected)
    {
        background = node.backgroundSelected;
        title = node.titleBarSelected;
    }
    else if (hovered)
    {
        background = node.backgroundHovered;
        title = node.titleBarHovered;
    }
    list->AddRectFilled(node.rect.Min, node.rect.Max, background, node.cornerRounding);
    // A title bar without content has no height and gets no strip.
    if (node.titleBarContentRect.GetHeight() > 0.0f)
    {
        const ImVec2 titleMax(node.rect.Max.x, node.titleBarContentRect.Max.y + node.padding.y);
        list->AddRectFilled(node.rect.Min, titleMax, title, node.cornerRounding, ImDrawFlags_RoundCornersTop);
    }
    if (c.style.flags & 1)
        list->AddRect(node.rect.Min, node.rect.Max, node.outline, node.cornerRounding, 0, selected ? 2.5f : 1.0f);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float hoverRadiusSq = c.style.pinHoverRadius * c.style.pinHoverRadius;
    for (int32_t pinIndex : node.pinIndices)
    {
        CanvasPin& pin = e.pins.records[size_t(pinIndex)];
        const float y = (pin.attributeRect.Min.y + pin.attributeRect.Max.y) / 2;
        // Inputs sit on the left edge and outputs on the right, level with the middle of their
        // attribute. For a node from x = 100 to 220, an offset of 0 and an attribute from y = 40
        // to 60, an output lies at (220, 50).
        pin.position = pin.kind == CanvasPinInput ? ImVec2(node.rect.Min.x - c.style.pinOffset, y)
                                                  : ImVec2(node.rect.Max.x + c.style.pinOffset, y);
        const bool pinHovered = c.editorHovered && mouseInCanvas() && !mouseInMiniMap() && !covered &&
                                lengthSquared(mouse - pin.position) < hoverRadiusSq;
        if (pinHovered)
        {
            c.hoveredPin = pinIndex;
            // The pin takes the press first: the interaction is then no longer None, so the check
            // further down does not grab the node as well.
            if (c.mouse.leftClicked && e.interaction == CanvasInteraction::None)
                startLinkCreation(pinIndex);
        }
        drawPinShape(list, pin.position, pin.shape, pinHovered ? pin.hovered : pin.color);
    }

    if (!hovered)
        return;
    c.hoveredNode = index;
    if (c.mouse.leftClicked && e.interaction == CanvasInteraction::None)
    {
        e.interaction = CanvasInteraction::Node;
        // Pressing a node that is already selected keeps the whole selection, so that a group can
        // be dragged by any of its nodes. Otherwise the node replaces the selection, or joins it
        // while Shift is held.
        if (!selected)
        {
            if (!ImGui::GetIO().KeyShift)
            {
                e.selectedNodes.clear();
                e.selectedLinks.clear();
            }
            e.selectedNodes.push_back(index);
        }
    }
}

void beginLinkInteraction(int32_t index)
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    // The same press has already started a link at a pin, and that goes first.
    if (e.interaction == CanvasInteraction::LinkCreation)
        return;
    const CanvasLink& link = e.links.records[size_t(index)];
    if (modifierHeld(c.linkDetachModifier))
    {
        // The nearer end comes off; the drag goes on from the other.
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const CanvasPin& start = e.pins.records[size_t(link.startPin)];
        const CanvasPin& end = e.pins.records[size_t(link.endPin)];
        const bool startNearer = lengthSquared(mouse - start.position) < lengthSquared(mouse - end.position);
        // The pin of the far end becomes the start of the new drag: pulling near the input leaves
        // the link hanging from its output.
        startLinkCreation(startNearer ? link.endPin : link.startPin);
        // The record itself stays. drawLink and the mini map skip it for this frame, and
        // canvasIsLinkDestroyed tells the caller to stop submitting it.
        c.deletedLink = index;
        return;
    }
    e.interaction = CanvasInteraction::Link;
    e.selectedNodes.clear();
    e.selectedLinks.assign(1, index);
}

void drawLink(int32_t index)
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    if (index == c.deletedLink)
        return;
    const CanvasLink& link = e.links.records[size_t(index)];
    // canvasLink stores -1 for a pin it does not find. A pin that was not submitted in this frame
    // has no up-to-date position to draw to.
    if (link.startPin < 0 || link.endPin < 0 || !e.pins.inUse[size_t(link.startPin)] ||
        !e.pins.inUse[size_t(link.endPin)])
        return;
    const CanvasBezier curve = linkCurve(link);
    bool hovered = false;
    // A pin or a node under the mouse takes the click before a link passing beneath it.
    if (c.editorHovered && c.hoveredPin < 0 && c.hoveredNode < 0 && mouseInCanvas() && !mouseInMiniMap())
    {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        ImRect bounds = bezierBounds(curve);
        bounds.Expand(c.style.linkHoverDistance);
        // The box around the control points is the cheap test; only a mouse inside it is worth the
        // walk along the curve.
        if (bounds.Contains(mouse) && lengthSquared(canvasClosestPointOnBezier(curve, mouse) - mouse) <
                                          c.style.linkHoverDistance * c.style.linkHoverDistance)
        {
            hovered = true;
            c.hoveredLink = index;
        }
    }
    if (hovered && c.mouse.leftClicked)
        beginLinkInteraction(index);
    // Asked a second time because the press above may just have detached this very link.
    if (index == c.deletedLink)
        return;
    const ImU32 color = contains(e.selectedLinks, index) ? link.selected : hovered ? link.hovered : link.base;
    drawBezier(c.drawList, curve, color, c.style.linkThickness * e.zoom);
}

void boxSelect(ImRect box)
{
    CanvasEditor& e = editor();
    // The box may be dragged in any direction, so its corners are sorted per axis before the
    // tests, which expect Min below Max.
    box = ImRect(ImMin(box.Min, box.Max), ImMax(box.Min, box.Max));
    // The selection is rebuilt from nothing in each frame of the drag, so what the box no longer
    // touches drops out again.
    e.selectedNodes.clear();
    for (size_t index = 0; index < e.nodes.records.size(); ++index)
        if (e.nodes.inUse[index] && e.nodes.records[index].rect.Overlaps(box))
            e.selectedNodes.push_back(int32_t(index));
    e.selectedLinks.clear();
    for (size_t index = 0; index < e.links.records.size(); ++index)
    {
        const CanvasLink& link = e.links.records[index];
        // Tests the curve itself and not its bounds, so a box in the hollow of a bent link does
        // not select it.
        if (e.links.inUse[index] && link.startPin >= 0 && link.endPin >= 0 &&
            canvasRectIntersectsBezier(box, linkCurve(link)))
            e.selectedLinks.push_back(int32_t(index));
    }
}

// Called for a left or middle press, after nodes and links were drawn, so that the hovered fields
// are complete. A press that belongs to one of them or to a widget inside a node starts nothing
// here.
void beginCanvasInteraction()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    if (c.hoveredNode >= 0 || c.hoveredLink >= 0 || c.hoveredPin >= 0 || ImGui::IsAnyItemHovered() ||
        ImGui::IsAnyItemActive() || !mouseInCanvas() || !c.editorHovered)
        return;
    const bool panningClick = c.mouse.middleClicked ||
                              (c.emulateThreeButtonMouse && c.mouse.leftClicked && modifierHeld(c.emulationModifier));
    if (mouseInMiniMap())
    {
        if (panningClick)
            e.interaction = CanvasInteraction::MiniMapPanning;
        else if (c.mouse.wheel != 0.0f)
            e.interaction = CanvasInteraction::MiniMapZooming;
        else if (c.mouse.leftClicked)
            e.interaction = CanvasInteraction::MiniMapSnapping;
        else
            e.interaction = CanvasInteraction::Panning;
        return;
    }
    if (panningClick)
        e.interaction = CanvasInteraction::Panning;
    else
    {
        e.interaction = CanvasInteraction::BoxSelection;
        // Both corners start at the press. A click without a drag therefore makes an empty box,
        // and boxSelect then clears the selection.
        e.boxStart = e.boxEnd = ImGui::GetIO().MousePos;
    }
}

void updateLinkCreation()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    const int32_t startIndex = e.linkCreation.startPin;
    const CanvasPin& start = e.pins.records[size_t(startIndex)];
    bool mayTake = false;
    if (c.hoveredPin >= 0)
    {
        const CanvasPin& other = e.pins.records[size_t(c.hoveredPin)];
        // A link needs two different nodes and one pin of each kind, and the pair must not be
        // joined already. The start pin itself fails the first test.
        mayTake =
            other.parentNode != start.parentNode && other.kind != start.kind && !linkJoins(startIndex, c.hoveredPin);
    }
    // Off the canvas the mouse has no position, and the loose end nowhere to go.
    if (mayTake || ImGui::IsMousePosValid())
    {
        // The loose end snaps to a pin that can take the link and follows the mouse otherwise.
        const ImVec2 end = mayTake ? e.pins.records[size_t(c.hoveredPin)].position : ImGui::GetIO().MousePos;
        drawBezier(c.drawList,
                   canvasLinkBezier(start.position, end, CanvasPinKind(start.kind), c.style.linkSegmentsPerLength),
                   c.colors[CanvasColorLink], c.style.linkThickness * e.zoom);
    }
    e.linkCreation.endPin = mayTake ? c.hoveredPin : -1;
    if (!c.mouse.leftReleased)
        return;
    // Bit 4 makes canvasIsLinkCreated answer true and bit 2 canvasIsLinkDropped. No link is added
    // here: the caller does so by submitting it with canvasLink from then on.
    c.uiFlags |= mayTake ? 4 : 2;
    e.interaction = CanvasInteraction::None;
}

// Advances the running interaction by one frame. It comes after beginCanvasInteraction, so one
// that has just begun gets its first step in the same frame.
void updateClickInteraction()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    const ImGuiIO& io = ImGui::GetIO();
    // The frame's travel before the press that began an interaction is not part of it.
    const ImVec2 delta = e.interaction == c.frameStartInteraction ? io.MouseDelta : ImVec2(0, 0);
    switch (e.interaction)
    {
    case CanvasInteraction::Node:
        // The release frame may still carry the last move.
        if (c.mouse.leftDragging || c.mouse.leftReleased)
            for (int32_t index : e.selectedNodes)
            {
                CanvasNode& node = e.nodes.records[size_t(index)];
                // Nodes that are not draggable stay put even when selected together with others
                // that move. The delta is in canvas units already, as copyInput divided the mouse
                // position by the zoom.
                if (node.draggable)
                    node.origin = node.origin + delta;
            }
        if (c.mouse.leftReleased)
            e.interaction = CanvasInteraction::None;
        break;
    case CanvasInteraction::Link:
        if (c.mouse.leftReleased)
            e.interaction = CanvasInteraction::None;
        break;
    case CanvasInteraction::LinkCreation:
        updateLinkCreation();
        break;
    case CanvasInteraction::Panning:
    {
        // With the emulated button, letting go of either the mouse button or the modifier ends the
        // panning.
        const bool dragging = c.mouse.middleDragging ||
                              (c.emulateThreeButtonMouse && c.mouse.leftDragging && modifierHeld(c.emulationModifier));
        if (dragging)
            e.panning = e.panning + delta;
        else
            e.interaction = CanvasInteraction::None;
        break;
    }
    case CanvasInteraction::BoxSelection:
        e.boxEnd = io.MousePos;
        boxSelect(ImRect(e.boxStart, e.boxEnd));
        c.drawList->AddRectFilled(e.boxStart, e.boxEnd, c.colors[CanvasColorBoxSelector]);
        c.drawList->AddRect(e.boxStart, e.boxEnd, c.colors[CanvasColorBoxSelectorOutline], 0.0f, 0, 1.0f);
        if (c.mouse.leftReleased)
            e.interaction = CanvasInteraction::None;
        break;
    case CanvasInteraction::MiniMapPanning:
        // Travel over the mini map is scaled up to the canvas: 5 units at a scale of 0.25 pan by
        // 20.
        if (c.mouse.middleDragging)
            e.panning = e.panning + delta * (1.0f / c.miniMapScale);
        else
            e.interaction = CanvasInteraction::None;
        break;
    case CanvasInteraction::MiniMapSnapping:
        // drawMiniMap stores this offset while no interaction is running and a node is hovered in
        // the map. It is zeroed after use so that it applies once.
        e.panning = e.panning + c.miniMapSnapOffset;
        c.miniMapSnapOffset = ImVec2(0, 0);
        e.interaction = CanvasInteraction::None;
        break;
    case CanvasInteraction::MiniMapZooming:
        // A wheel step changes the scale by a tenth of itself, from 0.2 to 0.22. The lower limit
        // keeps it off zero, since panning and drawing the mini map divide by it.
        c.miniMapScale = std::clamp(c.miniMapScale + 0.1f * c.mouse.wheel * c.miniMapScale, 0.05f, 1.0f);
        e.interaction = CanvasInteraction::None;
        break;
    case CanvasInteraction::None:
        break;
    }
}

void drawMiniMap()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    ImDrawList* list = c.drawList;
    const ImRect& rect = c.miniMapRect;
    const bool hovered = c.editorHovered && mouseInMiniMap();
    const ImVec2 canvasCentre = c.canvasRect.GetCenter();
    const ImVec2 miniCentre = rect.GetCenter();
    const float scale = c.miniMapScale;
    // The centre of the canvas maps to the centre of the mini map; at a scale of 0.1, a point 200
    // to the right of the one lands 20 to the right of the other.
    const auto map = [&](ImVec2 p) { return (p - canvasCentre) * scale + miniCentre; };

    // Nodes and links far from the view map to places outside the rectangle and are cut off there.
    list->PushClipRect(rect.Min, rect.Max, true);
    list->AddRectFilled(
        rect.Min, rect.Max,
        c.colors[e.interaction == CanvasInteraction::MiniMapPanning || hovered ? CanvasColorMiniMapBackgroundHovered
                                                                               : CanvasColorMiniMapBackground]);
    for (size_t index = 0; index < e.links.records.size(); ++index)
    {
        const CanvasLink& link = e.links.records[index];
        if (!e.links.inUse[index] || int32_t(index) == c.deletedLink || link.startPin < 0 || link.endPin < 0)
            continue;
        const CanvasPin& start = e.pins.records[size_t(link.startPin)];
        const CanvasPin& end = e.pins.records[size_t(link.endPin)];
        // The mapped link is shorter by the scale, so dividing by it keeps the number of segments:
        // 400 long at 0.1 per unit gives 40, and so does 40 long at 1 per unit.
        const CanvasBezier curve = canvasLinkBezier(map(start.position), map(end.position), CanvasPinKind(start.kind),
                                                    c.style.linkSegmentsPerLength / scale);
        const bool selected = contains(e.selectedLinks, int32_t(index));
        drawBezier(list, curve, c.colors[selected ? CanvasColorMiniMapLinkSelected : CanvasColorMiniMapLink],
                   c.style.linkThickness * scale * e.zoom);
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (size_t index = 0; index < e.nodes.records.size(); ++index)
    {
        if (!e.nodes.inUse[index])
            continue;
        const CanvasNode& node = e.nodes.records[index];
        const ImRect mapped(map(node.rect.Min), map(node.rect.Max));
        ImU32 color = c.colors[contains(e.selectedNodes, int32_t(index)) ? CanvasColorMiniMapNodeBackgroundSelected
                                                                         : CanvasColorMiniMapNodeBackground];
        if (e.interaction == CanvasInteraction::None && hovered && mapped.Contains(mouse))
        {
            color = c.colors[CanvasColorMiniMapNodeBackgroundHovered];
            if (c.miniMapHover)
                c.miniMapHover(node.id, c.miniMapUserData);
            // The panning that would bring this node's centre to the middle of the canvas, kept
            // for a later click.
            c.miniMapSnapOffset = canvasCentre - node.rect.GetCenter();
        }
        const float rounding = node.cornerRounding * scale;
        list->AddRectFilled(mapped.Min, mapped.Max, color, rounding);
        list->AddRect(mapped.Min, mapped.Max, c.colors[CanvasColorMiniMapNodeOutline], rounding);
    }
    list->AddRect(rect.Min, rect.Max, c.colors[CanvasColorMiniMapOutline], 0.0f, 0, 1.0f);
    list->PopClipRect();
}

// Nodes lie in the order they were drawn; the mouse belongs to the last one drawn under it, placed where its
// origin now is with the size it was drawn at.
int32_t nodeUnderMouse()
{
    CanvasContext& c = ctx();
    const CanvasEditor& e = editor();
    if (!c.editorHovered || !mouseInCanvas() || mouseInMiniMap())
        return -1;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (auto index = e.drawOrder.rbegin(); index != e.drawOrder.rend(); ++index)
    {
        const CanvasNode& node = e.nodes.records[size_t(*index)];
        const ImVec2 min = gridToCanvas(node.origin);
        // An entry counts only while the node's id still leads to that record.
        if (e.nodes.find(node.id) == *index && ImRect(min, min + node.rect.GetSize()).Contains(mouse))
            return *index;
    }
    return -1;
}

// The host's input state, with the mouse in canvas units; a canvas that is not hovered gets no mouse input.
void copyInput(const ImGuiIO& host, ImGuiIO& canvas, ImVec2 origin, float zoom, bool hovered)
{
    canvas.DeltaTime = host.DeltaTime;
    canvas.KeyCtrl = host.KeyCtrl;
    canvas.KeyShift = host.KeyShift;
    canvas.KeyAlt = host.KeyAlt;
    canvas.KeySuper = host.KeySuper;
    std::copy(std::begin(host.KeyMap), std::end(host.KeyMap), std::begin(canvas.KeyMap));
    std::copy(std::begin(host.KeysDown), std::end(host.KeysDown), std::begin(canvas.KeysDown));
    canvas.KeyRepeatDelay = host.KeyRepeatDelay;
    canvas.KeyRepeatRate = host.KeyRepeatRate;
    canvas.MouseDoubleClickTime = host.MouseDoubleClickTime;
    // Distances are divided by the zoom like the mouse position, so they stay the same on screen:
    // 6 pixels at zoom 2 become 3 canvas units.
    canvas.MouseDoubleClickMaxDist = host.MouseDoubleClickMaxDist / zoom;
    canvas.MouseDragThreshold = host.MouseDragThreshold / zoom;
    canvas.InputQueueCharacters.resize(0);
    if (!hovered)
    {
        // This is ImGui's value for no mouse. With the buttons up as well, nothing in the private
        // context stays pressed.
        canvas.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        std::fill(std::begin(canvas.MouseDown), std::end(canvas.MouseDown), false);
        canvas.MouseWheel = canvas.MouseWheelH = 0.0f;
        return;
    }
    // For a host mouse at (300, 200), a canvas at (100, 100) and zoom 2 this gives (100, 50). The
    // value for no mouse is passed on unscaled so that it is still recognised.
    canvas.MousePos = host.MousePos.x == -FLT_MAX ? host.MousePos : (host.MousePos - origin) * (1.0f / zoom);
    std::copy(std::begin(host.MouseDown), std::end(host.MouseDown), std::begin(canvas.MouseDown));
    canvas.MouseWheel = host.MouseWheel;
    canvas.MouseWheelH = host.MouseWheelH;
    for (ImWchar character : host.InputQueueCharacters)
        canvas.InputQueueCharacters.push_back(character);
}
} // namespace

// The host's ImGui context must exist and be current, and it is current again on return.
void canvasContextCreate()
{
    // Both contexts share one font atlas, so text laid out in the private one can be drawn with
    // the host's font texture.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImGuiContext* host = ImGui::GetCurrentContext();
    canvasContext = new CanvasContext();
    CanvasContext& c = ctx();
    c.privateUi = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(c.privateUi);
    ImGuiIO& io = ImGui::GetIO();
    // Without this the private context would write its own settings to ImGui's default file, which
    // the host may be using.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Lets a draw list hold more vertices than a 16-bit index can reach, by giving commands a
    // vertex offset. canvasAppendZoomedDrawList carries these offsets over, so the host's renderer
    // has to honour them.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::StyleColorsDark();
    ImGui::SetCurrentContext(host);
    c.defaultEditor = canvasEditorCreate();
    c.editor = c.defaultEditor;
    // The colours follow the order of CanvasColor. A new enumerator needs its colour at the same
    // place, and one missing at the end would be zero, which is fully transparent.
    const ImU32 colors[CanvasColorCount] = {
        IM_COL32(50, 50, 50, 255),    IM_COL32(75, 75, 75, 255),    IM_COL32(75, 75, 75, 255),
        IM_COL32(100, 100, 100, 255), IM_COL32(41, 74, 122, 255),   IM_COL32(66, 150, 250, 255),
        IM_COL32(66, 150, 250, 255),  IM_COL32(61, 133, 224, 200),  IM_COL32(66, 150, 250, 255),
        IM_COL32(66, 150, 250, 255),  IM_COL32(53, 150, 250, 180),  IM_COL32(53, 150, 250, 255),
        IM_COL32(61, 133, 224, 30),   IM_COL32(61, 133, 224, 150),  IM_COL32(40, 40, 50, 200),
        IM_COL32(200, 200, 200, 40),  IM_COL32(25, 25, 25, 100),    IM_COL32(25, 25, 25, 200),
        IM_COL32(150, 150, 150, 100), IM_COL32(150, 150, 150, 200), IM_COL32(200, 200, 200, 100),
        IM_COL32(200, 200, 200, 255), IM_COL32(200, 200, 200, 255), IM_COL32(200, 200, 200, 100),
        IM_COL32(61, 133, 224, 200),  IM_COL32(66, 150, 250, 255),
    };
    std::copy(std::begin(colors), std::end(colors), std::begin(c.colors));
}

void canvasContextDestroy()
{
    if (!canvasContext)
        return;
    ImGuiContext* host = ImGui::GetCurrentContext();
    ImGui::DestroyContext(canvasContext->privateUi);
    // The private context no longer exists, so it must not stay current if it was.
    ImGui::SetCurrentContext(host == canvasContext->privateUi ? nullptr : host);
    // Editors made with canvasEditorCreate belong to their callers; only the default one is
    // deleted here.
    delete canvasContext->defaultEditor;
    delete canvasContext;
    canvasContext = nullptr;
}

CanvasEditor* canvasEditorCreate() { return new CanvasEditor(); }
// Null goes back to the default editor. Switch outside a canvasBeginEditor and canvasEndEditor
// pair, since both halves work on the current editor.
void canvasEditorSetCurrent(CanvasEditor* editor) { ctx().editor = editor ? editor : ctx().defaultEditor; }
CanvasEditor* canvasEditorGetCurrent() { return ctx().editor; }

// Opens the frame and leaves the private ImGui context current, so the widgets submitted up to
// canvasEndEditor land on the canvas, in canvas units.
void canvasBeginEditor()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    // Clears the last frame's answers, so the query functions must be read between canvasEndEditor
    // and the next canvasBeginEditor.
    c.uiFlags = 0;
    c.activePin = -1;
    c.hoveredNode = c.hoveredLink = c.hoveredPin = -1;
    c.deletedLink = -1;
    c.scope = CanvasScopeEditor;
    // Has to precede the pruning of the selection below: find gives -1 for a dropped node only
    // once its record was released.
    e.nodes.releaseUnused();
    e.pins.releaseUnused();
    e.links.releaseUnused();
    // A released record may soon hold another id: it must not stay selected.
    std::erase_if(e.selectedNodes,
                  [&](int32_t index) { return e.nodes.find(e.nodes.records[size_t(index)].id) != index; });
    std::erase_if(e.selectedLinks,
                  [&](int32_t index) { return e.links.find(e.links.records[size_t(index)].id) != index; });

    ImGui::BeginGroup();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    const ImVec2 formerOrigin = c.hostOrigin;
    c.hostOrigin = ImGui::GetCursorScreenPos();
    // This empty child marks out the canvas in the host window; the hover test on it decides
    // whether the canvas gets the mouse.
    ImGui::BeginChild("canvas_no_drag", size, false,
                      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                          ImGuiWindowFlags_NoSavedSettings);
    c.editorHovered = ImGui::IsWindowHovered();
    const ImGuiIO& hostIo = ImGui::GetIO();
    // A drag that began on the canvas keeps the mouse until its button is released, wherever it goes.
    const bool captured = e.interaction != CanvasInteraction::None && (hostIo.MouseDown[0] || hostIo.MouseDown[2]);
    c.hostUi = ImGui::GetCurrentContext();

    ImGui::SetCurrentContext(c.privateUi);
    ImGuiIO& io = ImGui::GetIO();
    copyInput(hostIo, io, c.hostOrigin, e.zoom, c.editorHovered || captured);
    // The canvas moving on screen (a tool bar line above it coming or going) is no travel of the mouse over it:
    // a held node must not follow it.
    if (ImGui::IsMousePosValid(&io.MousePosPrev))
        io.MousePosPrev = io.MousePosPrev + (formerOrigin - c.hostOrigin) * (1.0f / e.zoom);
    // The canvas area in canvas units: 800 pixels at zoom 2 show 400. ImGui asserts on a negative
    // display size.
    io.DisplaySize = ImVec2(std::max(size.x / e.zoom, 0.0f), std::max(size.y / e.zoom, 0.0f));
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // The two style variables and the colour are popped in canvasEndEditor, after the window has
    // ended.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, c.colors[CanvasColorGridBackground]);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (!c.editorHovered && !captured)
        flags |= ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav;
    ImGui::Begin("editor_canvas", nullptr, flags);
    c.windowPosition = ImGui::GetWindowPos();
    c.canvasRect = ImRect(c.windowPosition, c.windowPosition + ImGui::GetWindowSize());
    c.drawList = ImGui::GetWindowDrawList();

    if (c.style.flags & 4)
    {
        const float spacing = c.style.gridSpacing;
        const ImVec2 canvasSize = c.canvasRect.GetSize();
        // The first line is the panning's remainder: 70 with a spacing of 32 starts at 6. A
        // panning of -70 starts at -6, just outside, and the next line comes at 26.
        for (float x = std::fmod(e.panning.x, spacing); x < canvasSize.x; x += spacing)
            c.drawList->AddLine(c.windowPosition + ImVec2(x, 0), c.windowPosition + ImVec2(x, canvasSize.y),
                                c.colors[CanvasColorGridLine], 1.0f);
        for (float y = std::fmod(e.panning.y, spacing); y < canvasSize.y; y += spacing)
            c.drawList->AddLine(c.windowPosition + ImVec2(0, y), c.windowPosition + ImVec2(canvasSize.x, y),
                                c.colors[CanvasColorGridLine], 1.0f);
    }

    // Read after NewFrame of the private context, which works out clicks and releases from the
    // copied button states.
    c.mouse.leftClicked = ImGui::IsMouseClicked(0);
    c.mouse.leftReleased = ImGui::IsMouseReleased(0);
    c.mouse.middleClicked = ImGui::IsMouseClicked(2);
    // Dragging here means that the button is held, without ImGui's distance threshold, so a node
    // follows from the first movement.
    c.mouse.leftDragging = ImGui::IsMouseDown(0);
    c.mouse.middleDragging = ImGui::IsMouseDown(2);
    c.mouse.wheel = io.MouseWheel;
    // Must come before drawOrder is cleared, as it searches the order of the last frame.
    c.topNode = nodeUnderMouse();
    c.topNodeDrawn = false;
    e.drawOrder.clear();
    c.frameStartInteraction = e.interaction;
}

// The order matters: links need the hovered node and pin of this frame, a new interaction needs
// the hovered link too, and the update needs the interaction. After that the host context is
// restored and receives the drawing.
void canvasEndEditor()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    c.scope = CanvasScopeNone;
    for (size_t index = 0; index < e.links.records.size(); ++index)
        if (e.links.inUse[index])
            drawLink(int32_t(index));
    if (c.mouse.leftClicked || c.mouse.middleClicked)
        beginCanvasInteraction();
    if (c.miniMapRequested)
        drawMiniMap();
    else
        c.miniMapRect = ImRect(ImVec2(0, 0), ImVec2(0, 0));
    c.miniMapRequested = false;
    c.miniMapHover = nullptr;
    c.miniMapUserData = nullptr;
    updateClickInteraction();

    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::Render();
    // The draw data belongs to the private context and stays valid until its next NewFrame, so it
    // can be read after the switch to the host.
    const ImDrawData* drawData = ImGui::GetDrawData();

    // The child and the group were opened in the host context and have to be closed there.
    ImGui::SetCurrentContext(c.hostUi);
    ImGui::EndChild();
    ImGui::EndGroup();
    ImDrawList* host = ImGui::GetWindowDrawList();
    for (int list = 0; list < drawData->CmdListsCount; ++list)
        canvasAppendZoomedDrawList(host, drawData->CmdLists[list], c.hostOrigin, e.zoom);
    // canvasEndPin appends to these lists in each frame; without the clearing, pins would pile up.
    for (CanvasNode& node : e.nodes.records)
        node.pinIndices.clear();
}

// Colours and style are copied now, though the node is drawn in canvasEndNode, so a colour pushed
// around this call applies to this node alone.
void canvasBeginNode(int32_t id)
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    c.scope = CanvasScopeNode;
    c.currentNode = e.nodes.findOrCreate(id);
    CanvasNode& node = e.nodes.records[size_t(c.currentNode)];
    node.background = c.colors[CanvasColorNodeBackground];
    node.backgroundHovered = c.colors[CanvasColorNodeBackgroundHovered];
    node.backgroundSelected = c.colors[CanvasColorNodeBackgroundSelected];
    node.outline = c.colors[CanvasColorNodeOutline];
    node.titleBar = c.colors[CanvasColorTitleBar];
    node.titleBarHovered = c.colors[CanvasColorTitleBarHovered];
    node.titleBarSelected = c.colors[CanvasColorTitleBarSelected];
    node.cornerRounding = c.style.nodeCornerRounding;
    node.padding = c.style.nodePadding;
    node.titleBarContentRect = ImRect();
    ImGui::SetCursorScreenPos(gridToCanvas(node.origin) + node.padding);
    // The node's size is known only after its content. The content goes to channel 1, and
    // canvasEndNode draws the body into channel 0, which the merge puts beneath.
    c.drawList->ChannelsSplit(2);
    c.drawList->ChannelsSetCurrent(1);
    ImGui::PushID(id);
    // Two groups are opened: canvasEndNodeTitleBar closes the inner and canvasEndNode the outer,
    // so both calls are needed for each node, even without a title.
    ImGui::BeginGroup(); // the node
    ImGui::BeginGroup(); // its title bar
}

void canvasEndNodeTitleBar()
{
    CanvasContext& c = ctx();
    CanvasNode& node = editor().nodes.records[size_t(c.currentNode)];
    ImGui::EndGroup();
    node.titleBarContentRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // Makes the title bar the last item, so ImGui item queries placed after this call refer to it.
    ImGui::ItemAdd(node.titleBarContentRect, ImGui::GetID("title_bar"));
    const ImVec2 origin = gridToCanvas(node.origin);
    // The content starts where the title strip ends, with padding above and below the title:
    // origin 100, padding 8 and a title 14 high give 130.
    ImGui::SetCursorScreenPos(
        ImVec2(origin.x + node.padding.x, origin.y + node.titleBarContentRect.GetHeight() + 2 * node.padding.y));
}

void canvasEndNode()
{
    CanvasContext& c = ctx();
    CanvasNode& node = editor().nodes.records[size_t(c.currentNode)];
    c.scope = CanvasScopeEditor;
    ImGui::EndGroup();
    ImGui::PopID();
    // The outer group is the last item here; padding on all sides turns it into the node's
    // rectangle.
    node.rect = ImRect(ImGui::GetItemRectMin() - node.padding, ImGui::GetItemRectMax() + node.padding);
    c.drawList->ChannelsSetCurrent(0);
    // nodeUnderMouse reads this order in the next frame.
    editor().drawOrder.push_back(c.currentNode);
    drawNode(c.currentNode);
    c.drawList->ChannelsMerge();
    c.currentNode = INT_MAX;
}

// Belongs between canvasBeginNode and canvasEndNode, because the pin takes the current node as its
// parent.
void canvasBeginPin(int32_t id, CanvasPinKind kind, CanvasPinShape shape)
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    c.scope = CanvasScopeAttribute;
    c.currentPin = e.pins.findOrCreate(id);
    c.currentPinId = id;
    CanvasPin& pin = e.pins.records[size_t(c.currentPin)];
    pin.parentNode = c.currentNode;
    pin.kind = kind;
    pin.shape = shape;
    pin.color = c.colors[CanvasColorPin];
    pin.hovered = c.colors[CanvasColorPinHovered];
    ImGui::BeginGroup();
    ImGui::PushID(id);
}

void canvasEndPin()
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    ImGui::PopID();
    ImGui::EndGroup();
    c.scope = CanvasScopeNode;
    CanvasPin& pin = e.pins.records[size_t(c.currentPin)];
    // drawNode places the pin by the vertical middle of this rectangle.
    pin.attributeRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    e.nodes.records[size_t(c.currentNode)].pinIndices.push_back(c.currentPin);
    // A group counts as active while a widget inside it is, so editing the value next to a pin
    // marks that pin.
    if (ImGui::IsItemActive())
        c.activePin = c.currentPinId;
    c.currentPin = c.currentPinId = INT_MAX;
}

// Submit the pins of both ends first. A pin not found is stored as -1, and the link is then
// neither drawn nor selectable.
void canvasLink(CanvasLinkId id, int32_t outputPin, int32_t inputPin)
{
    CanvasContext& c = ctx();
    CanvasEditor& e = editor();
    CanvasLink& link = e.links.records[size_t(e.links.findOrCreate(id))];
    link.startPin = e.pins.find(outputPin);
    link.endPin = e.pins.find(inputPin);
    link.base = c.colors[CanvasColorLink];
    link.hovered = c.colors[CanvasColorLinkHovered];
    link.selected = c.colors[CanvasColorLinkSelected];
}

// The former colour goes on a stack, so nested pushes are undone in reverse order.
void canvasPushColor(CanvasColor index, ImU32 color)
{
    ctx().colorStack.push_back({index, ctx().colors[index]});
    ctx().colors[index] = color;
}

void canvasPopColor(int count)
{
    // Asking for more than was pushed stops at the empty stack.
    for (; count > 0 && !ctx().colorStack.empty(); --count)
    {
        ctx().colors[ctx().colorStack.back().first] = ctx().colorStack.back().second;
        ctx().colorStack.pop_back();
    }
}

// Creates the record if need be, so a node can be selected before it is first drawn.
void canvasSelectNode(int32_t id)
{
    const int32_t index = canvasNodeIndex(id);
    if (!contains(editor().selectedNodes, index))
        editor().selectedNodes.push_back(index);
}

void canvasDeselectNode(int32_t id)
{
    // Uses find, so an unknown id creates nothing; it gives -1, which is not in the list.
    const int32_t index = editor().nodes.find(id);
    std::vector<int32_t>& selected = editor().selectedNodes;
    selected.erase(std::remove(selected.begin(), selected.end(), index), selected.end());
}

void canvasClearSelection()
{
    editor().selectedNodes.clear();
    editor().selectedLinks.clear();
}

// Turns record indices back into the caller's ids, in the order of the selection.
std::vector<int32_t> canvasGetSelectedNodes()
{
    std::vector<int32_t> ids;
    for (int32_t index : editor().selectedNodes)
        ids.push_back(editor().nodes.records[size_t(index)].id);
    return ids;
}

int32_t canvasSelectedNodeCount() { return int32_t(editor().selectedNodes.size()); }

std::vector<CanvasLinkId> canvasGetSelectedLinks()
{
    std::vector<CanvasLinkId> ids;
    for (int32_t index : editor().selectedLinks)
        ids.push_back(editor().links.records[size_t(index)].id);
    return ids;
}

void canvasMoveToNode(int32_t id)
{
    const ImVec2 origin = editor().nodes.records[size_t(canvasNodeIndex(id))].origin;
    // Brings the node's origin to the upper left corner of the canvas: an origin of (300, 120)
    // needs a panning of (-300, -120).
    editor().panning = ImVec2(-origin.x, -origin.y);
}

ImVec2 canvasGetNodePosition(int32_t id) { return editor().nodes.records[size_t(canvasNodeIndex(id))].origin; }
void canvasSetNodePosition(int32_t id, ImVec2 position)
{
    // May be called before the node is first submitted; canvasBeginNode then lays it out here.
    editor().nodes.records[size_t(canvasNodeIndex(id))].origin = position;
}
ImVec2 canvasGetPanning() { return editor().panning; }
void canvasSetPanning(ImVec2 panning) { editor().panning = panning; }
float canvasGetZoom() { return editor().zoom; }
// The panning stays as it is, so the upper left corner keeps its place on screen. The zoom must
// not be 0, as positions and sizes are divided by it.
void canvasSetZoom(float zoom) { editor().zoom = zoom; }
void canvasZoomAbout(float zoom, ImVec2 hostPoint)
{
    CanvasEditor& e = editor();
    const float old = e.zoom;
    const ImVec2 relative = hostPoint - ctx().hostOrigin;
    // Keeps the grid point under hostPoint in place. With 200 pixels from the corner, zoom 1 to 2
    // and a panning of 50, the new panning is 50 + 100 - 200 = -50; the grid position is 200 - 50
    // = 150 before and 100 + 50 = 150 after.
    e.panning = e.panning + relative * (1.0f / zoom) - relative * (1.0f / old);
    e.zoom = zoom;
    // The private context's next mouse delta is measured from the same point at the new scale.
    ImGuiIO& io = ctx().privateUi->IO;
    if (io.MousePos.x != -FLT_MAX)
        io.MousePos = io.MousePos * (old / zoom);
}

// The size is the one measured by the last canvasEndNode, in canvas units and so independent of
// the zoom.
float canvasGetNodeWidth(int32_t id) { return editor().nodes.records[size_t(canvasNodeIndex(id))].rect.GetWidth(); }
ImVec2 canvasGetNodeSize(int32_t id) { return editor().nodes.records[size_t(canvasNodeIndex(id))].rect.GetSize(); }

int32_t canvasNodeIndex(int32_t id) { return editor().nodes.findOrCreate(id); }
int32_t canvasPinIndex(int32_t id) { return editor().pins.findOrCreate(id); }
int32_t canvasLinkIndex(CanvasLinkId id) { return editor().links.findOrCreate(id); }

// The corners are in canvas units. The request holds for one frame, and hover is called from
// canvasEndEditor, so userData must live until then.
void canvasMiniMap(ImVec2 min, ImVec2 max, CanvasMiniMapHoverCallback hover, void* userData)
{
    CanvasContext& c = ctx();
    c.miniMapRect = ImRect(min, max);
    c.miniMapRequested = true;
    c.miniMapHover = hover;
    c.miniMapUserData = userData;
}

// The output is written only when the answer is true.
bool canvasIsLinkStarted(int32_t* startPin)
{
    if (!(ctx().uiFlags & 1))
        return false;
    *startPin = editor().pins.records[size_t(editor().linkCreation.startPin)].id;
    return true;
}

bool canvasIsLinkDropped() { return ctx().uiFlags & 2; }

// The pins come in the order of the drag, so startPin may well be the input; canvasLink expects
// the output first.
bool canvasIsLinkCreated(int32_t* startPin, int32_t* endPin)
{
    if (!(ctx().uiFlags & 4))
        return false;
    const CanvasEditor& e = editor();
    *startPin = e.pins.records[size_t(e.linkCreation.startPin)].id;
    *endPin = e.pins.records[size_t(e.linkCreation.endPin)].id;
    return true;
}

// True only for the frame in which the link was detached. A caller that goes on submitting the
// link will see it drawn again in the next frame.
bool canvasIsLinkDestroyed(CanvasLinkId* id)
{
    if (ctx().deletedLink < 0)
        return false;
    *id = editor().links.records[size_t(ctx().deletedLink)].id;
    return true;
}

bool canvasIsNodeHovered(int32_t* id)
{
    if (ctx().hoveredNode < 0)
        return false;
    *id = editor().nodes.records[size_t(ctx().hoveredNode)].id;
    return true;
}

bool canvasIsEditorHovered() { return ctx().editorHovered; }
CanvasInteraction canvasClickInteraction() { return editor().interaction; }

// Copies a finished draw list to the end of the host's, with each vertex scaled by zoom and then
// moved by origin. Texture coordinates and colours stay as they are.
void canvasAppendZoomedDrawList(ImDrawList* host, const ImDrawList* list, ImVec2 origin, float zoom)
{
    if (list->VtxBuffer.empty() || list->IdxBuffer.empty())
        return;
    // A trailing empty command of the host would sit between ours; drop it.
    if (!host->CmdBuffer.empty() && host->CmdBuffer.back().ElemCount == 0 && !host->CmdBuffer.back().UserCallback)
        host->CmdBuffer.pop_back();
    const int vertexBase = host->VtxBuffer.Size;
    const int indexBase = host->IdxBuffer.Size;
    host->VtxBuffer.resize(vertexBase + list->VtxBuffer.Size);
    for (int i = 0; i < list->VtxBuffer.Size; ++i)
    {
        ImDrawVert vertex = list->VtxBuffer[i];
        vertex.pos = vertex.pos * zoom + origin;
        host->VtxBuffer[vertexBase + i] = vertex;
    }
    host->IdxBuffer.resize(indexBase + list->IdxBuffer.Size);
    // Indices are copied unchanged, since they count from their command's vertex offset. With 1000
    // vertices in the host, a command at offset 0 moves to 1000 and its index 5 reaches vertex
    // 1005.
    std::copy(list->IdxBuffer.begin(), list->IdxBuffer.end(), host->IdxBuffer.Data + indexBase);
    for (const ImDrawCmd& command : list->CmdBuffer)
    {
        if (command.UserCallback || command.ElemCount == 0)
            continue;
        ImDrawCmd copy = command;
        // Clip rectangles hold two corners and are mapped like the vertices: at zoom 2 and origin
        // (100, 50), (0, 0, 400, 300) becomes (100, 50, 900, 650).
        copy.ClipRect = ImVec4(command.ClipRect.x * zoom + origin.x, command.ClipRect.y * zoom + origin.y,
                               command.ClipRect.z * zoom + origin.x, command.ClipRect.w * zoom + origin.y);
        copy.VtxOffset = unsigned(vertexBase) + command.VtxOffset;
        copy.IdxOffset = unsigned(indexBase) + command.IdxOffset;
        host->CmdBuffer.push_back(copy);
    }
    // What the host draws next starts a command of its own at the end of the vertices.
    host->_VtxWritePtr = host->VtxBuffer.Data + host->VtxBuffer.Size;
    host->_IdxWritePtr = host->IdxBuffer.Data + host->IdxBuffer.Size;
    // AddDrawCmd takes its vertex offset from this header. The host's indices restart at 0 from
    // there, which keeps them small however much the canvas has added.
    host->_CmdHeader.VtxOffset = unsigned(host->VtxBuffer.Size);
    host->_VtxCurrentIdx = 0;
    host->AddDrawCmd();
}

CanvasBezier canvasLinkBezier(ImVec2 start, ImVec2 end, CanvasPinKind startKind, float segmentsPerLength)
{
    // After the swap the curve runs from output to input, whichever end the drag began at, so it
    // leaves to the right and arrives from the left.
    if (startKind == CanvasPinInput)
        std::swap(start, end);
    const float d = std::sqrt(lengthSquared(end - start));
    CanvasBezier curve;
    curve.p0 = start;
    // The handles are a quarter of the distance between the ends: 50 for pins 200 apart.
    curve.p1 = start + ImVec2(0.25f * d, 0.0f);
    curve.p2 = end - ImVec2(0.25f * d, 0.0f);
    curve.p3 = end;
    curve.segments = std::max(5, int(d * segmentsPerLength));
    return curve;
}

// Walks the curve as straight pieces, the same number it is drawn with, and keeps the nearest
// point of all of them. The result is as exact as those pieces.
ImVec2 canvasClosestPointOnBezier(const CanvasBezier& curve, ImVec2 point)
{
    ImVec2 best = curve.p0, previous = curve.p0;
    float bestDistance = FLT_MAX;
    for (int32_t i = 1; i <= curve.segments; ++i)
    {
        const ImVec2 next = bezierPoint(curve, float(i) / float(curve.segments));
        const ImVec2 candidate = closestOnSegment(previous, next, point);
        const float distance = lengthSquared(candidate - point);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = candidate;
        }
        previous = next;
    }
    return best;
}

bool canvasRectIntersectsSegment(const ImRect& rect, ImVec2 a, ImVec2 b)
{
    if (rect.Contains(a) || rect.Contains(b))
        return true;
    // Every corner on one side of the line: no crossing.
    const ImVec2 corners[4] = {rect.Min, ImVec2(rect.Max.x, rect.Min.y), rect.Max, ImVec2(rect.Min.x, rect.Max.y)};
    int sides = 0;
    for (const ImVec2& corner : corners)
    {
        const float cross = (b.x - a.x) * (corner.y - a.y) - (b.y - a.y) * (corner.x - a.x);
        // Bit 1 marks a corner on one side of the line and bit 2 one on the other; a corner on the
        // line sets both. Only 3 means that the line meets the box.
        sides |= cross > 0 ? 1 : cross < 0 ? 2 : 3;
    }
    if (sides != 3)
        return false;
    // The line crosses the box; the segment must also overlap it.
    return std::max(a.x, b.x) >= rect.Min.x && std::min(a.x, b.x) <= rect.Max.x && std::max(a.y, b.y) >= rect.Min.y &&
           std::min(a.y, b.y) <= rect.Max.y;
}

// Goes from cheap to costly: the bounds rule out distant links, an end inside the box settles it
// at once, and only then is the curve tested piece by piece.
bool canvasRectIntersectsBezier(const ImRect& rect, const CanvasBezier& curve)
{
    if (!rect.Overlaps(bezierBounds(curve)))
        return false;
    if (rect.Contains(curve.p0) || rect.Contains(curve.p3))
        return true;
    ImVec2 previous = curve.p0;
    for (int32_t i = 1; i <= curve.segments; ++i)
    {
        const ImVec2 next = bezierPoint(curve, float(i) / float(curve.segments));
        if (canvasRectIntersectsSegment(rect, previous, next))
            return true;
        previous = next;
    }
    return false;
}
