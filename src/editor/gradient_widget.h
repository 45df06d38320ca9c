#pragma once
#include "core/math.h"
#include "graph/resource_registry.h"

#include <vector>

struct ImVec2;

// A mark of the widget's gradient: colour and position in [0, 1].
using GradientMark = GradientEntry;

// The widget's copy of a gradient: owned marks and a cache of 256 colours for drawing.
class ImGradient
{
  public:
    class ImGradientEvaluator
    {
      public:
        // Red, green and blue of the colour at t; alpha 1.
        virtual vec4 Evaluate(float t, const ImGradient& gradient) const = 0;
        virtual ~ImGradientEvaluator() = default;
    };

    ImGradient();
    ~ImGradient();
    ImGradient(const ImGradient&) = delete;
    ImGradient& operator=(const ImGradient&) = delete;

    std::vector<GradientMark*> marks;
    float cache[256][3] = {}; // entry i is the colour at i / 255
    const ImGradientEvaluator* evaluator;
};

class ImGradientDefaultEvaluator : public ImGradient::ImGradientEvaluator
{
  public:
    vec4 Evaluate(float t, const ImGradient& gradient) const override;
    static const ImGradientDefaultEvaluator instance;
};

// The gradient texture's evaluator, so that the editor shows what shaders sample.
class ImGradientCieLABCurveEvaluator : public ImGradient::ImGradientEvaluator
{
  public:
    vec4 Evaluate(float t, const ImGradient& gradient) const override;
    static const ImGradientCieLABCurveEvaluator instance;
};

void uiGradientRefreshCache(ImGradient* gradient);
void uiGradientFreeMarks(ImGradient* gradient);
void uiGradientDrawBar(const ImGradient* gradient, const ImVec2& position, float width, float height);
void uiGradientDrawMarks(ImGradient* gradient, const ImVec2& position, float width, float barHeight);
// Null draws nothing. True when clicked.
bool uiGradientButton(ImGradient* gradient);
// Null draws nothing. True when a mark was added, moved, removed or recoloured.
bool uiGradientEditor(ImGradient* gradient);
// The editor's selected mark; none when it belongs to no gradient being edited any more.
GradientMark* uiGradientSelectedMark();
