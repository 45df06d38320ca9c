#pragma once
#include "graph/cvar.h"

#include <cstdint>
#include <imgui.h>

namespace ImCurveEdit
{
// What the curve widget asks of the curves it edits. Points are (x, y) pairs.
struct Delegate
{
    bool focused = false;

    virtual ~Delegate() = default;
    virtual size_t GetCurveCount() = 0;
    virtual bool IsVisible(size_t curve) = 0;
    virtual int32_t GetCurveType(size_t curve) const = 0;
    virtual ImVec2& GetMin() = 0;
    virtual ImVec2& GetMax() = 0;
    virtual size_t GetPointCount(size_t curve) = 0;
    virtual uint32_t GetCurveColor(size_t curve) = 0;
    virtual CurveKey* GetPoints(size_t curve) = 0;
    virtual int32_t EditPoint(size_t curve, int32_t index, CurveKey value) = 0;
    virtual void AddPoint(size_t curve, CurveKey value) = 0;
    virtual void DelPoint(size_t curve, int32_t index) = 0;
    virtual uint32_t GetBackgroundColor() = 0;
    virtual void BeginEdit(int32_t curve) = 0;
    virtual void EndEdit() = 0;
    virtual float Evaluate(size_t curve, float x) = 0;
};

// Draws the curves in a child region of the given size. One curve is interacted with at a time: the widget
// that last started a click, drag or delete owns the selection. True when points changed this frame.
bool Edit(Delegate& delegate, const ImVec2& size, ImGuiID id);
} // namespace ImCurveEdit

// One Curve cvar's value as the widget sees it; rebuilt every frame.
class CurveEdit : public ImCurveEdit::Delegate
{
  public:
    explicit CurveEdit(CurveValue* curve);

    size_t GetCurveCount() override;
    bool IsVisible(size_t curve) override;
    int32_t GetCurveType(size_t curve) const override;
    ImVec2& GetMin() override;
    ImVec2& GetMax() override;
    size_t GetPointCount(size_t curve) override;
    uint32_t GetCurveColor(size_t curve) override;
    CurveKey* GetPoints(size_t curve) override;
    int32_t EditPoint(size_t curve, int32_t index, CurveKey value) override;
    void AddPoint(size_t curve, CurveKey value) override;
    void DelPoint(size_t curve, int32_t index) override;
    uint32_t GetBackgroundColor() override;
    void BeginEdit(int32_t curve) override;
    void EndEdit() override;
    float Evaluate(size_t curve, float x) override;

  private:
    bool editable() const;
    void refreshPoints();

    CurveValue* value;
    CurveKey builtIn[2] = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    CurveKey* points;
    ImVec2 min{0.0f, -0.075f};
    ImVec2 max{1.0f, 1.075f};
};
