// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "sequencer/timeline_widget.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>
#include <limits>
#include <vector>

namespace
{
// Height of the top bar and of each row without its extra area. The bars and row areas below use
// literal offsets such as 18, 20 and 21 that fit this value, so change them together.
constexpr float rowHeight = 20.0f;
constexpr float legendWidth = 300.0f;
// Both bounds are pixels per frame. With a timeline 1200 pixels wide, they allow from 120000
// visible frames down to 24.
constexpr float zoomMin = 0.01f;
constexpr float zoomMax = 50.0f;

struct WidgetState
{
    // Unset until the first drawn call, which takes the caller's zoom. After that the widget keeps
    // the zoom itself.
    bool started = false;
    // The width drawn now. It closes a third of the gap to the target on each call, so a zoom
    // glides instead of jumping.
    float framePixelWidth = 10.0f;
    float framePixelWidthTarget = 10.0f;
    // -1 while no range is dragged. The hover marks, scrubbing and scrolling test it, so that one
    // press starts one gesture.
    int32_t movingRow = -1;
    int32_t movingRange = 0;
    int32_t movingPart = 0; // bit 0: the start moves, bit 1: the end moves
    // Mouse x at the press, then at each step that was applied. A drag therefore adds up small
    // moves, unlike scrolling and panning, which measure from the press.
    float movingOrigin = 0.0f;
    bool scrubbing = false;
    bool scrolling = false;
    float scrollOrigin = 0.0f;
    int32_t scrollStartFrame = 0;
    bool sizingLeft = false;
    bool sizingRight = false;
    bool panning = false;
    ImVec2 panOrigin;
    int32_t panFrame = 0;
};
// Gestures last over many editor frames, so their state outlives the call. There is one copy,
// which every caller of the widget shares.
WidgetState state;

// What the ruler ticks and frame lines of the frame being drawn are placed by.
struct FrameGeometry
{
    ImDrawList* drawList = nullptr;
    ImVec2 canvasPos;
    float canvasRight = 0.0f;
    float contentTop = 0.0f;
    float contentBottom = 0.0f;
    // Leftmost frame in view, the one drawn right after the legend.
    int32_t firstFrame = 0;
    int32_t frameMin = 0;
    int32_t frameMax = 0;
    // Ten times a power of two, so its half and its tenth are whole numbers and never zero. The
    // ruler divides by the half.
    int32_t labelStep = 10;
};
// Filled by SequencerTimeline in each full-form frame before the first tick. drawFrameRuler and
// drawFrameLine depend on it, as the draw list is null until then.
FrameGeometry geometry;

// The extra area of an expanded row, or the bar line of a row without one, kept until the rows are drawn.
struct RowAreas
{
    int32_t row;
    ImRect content;
    ImRect legend;
    ImRect contentClip;
    ImRect legendClip;
};
// Collected while the bars are drawn and handed to the sequence after its input step, so that the
// details and key marks come on top of the bars.
std::vector<RowAreas> detailRows;
std::vector<RowAreas> tickRows;
// Measured once at the start of a call and indexed by row. A row expanded during the call gets its
// new height in the next one.
std::vector<int32_t> extraHeights;

float tickX(int32_t frame)
{
    // Both products are cut to whole pixels before they are subtracted. With 10 pixels a frame and
    // first frame 20, frame 25 lies at 250 - 200 + 300 = 350 pixels from the canvas edge.
    const float width = state.framePixelWidth;
    // Whole pixels wider than 32 bits: a file's frame count may reach the last frame a number holds.
    return geometry.canvasPos.x + float(int64_t(float(frame) * width)) -
           float(int64_t(float(geometry.firstFrame) * width)) + legendWidth;
}

bool tickVisible(float x) { return x >= geometry.canvasPos.x + legendWidth && x <= geometry.canvasRight; }

// Every tick-step frame from the first one that can be visible up to the canvas edge or the last frame.
template <typename Draw> void forVisibleTicks(int32_t tickStep, Draw draw)
{
    // Starts about one step early so that no tick at the left edge is missed. From frame 0 with
    // step 4 and first frame 1000, 249 steps are skipped and the loop begins at 996; tickVisible
    // drops what lies under the legend.
    const int32_t skipped = std::max((geometry.firstFrame - geometry.frameMin) / tickStep - 1, 0);
    // The counter is 64 bits wide because the step after the last frame may pass what 32 bits
    // hold.
    for (int64_t frame = int64_t(geometry.frameMin) + int64_t(skipped) * tickStep; frame <= geometry.frameMax;
         frame += tickStep)
    {
        if (tickX(int32_t(frame)) > geometry.canvasRight)
            break;
        draw(int32_t(frame));
    }
}

void drawCollapsed(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 canvasSize, int32_t frames, int32_t rowCount)
{
    // Reserves the row in the layout. The width is kept at 1 or more because ImGui asserts on a
    // button of zero size.
    ImGui::InvisibleButton("canvas", ImVec2(std::max(canvasSize.x, 1.0f), rowHeight));
    drawList->AddRectFilled(canvasPos, ImVec2(canvasPos.x + canvasSize.x, canvasPos.y + rowHeight), 0xFF3D3837);
    drawList->AddText(ImVec2(canvasPos.x + 26, canvasPos.y + 2), 0xFFFFFFFF, timelineSummary(frames, rowCount).c_str());
}

void drawCornerToggle(ImDrawList* drawList, ImVec2 canvasPos, bool* expanded)
{
    // Tested against the mouse directly instead of as an ImGui item. The bar drawn below is a
    // minus sign, and the collapsed form adds an upright to make it a plus.
    const ImRect box(canvasPos + ImVec2(2, 2), canvasPos + ImVec2(18, 18));
    const bool over = box.Contains(ImGui::GetIO().MousePos);
    const ImU32 colour = over ? 0xFFAAAAAA : 0x50000000;
    drawList->AddRect(box.Min, box.Max, colour, 4.0f, 0, 1.0f);
    const ImVec2 centre = box.GetCenter();
    drawList->AddRectFilled(ImVec2(box.Min.x + 3, centre.y - 1), ImVec2(box.Max.x - 3, centre.y + 1), colour);
    if (!*expanded)
        drawList->AddRectFilled(ImVec2(centre.x - 1, box.Min.y + 3), ImVec2(centre.x + 1, box.Max.y - 3), colour);
    if (over && ImGui::IsMouseReleased(0))
        *expanded = !*expanded;
}

// The range drag under way: moves the range of the selected row; a release that did not move it selects it.
bool applyRangeDrag(ImSequencer::SequenceInterface* sequence, int32_t* selectedRow, int32_t* selectedRange)
{
    WidgetState& s = state;
    const float mouseX = ImGui::GetIO().MousePos.x;
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    // Whole frames, cut toward zero: at 10 pixels a frame, 9 pixels move nothing and 25 move two
    // frames.
    const int32_t delta = int32_t((mouseX - s.movingOrigin) / s.framePixelWidth);
    // Only a range of the row already selected moves. Dragging one in another row changes nothing,
    // so a first click selects the row and a second press drags.
    if (s.movingRow == *selectedRow && delta != 0)
    {
        int32_t start = 0, end = 0;
        sequence->GetRange(s.movingRow, s.movingRange, &start, &end, nullptr, nullptr);
        // A reversed range is dragged as it is drawn, so the drag puts it in order; the arithmetic is wide
        // enough for any range a file holds.
        int64_t from = std::min(start, end), to = std::max(start, end);
        *selectedRow = s.movingRow;
        *selectedRange = s.movingRange;
        // Bit values come from the region pressed: 1 is the start handle, 2 the end handle, 3 the
        // bar between them, which moves both ends and keeps the length.
        const bool movesStart = s.movingPart & 1, movesEnd = s.movingPart & 2;
        // What the range carries along may stop it first.
        const int32_t allowed = sequence->DragAllowed(s.movingRow, s.movingRange, delta);
        // Becomes the shift that really took place, which DragMoved is told once the limits below
        // have shortened it.
        int64_t shift = allowed;
        if (movesStart)
            from += allowed;
        if (movesEnd)
            to += allowed;
        // Example: 5..20 dragged by -8 gives -3..12. The overshoot of 3 is given back to the end
        // and to the shift, which leaves 0..15 and a shift of -5.
        if (from < 0)
        {
            // The range stops at frame 0.
            shift -= from;
            if (movesEnd)
                to -= from;
            from = 0;
        }
        constexpr int64_t last = std::numeric_limits<int32_t>::max();
        if (to > last)
        {
            // And at the last frame a number holds.
            shift -= to - last;
            if (movesStart)
                from -= to - last;
            to = last;
        }
        // A handle pulled past the other end stops on it: the start of 10..25 dragged by 30 gives
        // 25..25. When both ends move they keep their order and this changes nothing.
        if (movesStart)
            from = std::min(from, to);
        if (movesEnd)
            to = std::max(to, from);
        // Both ends are written even when one handle moved, because a reversed range has just had
        // its ends swapped.
        sequence->SetRangeStart(s.movingRow, s.movingRange, int32_t(from));
        sequence->SetRangeEnd(s.movingRow, s.movingRange, int32_t(to));
        sequence->DragMoved(s.movingRow, s.movingRange, int32_t(shift));
        // Taken even when the range was stopped short, so moving the mouse back acts at once
        // instead of first making up the blocked distance.
        s.movingOrigin = mouseX;
    }
    if (ImGui::IsMouseDown(0))
        return false;
    // Delta counts from the last applied step, not from the press.
    const bool clicked = delta == 0;
    if (clicked)
    {
        *selectedRow = s.movingRow;
        *selectedRange = s.movingRange;
    }
    // Frees the mouse for other gestures. DragEnd closes what DragBegin opened when drawRangeBars
    // caught the press.
    s.movingRow = -1;
    sequence->DragEnd();
    return clicked;
}

// One full-form frame of the rows, as the row-drawing steps see it.
struct RowsFrame
{
    ImSequencer::SequenceInterface* sequence;
    ImDrawList* drawList;
    ImVec2 canvasPos;
    ImVec2 canvasSize;
    ImRect childRect;
    ImVec2 contentMin;
    ImVec2 contentMax;
    // Taken before the scroll bar and the wheel have their turn. What they change reaches the rows
    // in the next call, through the caller's *firstFrame.
    int32_t first;
    float fpw;
    bool contentHovered;

