#pragma once
#include <cstdint>

struct ImDrawList;
struct ImRect;

namespace ImSequencer
{
// What the timeline widget reads and edits of a timeline. Row indices come from RowCount, range indices
// from RangeCount.
struct SequenceInterface
{
    virtual ~SequenceInterface() = default;

    virtual int32_t FrameMin() const = 0;
    virtual int32_t FrameMax() const = 0;
    virtual int32_t RowCount() const = 0;

    virtual void DragBegin(int32_t row, int32_t range) = 0;
    // The part of a drag step of delta frames the row can take, asked before the step is applied: a row whose
    // drag carries things along stops where they meet the end of the frames.
    virtual int32_t DragAllowed(int32_t row, int32_t range, int32_t delta) = 0;
    // After the widget applied a drag step of delta frames to the range.
    virtual void DragMoved(int32_t row, int32_t range, int32_t delta) = 0;
    virtual void SetRangeStart(int32_t row, int32_t range, int32_t frame) = 0;
    virtual void SetRangeEnd(int32_t row, int32_t range, int32_t frame) = 0;
    virtual void DragEnd() = 0;

    virtual int32_t RowTypeCount() const = 0;
    virtual const char* RowTypeName(int32_t type) const = 0;
    virtual const char* RowLabel(int32_t row) const = 0;
    virtual int32_t RangeCount(int32_t row) const = 0;
    virtual int32_t RowDepth(int32_t row) const = 0;
    virtual uint32_t RowColor(int32_t row) const = 0;
    // Each output may be null.
    virtual void GetRange(int32_t row, int32_t range, int32_t* start, int32_t* end, int32_t* type,
                          uint32_t* colour) = 0;

    // Extra pixel height under the row, drawn by DrawRowDetails.
    virtual int32_t RowHeight(int32_t row) const = 0;
    virtual bool ToggleExpanded(int32_t row) = 0;

    // Once per widget frame, before the rows' extra areas are drawn.
    virtual void HandleInput(ImDrawList* drawList, const ImRect& rect, bool hovered) = 0;
    // For rows with extra height.
    virtual void DrawRowDetails(int32_t row, ImDrawList* drawList, const ImRect& content, const ImRect& legend,
                                const ImRect& contentClip, const ImRect& legendClip, bool hovered) = 0;
    // For rows without extra height.
    virtual void DrawRangeKeyframes(int32_t row, ImDrawList* drawList, const ImRect& content, const ImRect& clip) = 0;
    // Once per widget frame, after every row is drawn.
    virtual void ClearSelection(ImDrawList* drawList, const ImRect& rect, bool hovered) = 0;
};
} // namespace ImSequencer