    float canvasRight() const { return canvasPos.x + canvasSize.x; }
    int32_t rowCount() const { return sequence->RowCount(); }
    // Row tops follow the extra heights of the rows above.
    template <typename Draw> void forEachRow(Draw draw) const
    {
        // The content item's top moves with the child's scrolling, so the rows scroll with it.
        // With extra heights 0, 40 and 0 the rows start 0, 20 and 80 pixels below it.
        float rowTop = contentMin.y;
        for (int32_t row = 0; row < rowCount(); ++row)
        {
            const float extra = float(extraHeights[size_t(row)]);
            draw(row, rowTop, extra);
            rowTop += rowHeight + extra;
        }
    }
};

void drawRowLabels(const RowsFrame& f)
{
    f.forEachRow(
        [&](int32_t row, float rowTop, float)
        {
            // Brings a component row's ranges up to date.
            if (f.sequence->RangeCount(row) > 0)
                f.sequence->GetRange(row, 0, nullptr, nullptr, nullptr, nullptr);
            const ImU32 colour = f.sequence->RowColor(row);
            // A colour with zero alpha means the row shows no label. Each level of depth indents
            // the text by 8 pixels.
            if (colour & IM_COL32_A_MASK)
                f.drawList->AddText(ImVec2(f.contentMin.x + 3 + 8.0f * float(f.sequence->RowDepth(row)), rowTop + 2),
                                    colour, f.sequence->RowLabel(row));
        });
}

void drawRowBackgrounds(const RowsFrame& f)
{
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    f.forEachRow(
        [&](int32_t row, float rowTop, float extra)
        {
            // The labels are already drawn, so the plain background starts right of the legend to
            // leave them uncovered. The hovered row's colour is half transparent and may run
            // across the legend.
            ImVec2 from(f.contentMin.x + legendWidth, rowTop + 1);
            ImU32 colour = (row & 1) ? 0xFF3A3636 : 0xFF413D3D;
            if (state.movingRow < 0 && f.contentHovered && mouse.x > f.contentMin.x &&
                mouse.x < f.contentMin.x + f.canvasSize.x && mouse.y >= rowTop + 1 &&
                mouse.y < rowTop + rowHeight + 1 + extra)
            {
                from.x = f.contentMin.x;
                colour = (row & 1) ? 0x7F5A463E : 0x7F614D45;
            }
            f.drawList->AddRectFilled(from, ImVec2(f.canvasRight(), rowTop + rowHeight + extra), colour);
        });
}

// The extra area of an expanded row, or the bar line of a row without one, for the sequence to draw into.
void collectRowAreas(const RowsFrame& f, int32_t row, float rowTop, float extra)
{
    const float left = f.canvasPos.x, right = f.canvasRight();
    // The content area runs from the middle of the first frame's column to one column past the
    // middle of the last, which makes its width the frame count times the frame width. For frames
    // 0..99 at 10 pixels it starts 305 pixels from the left and is 1000 wide.
    const float xa = left + legendWidth + (float(f.sequence->FrameMin() - f.first) + 0.5f) * f.fpw;
    const float xb = left + legendWidth + (float(f.sequence->FrameMax() - f.first) + 1.5f) * f.fpw;
    if (extra > 0)
        detailRows.push_back({row, ImRect(xa, rowTop + 21, xb, rowTop + 21 + extra),
                              ImRect(left, rowTop + 21, left + legendWidth, rowTop + 1 + extra),
                              ImRect(left + legendWidth, rowTop + 21, right, rowTop + 21 + extra),
                              ImRect(left, rowTop + 21, left + legendWidth, rowTop + 21 + extra)});
    else
    {
        // The one rectangle fills all three remaining fields, as DrawRangeKeyframes is given just
        // the content area and its clip.
        const ImRect clip(left + legendWidth, rowTop, right, rowTop + 20);
        tickRows.push_back({row, ImRect(xa, rowTop, xb, rowTop + 20), clip, clip, clip});
    }
}

// The range bars with their hover marks; a click on a bar or one of its handles starts a range drag.
void drawRangeBars(const RowsFrame& f, int32_t selectedRow, int32_t selectedRange)
{
    WidgetState& s = state;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    ImDrawList* drawList = f.drawList;
    // The lists still hold the rows of the previous call, whose positions and indices may no
    // longer fit.
    detailRows.clear();
    tickRows.clear();
    f.forEachRow(
        [&](int32_t r, float rowTop, float extra)
        {
            if (r == selectedRow)
                drawList->AddRectFilled(ImVec2(f.contentMin.x, rowTop),
                                        ImVec2(f.contentMin.x + f.canvasSize.x, rowTop + 20), 0x801080FF, 1.0f);
            for (int32_t k = 0; k < f.sequence->RangeCount(r); ++k)
            {
                int32_t start = 0, end = 0;
                ImU32 colour = 0;
                f.sequence->GetRange(r, k, &start, &end, nullptr, &colour);
                // A range that ends before it starts (as a file may hold it) is drawn from its earlier frame to
                // its later one, outlined red, so that it can be seen, selected and mended.
                const bool reversed = end < start;
                // The end frame belongs to the range, so the bar reaches the right side of its
                // column: 10..19 at 10 pixels a frame covers 100 to 200, and a range of one frame
                // is still one column wide. The difference is taken in 64 bits, since a file's
                // range may lie far from the first visible frame.
                const float x0 = f.contentMin.x + legendWidth + float(int64_t(std::min(start, end)) - f.first) * f.fpw;
                const float x1 =
                    f.contentMin.x + legendWidth + float(int64_t(std::max(start, end)) - f.first) * f.fpw + f.fpw;
                const ImRect bar(x0, rowTop + 2, x1, rowTop + 18);
                // The sequence's alpha is replaced: about half for a bar, full for the selected
                // range. A selected row also gets more green.
                ImU32 barColour = (colour & 0xFFFFFF) | 0x88000000;
                if (r == selectedRow && k == selectedRange)
                    barColour |= 0xFF000000;
                if (r == selectedRow)
                    barColour |= 0xCC00;
                if (x0 <= f.contentMin.x + f.canvasSize.x && x1 >= f.contentMin.x + legendWidth)
                {
                    drawList->AddRectFilled(bar.Min, ImVec2(x1, rowTop + 19 + extra), (colour & 0xFFFFFF) | 0x40000000);
                    drawList->AddRectFilled(bar.Min, bar.Max, barColour);
                    drawList->AddRect(bar.Min, bar.Max, reversed ? 0xFF0000FF : 0xBB000000, 0.0f, 0, 2.0f);
                    if (x1 - x0 > 150)
                    {
                        char text[64];
                        snprintf(text, sizeof(text), reversed ? "%d - %d reversed" : "%d - %d", start, end);
                        drawList->AddText(ImVec2((x0 + x1) * 0.5f, bar.Min.y), 0xBB000000, text);
                    }
                }
                if (ImGui::IsMouseDoubleClicked(0) && bar.Contains(mouse))
                    f.sequence->ToggleExpanded(r);

                // Handles are 10 pixels wide, or half a column from 20 pixels a frame up. A
                // one-frame range is then all handle, with no middle to drag; at lower zooms its
                // two handles overlap and the start wins.
                const float handle = f.fpw >= 20 ? f.fpw * 0.5f : 10.0f;
                // The order matters twice: the press takes the first region that holds the mouse,
                // so the handles must precede the whole bar, and index + 1 becomes movingPart.
                const ImRect regions[3] = {ImRect(x0, bar.Min.y, x0 + handle, bar.Max.y),
                                           ImRect(x1 - handle, bar.Min.y, x1, bar.Max.y), bar};
                if (s.movingRow < 0 && f.contentHovered)
                {
                    if (bar.Contains(mouse))
                        drawList->AddRectFilled(bar.Min, bar.Max, selectedRow < 0 ? barColour + 0x202020 : barColour,
                                                2.0f);
                    for (int32_t j = 0; j < 2; ++j)
                        if (regions[j].Contains(mouse))
                            drawList->AddRectFilled(regions[j].Min, regions[j].Max, 0xFFFFFFFF, 2.0f);
                    // Setting movingRow also closes this branch for the ranges that follow, so
                    // where two overlap the earlier one takes the press. The childRect test keeps
                    // out rows scrolled out of sight.
                    if (ImGui::IsMouseClicked(0) && f.childRect.Contains(mouse) && !s.scrolling && !s.scrubbing)
                        for (int32_t j = 0; j < 3; ++j)
                            if (regions[j].Contains(mouse))
                            {
                                s.movingRow = r;
                                s.movingRange = k;
                                s.movingOrigin = mouse.x;
                                s.movingPart = j + 1;
                                f.sequence->DragBegin(r, k);
                                break;
                            }
                }
                // Done at the first range, so once per row. A row without ranges gets neither
                // details nor key marks.
                if (k == 0)
                    collectRowAreas(f, r, rowTop, extra);
            }
        });
}

void drawCursor(const RowsFrame& f, const int32_t* currentFrame)
{
    if (!currentFrame || *currentFrame < f.first || *currentFrame > f.sequence->FrameMax())
        return;
    // The middle of the frame's column, less half the thickness of the 2-pixel line.
    const float x = f.contentMin.x + legendWidth + float(*currentFrame - f.first) * f.fpw + f.fpw * 0.5f - 1;
    f.drawList->AddLine(ImVec2(x, f.canvasPos.y), ImVec2(x, f.contentMax.y), 0xA02A2AFF, 2.0f);
    char text[16];
    snprintf(text, sizeof(text), "%d", *currentFrame);
    f.drawList->AddText(ImVec2(x + 10, f.canvasPos.y + 2), 0xFF2A2AFF, text);
}

struct ScrollBarInput
{
    ImVec2 canvasPos;
    ImVec2 canvasSize;
    int32_t frameMin;
    int32_t frameMax;
    int32_t visibleFrames;
    float handleWidth;
    // Without the caller's storage a scroll would be forgotten after the call, so the handle then
    // starts no scrolling.
    bool hasFirstFrame;
};

// The scroll bar below the rows: its handle scrolls, the grips at its ends zoom.
void drawScrollBar(const ScrollBarInput& in, int32_t& first)
{
    WidgetState& s = state;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const float timelineWidth = in.canvasSize.x - legendWidth;
    // When everything fits in view this is frameMin, which keeps the bounds of the clamps below in
    // order.
    const int32_t firstMax = std::max(in.frameMax - in.visibleFrames, in.frameMin);

    ImGui::InvisibleButton("scrollBar", ImVec2(std::max(in.canvasSize.x, 1.0f), 14));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 barMin = ImGui::GetItemRectMin(), barMax = ImGui::GetItemRectMax();
    const ImRect background(barMin.x + legendWidth, barMin.y - 2, barMin.x + in.canvasSize.x, barMax.y - 1);
    drawList->AddRectFilled(background.Min, background.Max, 0xFF222222);
    drawList->AddRectFilled(background.Min, background.Max, 0xFF101010, 8.0f);

    // The handle's place mirrors the view's place in the whole range: first frame 250 of 0..1000
    // on an 800-pixel bar puts it at 200. An empty range would divide by zero.
    const float handleStart = in.frameMax > in.frameMin
                                  ? float(first - in.frameMin) / float(in.frameMax - in.frameMin) * timelineWidth
                                  : 0.0f;
    const ImRect handle(barMin.x + legendWidth + handleStart, barMin.y,
                        barMin.x + legendWidth + handleStart + in.handleWidth, barMax.y - 2);
    const bool inBar = hovered && background.Contains(mouse);
    drawList->AddRectFilled(handle.Min, handle.Max, inBar || s.scrolling ? 0xFF606060 : 0xFF505050, 6.0f);
    const ImRect leftGrip(handle.Min, ImVec2(handle.Min.x + 14, handle.Max.y));
    const ImRect rightGrip(ImVec2(handle.Max.x - 14, handle.Min.y), handle.Max);
    const bool onLeft = hovered && leftGrip.Contains(mouse), onRight = hovered && rightGrip.Contains(mouse);
    drawList->AddRectFilled(leftGrip.Min, leftGrip.Max, onLeft || s.sizingLeft ? 0xFFAAAAAA : 0xFF666666, 6.0f);
    drawList->AddRectFilled(rightGrip.Min, rightGrip.Max, onRight || s.sizingRight ? 0xFFAAAAAA : 0xFF666666, 6.0f);

    float& width = s.framePixelWidth;
    float& target = s.framePixelWidthTarget;
    // A gesture keeps the mouse until its button is released, whatever the mouse passes over, and
    // a new press is looked at only when none is running.
    if (s.sizingRight)
    {
        if (!io.MouseDown[0])
            s.sizingRight = false;
        else if (in.handleWidth > 0.0f)
        {
            // A wider handle means more frames in view, so the frame width shrinks: a handle of
            // 100 pixels pulled out by 10 gives a ratio of 1.1 and turns 11 pixels a frame into
            // 10. Counting the handle as at least 44 pixels keeps the ratio above zero. The drawn
            // width and the target change together, so the zoom follows the grip.
            const float ratio = std::max(in.handleWidth + io.MouseDelta.x, 44.0f) / in.handleWidth;
            width /= ratio;
            target /= ratio;
            // Stops the view at the last frame: with 800 pixels, first frame 200 and last frame
            // 1000, the width becomes 1.
            if (in.frameMax > first && int32_t(timelineWidth / width) + first > in.frameMax)
                width = target = timelineWidth / float(in.frameMax - first);
        }
    }
    else if (s.sizingLeft)
    {
        if (!io.MouseDown[0])
            s.sizingLeft = false;
        else if (fabsf(io.MouseDelta.x) > FLT_EPSILON && in.handleWidth > 0.0f)
        {
            // Pulling this grip to the left widens the handle, hence the minus sign. An 80-pixel
            // handle pulled by 20 gives 1.25, and with 100 frames visible the first frame goes
            // back by 20, which holds the right side roughly in place.
            const float ratio = std::max(in.handleWidth - io.MouseDelta.x, 44.0f) / in.handleWidth;
            const float previousTarget = target;
            width /= ratio;
            target /= ratio;
            const int32_t moved =
                std::clamp(first + int32_t(float(in.visibleFrames) / ratio) - in.visibleFrames, in.frameMin, firstMax);
            // If the first frame cannot move, because it is at a limit or the step is under one
            // frame, the zoom is taken back too. Otherwise the view would grow or shrink on its
            // right side.
            if (moved == first)
                width = target = previousTarget;
            else
                first = moved;
        }
    }
    else if (s.scrolling)
    {
        // Measured from the press, so rounding does not add up. An 80-pixel handle standing for
        // 100 frames has 0.8 pixels a frame, and 8 pixels of mouse travel scroll by 10 frames.
        if (!io.MouseDown[0])
            s.scrolling = false;
        else if (in.visibleFrames > 0 && in.handleWidth > 0.0f)
            first = std::clamp(s.scrollStartFrame +
                                   int32_t((mouse.x - s.scrollOrigin) / (in.handleWidth / float(in.visibleFrames))),
                               in.frameMin, firstMax);
    }
    else if (hovered && ImGui::IsMouseClicked(0))
    {
        // The grips lie within the handle, so they are asked first.
        if (onRight)
            s.sizingRight = true;
        else if (onLeft)
            s.sizingLeft = true;
        else if (handle.Contains(mouse) && in.hasFirstFrame && !s.scrubbing && s.movingRow < 0)
        {
            s.scrolling = true;
            s.scrollOrigin = mouse.x;
            s.scrollStartFrame = first;
        }
    }
}
} // namespace

void drawFrameRuler(int32_t frame, int32_t height)
{
    const FrameGeometry& g = geometry;
    const float x = tickX(frame);
    // Both ends of the timeline count as major, so they get a full line and a label even when they
    // are no multiple of the label step.
    const bool major = frame % g.labelStep == 0 || frame == g.frameMin || frame == g.frameMax;
    const bool half = frame % (g.labelStep / 2) == 0;
    const float top = g.canvasPos.y;
    if (tickVisible(x))
    {
        const float from = major ? 4.0f : half ? 10.0f : 14.0f;
        const float to = major ? float(height - 1) : rowHeight - 1;
        g.drawList->AddLine(ImVec2(x, top + from), ImVec2(x, top + to), 0xFF606060, 1.0f);
        g.drawList->AddLine(ImVec2(x, top + float(height - 1)), ImVec2(x, top + rowHeight), 0x30606060, 1.0f);
    }
    if (major && x > g.canvasPos.x + legendWidth)
        g.drawList->AddText(ImVec2(x + 3, top), 0xFFBBBBBB, timelineFrameLabel(frame).c_str());
}

void drawFrameLine(int32_t frame)
{
    const float x = tickX(frame);
    if (tickVisible(x))
        geometry.drawList->AddLine(ImVec2(x, geometry.contentTop), ImVec2(x, geometry.contentBottom), 0x30606060, 1.0f);
}

int32_t timelineLabelStep(float framePixelWidth)
{
    // Doubles until two labels are at least 150 pixels apart. At 10 pixels a frame, 10 gives 100
    // and 20 gives 200, so the step is 20; at 0.01 it is 20480.
    int32_t step = 10;
    // The bound only matters for a zero or negative width, which never reaches the ruler.
    while (float(step) * framePixelWidth < 150.0f && step < (1 << 28))
        step *= 2;
    return step;
}

std::string timelineFrameLabel(int32_t frame)
{
    char label[48];
    // Minutes and seconds are reckoned at a fixed 100 frames a second: frame 12345 reads "12345
    // [2:03]".
    snprintf(label, sizeof(label), "%d [%d:%02d]", frame, frame / 6000, (frame / 100) % 60);
    return label;
}

std::string timelineSummary(int32_t frames, int32_t rows)
{
    char text[64];
    snprintf(text, sizeof(text), "%d Frames / %d entries", frames, rows);
    return text;
}

// The next drawn call takes its zoom from the caller again. A range drag under way is dropped
// without a DragEnd.
void timelineWidgetReset() { state = WidgetState(); }

bool SequencerTimeline(ImSequencer::SequenceInterface* sequence, int32_t* currentFrame, bool* expanded,
                       int32_t* selectedRow, int32_t* selectedRange, int32_t* firstFrame, float* zoom)
{
    // With no rows nothing is drawn and the caller's values stay untouched.
    const int32_t rowCount = sequence->RowCount();
    if (rowCount == 0)
        return false;
    WidgetState& s = state;
    if (!s.started)
    {
        s.started = true;
        if (zoom)
            s.framePixelWidth = s.framePixelWidthTarget = std::clamp(*zoom, zoomMin, zoomMax);
    }
    int32_t noSelection[2] = {-1, -1};
    if (!selectedRow || !selectedRange)
    {
        selectedRow = &noSelection[0];
        selectedRange = &noSelection[1];
    }
    int32_t first = firstFrame ? *firstFrame : 0;
    bool result = false;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;

    ImGui::BeginGroup();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 canvasPos = ImGui::GetCursorScreenPos();
    const ImVec2 canvasSize = ImGui::GetContentRegionAvail();
    const float canvasRight = canvasPos.x + canvasSize.x;
    const float timelineWidth = canvasSize.x - legendWidth;
    const int32_t frameMin = sequence->FrameMin(), frameMax = sequence->FrameMax();
    // A loaded end of -1 leaves no frames: treated as an empty range.
    const bool emptyRange = frameMax <= frameMin;

    extraHeights.resize(size_t(rowCount));
    float contentHeight = rowHeight * float(rowCount);
    for (int32_t i = 0; i < rowCount; ++i)
    {
        extraHeights[size_t(i)] = sequence->RowHeight(i);
        contentHeight += float(extraHeights[size_t(i)]);
    }
    // Uses the width from the previous call, before this call's easing. A window narrower than the
    // legend would give a negative count, hence the floor of 0.
    const int32_t visibleFrames = std::max(int32_t(timelineWidth / s.framePixelWidth), 0);
    const float handleWidth =
        std::min(float(visibleFrames) / float(std::max(frameMax - frameMin, 1)), 1.0f) * timelineWidth;
    const int32_t firstMax = std::max(frameMax - visibleFrames, frameMin);

    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && io.KeyAlt && io.MouseDown[2])
    {
        if (!s.panning)
        {
            s.panning = true;
            s.panOrigin = mouse;
            s.panFrame = first;
        }
        // Dragging to the right brings earlier frames into view: 50 pixels at 10 pixels a frame go
        // back by 5.
        first = std::clamp(s.panFrame - int32_t((mouse.x - s.panOrigin.x) / s.framePixelWidth), frameMin, firstMax);
    }
    // Letting go of Alt merely suspends the pan. Its origin holds until the middle button is up.
    if (s.panning && !io.MouseDown[2])
        s.panning = false;

    // The target is limited first, so the easing never heads for a width out of bounds. From 10
    // towards 20 the drawn width goes to 13.3, then about 15.5.
    s.framePixelWidthTarget = std::clamp(s.framePixelWidthTarget, zoomMin, zoomMax);
    s.framePixelWidth =
        std::clamp(s.framePixelWidth + (s.framePixelWidthTarget - s.framePixelWidth) * 0.33f, zoomMin, zoomMax);
    // The caller gets the target, not the eased width, so its value stays still while the zoom
    // glides. A value it changes itself after the first call is overwritten here.
    if (zoom)
        *zoom = s.framePixelWidthTarget;
    const float fpw = s.framePixelWidth;

    const bool fullForm = !expanded || *expanded;
    bool contentHovered = false;
    if (!fullForm)
        drawCollapsed(drawList, canvasPos, canvasSize, frameMax - frameMin, rowCount);
    else
    {
        ImGui::InvisibleButton("topBar", ImVec2(std::max(canvasSize.x, 1.0f), rowHeight));
        const bool topBarHovered = ImGui::IsItemHovered();
        drawList->AddRectFilled(canvasPos, canvasPos + canvasSize, 0xFF242424);
        drawList->AddRectFilled(canvasPos, ImVec2(canvasRight, canvasPos.y + rowHeight), 0xFF3D3837);

        const ImVec2 childPos = ImGui::GetCursorScreenPos();
        const ImVec2 childSize(canvasSize.x, std::max(canvasSize.y - 42.0f, 1.0f));
        const ImRect childRect(childPos, childPos + childSize);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
        // With Ctrl held the wheel zooms the timeline, so the rows must not scroll as well.
        ImGui::BeginChildFrame(ImGui::GetID("rows"), childSize, io.KeyCtrl ? ImGuiWindowFlags_NoScrollWithMouse : 0);
        // One item as tall as all the rows gives the child its scroll range, and its rectangle
        // tells where the scrolled rows lie.
        ImGui::InvisibleButton("contentBar", ImVec2(std::max(canvasSize.x, 1.0f), std::max(contentHeight, 1.0f)));
        const ImVec2 contentMin = ImGui::GetItemRectMin(), contentMax = ImGui::GetItemRectMax();
        contentHovered = ImGui::IsItemHovered();

        const ImRect ruler(canvasPos.x + legendWidth, canvasPos.y, canvasRight, canvasPos.y + rowHeight);
        // Testing currentFrame here is what allows the scrubbing below to write through it.
        if (!s.scrubbing && topBarHovered && ImGui::IsMouseClicked(0) && ruler.Contains(mouse) && !s.scrolling &&
            s.movingRow < 0 && currentFrame && *currentFrame >= 0)
            s.scrubbing = true;
        if (s.scrubbing)
        {
            // The clamp needs its bounds in order, which a last frame below the first would break.
            // An empty timeline leaves the current frame alone.
            if (!emptyRange)
                *currentFrame = std::clamp(int32_t((mouse.x - ruler.Min.x) / fpw) + first, frameMin, frameMax);
            if (!io.MouseDown[0])
                s.scrubbing = false;
        }

        const int32_t labelStep = timelineLabelStep(fpw);
        const int32_t tickStep = labelStep / 10;
        geometry = {drawList, canvasPos, canvasRight, contentMin.y, contentMax.y, first, frameMin, frameMax, labelStep};
        forVisibleTicks(tickStep, [](int32_t frame) { drawFrameRuler(frame, int32_t(rowHeight)); });
        // The two ends are drawn separately, since the last frame need not fall on a tick step.
        drawFrameRuler(frameMin, int32_t(rowHeight));
        drawFrameRuler(frameMax, int32_t(rowHeight));

        const RowsFrame rows{sequence,   drawList,   canvasPos, canvasSize, childRect,
                             contentMin, contentMax, first,     fpw,        contentHovered};
        // This is the outer window's draw list, fetched before the child began, so the child's own
        // clipping does not apply and the rows are clipped by hand.
        drawList->PushClipRect(childRect.Min, childRect.Max, true);
        drawRowLabels(rows);
        drawRowBackgrounds(rows);
        drawList->PushClipRect(ImVec2(canvasPos.x + legendWidth, childRect.Min.y), ImVec2(canvasRight, childRect.Max.y),
                               true);
        forVisibleTicks(tickStep, drawFrameLine);
        drawFrameLine(frameMin);
        drawFrameLine(frameMax);
        drawRangeBars(rows, *selectedRow, *selectedRange);
        // Runs after the bars are drawn, so a press is handled in its own frame and a moved range
        // shows in the next.
        if (s.movingRow >= 0)
            result = applyRangeDrag(sequence, selectedRow, selectedRange);
        drawCursor(rows, currentFrame);
        // Ends the clip that hid the legend. The one around the rows stays, because the row
        // details also draw into the legend.
        drawList->PopClipRect();

        const ImRect inputRect(canvasPos.x + legendWidth, childRect.Min.y, canvasRight, childRect.Max.y);
        // The sequence sees its input before the details and key marks are drawn, and
        // ClearSelection comes after both.
        sequence->HandleInput(drawList, inputRect, contentHovered);
        for (const RowAreas& areas : detailRows)
            sequence->DrawRowDetails(areas.row, drawList, areas.content, areas.legend, areas.contentClip,
                                     areas.legendClip, contentHovered);
        for (const RowAreas& areas : tickRows)
            sequence->DrawRangeKeyframes(areas.row, drawList, areas.content, areas.contentClip);
        sequence->ClearSelection(drawList, inputRect, contentHovered);
        drawList->PopClipRect();
        ImGui::EndChildFrame();
        ImGui::PopStyleColor();

        drawScrollBar({canvasPos, canvasSize, frameMin, frameMax, visibleFrames, handleWidth, firstFrame != nullptr},
                      first);
    }
    // Makes the whole widget the last ImGui item. The corner toggle only draws, so the caller can
    // still ask for the widget's rectangle after the call.
    ImGui::EndGroup();

    if (fullForm && contentHovered && io.KeyCtrl && io.MouseWheel != 0.0f && timelineWidth > 0.0f)
    {
        // The frame under the mouse, which the zoom keeps in place. With first frame 100, 80
        // frames visible and the mouse at mid-timeline it is 140; zooming in takes the distance of
        // -40 times 0.9, so the first frame becomes 104.
        const int32_t over =
            first + int32_t(float(visibleFrames) * (mouse.x - (canvasPos.x + legendWidth)) / timelineWidth);
        const bool out = io.MouseWheel < 0.0f;
        first = int32_t(float(first - over) * (out ? 1.1f : 0.9f)) + over;
        s.framePixelWidth *= out ? 0.9f : 1.1f;
        s.framePixelWidthTarget *= out ? 0.9f : 1.1f;
        first = std::max(first, 0);
        const int32_t w = int32_t(timelineWidth);
        // When the view reaches the last frame, the width is set so that the frames from the first
        // visible one to the last fill the timeline exactly.
        if (frameMax > first && int32_t(float(w) / s.framePixelWidth) + first >= frameMax)
            s.framePixelWidth = s.framePixelWidthTarget = float(w) / float(frameMax - first);
    }
    if (expanded)
        drawCornerToggle(drawList, canvasPos, expanded);
    if (firstFrame)
        *firstFrame = first;
    return result;
}
