/*
 * Draws and edits a colour gradient with ImGui: a bar painted from a cache of 256 colours and,
 * under it, square marks that can be added, dragged, recoloured or pulled off. uiGradientEditor
 * runs one frame in a fixed order: click on the bar, drawing, drag, colour picker. A change to a
 * mark there ends with uiGradientRefreshCache, because the bar reads its colours from the cache.
 * The selected and the dragged mark are file-wide pointers to marks the gradient owns, so they are
 * cleared when their mark is deleted or another gradient is edited.
 */
#include "editor/gradient_widget.h"

#include "renderer/gradient_evaluation.h"

#include <algorithm>
#include <imgui.h>

const ImGradientDefaultEvaluator ImGradientDefaultEvaluator::instance;
const ImGradientCieLABCurveEvaluator ImGradientCieLABCurveEvaluator::instance;

namespace
{
// Shared by every gradient editor; one gradient is edited at a time.
GradientMark* selectedMark = nullptr;
GradientMark* draggedMark = nullptr;

constexpr ImU32 kGrey = 0xFF646464;

vec4 evaluateWith(void (*evaluate)(float, GradientMarkList, float*), float t, const ImGradient& gradient)
{
    float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    evaluate(t, GradientMarkList(gradient.marks.data(), gradient.marks.size()), rgba);
    return {rgba[0], rgba[1], rgba[2], 1.0f};
}

// Compares addresses and never reads through mark, so it may be asked about a mark that is already
// deleted.
bool holds(const ImGradient* gradient, const GradientMark* mark)
{
    return mark && std::find(gradient->marks.begin(), gradient->marks.end(), mark) != gradient->marks.end();
}

// A mark chosen in another gradient, or already freed, is no selection here.
void dropForeignMarks(const ImGradient* gradient)
{
    if (!holds(gradient, selectedMark))
        selectedMark = nullptr;
    if (!holds(gradient, draggedMark))
        draggedMark = nullptr;
}

ImU32 cacheColour(const ImGradient* gradient, int32_t index, float alpha)
{
    const float* c = gradient->cache[std::clamp(index, 0, 255)];
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], alpha));
}
} // namespace

// The cache stays black until uiGradientRefreshCache first runs.
ImGradient::ImGradient() : evaluator(&ImGradientDefaultEvaluator::instance) {}

ImGradient::~ImGradient() { uiGradientFreeMarks(this); }

vec4 ImGradientDefaultEvaluator::Evaluate(float t, const ImGradient& gradient) const
{
    return evaluateWith(gradientEvaluateRgb, t, gradient);
}

vec4 ImGradientCieLABCurveEvaluator::Evaluate(float t, const ImGradient& gradient) const
{
    return evaluateWith(gradientEvaluateCieLab, t, gradient);
}

// Has to run after a change to a mark or to the evaluator. Sorting moves only the pointers, so
// selectedMark and draggedMark still name the same marks afterwards.
void uiGradientRefreshCache(ImGradient* gradient)
{
    // Stable, so marks at one position, such as two dragged against the left end at 0, keep their
    // order and do not swap from one refresh to the next.
    std::stable_sort(gradient->marks.begin(), gradient->marks.end(),
                     [](const GradientMark* a, const GradientMark* b) { return a->pos < b->pos; });
    for (int32_t i = 0; i < 256; ++i)
    {
        const vec4 c = gradient->evaluator->Evaluate(float(i) / 255.0f, *gradient);
        gradient->cache[i][0] = c.x;
        gradient->cache[i][1] = c.y;
        gradient->cache[i][2] = c.z;
    }
}

// The cache is left alone: the bar shows the old colours until the next refresh.
void uiGradientFreeMarks(ImGradient* gradient)
{
    for (GradientMark* mark : gradient->marks)
    {
        if (mark == selectedMark)
            selectedMark = nullptr;
        if (mark == draggedMark)
            draggedMark = nullptr;
        delete mark;
    }
    gradient->marks.clear();
}

void uiGradientDrawBar(const ImGradient* gradient, const ImVec2& p, float w, float h)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + w + 2, p.y + h + 2), kGrey);
    if (gradient->marks.empty())
        draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), 0xFFFFFFFF);
    ImU32 previous = cacheColour(gradient, 0, 0.0f);
    float previousX = p.x;
    for (float x = 2.0f; x < w; x += 2.0f)
    {
        // With w = 200 and x = 50 this is 0.25 * 255 = 63.75, so entry 63.
        const ImU32 colour = cacheColour(gradient, int32_t(std::clamp(x / w, 0.0f, 1.0f) * 255.0f), 1.0f);
        // The corners go clockwise from the upper left, so each strip blends from the colour of
        // the strip before it to its own.
        draw->AddRectFilledMultiColor(ImVec2(previousX, p.y), ImVec2(p.x + x, p.y + h), previous, colour, colour,
                                      previous);
        previous = colour;
        previousX = p.x + x;
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 10));
}

void uiGradientDrawMarks(ImGradient* gradient, const ImVec2& p, float w, float b)
{
    dropForeignMarks(gradient);
    if (!selectedMark && !gradient->marks.empty())
        selectedMark = gradient->marks.front();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (GradientMark* mark : gradient->marks)
    {
        const float x = p.x + w * mark->pos;
        const float y = p.y + b;
        draw->AddTriangleFilled(ImVec2(x, y - 6), ImVec2(x - 6, y), ImVec2(x + 6, y), kGrey);
        draw->AddRectFilled(ImVec2(x - 6, y), ImVec2(x + 6, y + 12), kGrey, 1.0f);
        draw->AddRectFilled(ImVec2(x - 5, y + 1), ImVec2(x + 5, y + 11), 0xFF000000, 1.0f);
        if (mark == selectedMark)
        {
            draw->AddTriangleFilled(ImVec2(x, y - 3), ImVec2(x - 4, y + 1), ImVec2(x + 4, y + 1), 0xFF00FF00);
            draw->AddRect(ImVec2(x - 5, y + 1), ImVec2(x + 5, y + 11), 0xFF00FF00, 1.0f);
        }
        draw->AddRectFilled(ImVec2(x - 3, y + 3), ImVec2(x + 3, y + 9),
                            ImGui::ColorConvertFloat4ToU32(ImVec4(mark->r, mark->g, mark->b, 1.0f)));
        // The mark's address is its ImGui id, which stays the same when a drag past a neighbour
        // re-sorts the list.
        ImGui::PushID(mark);
        ImGui::SetCursorScreenPos(ImVec2(x - 6, y));
        ImGui::InvisibleButton("mark", ImVec2(12, 12));
        // The press only records the mark; uiGradientEditor moves it.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
            selectedMark = draggedMark = mark;
        ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + b + 20));
}

bool uiGradientButton(ImGradient* gradient)
{
    if (!gradient)
        return false;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = std::max(100.0f, ImGui::GetContentRegionAvail().x - 100.0f);
    const bool clicked = ImGui::InvisibleButton("gradient_bar", ImVec2(w, 25));
    uiGradientDrawBar(gradient, p, w, 25);
    return clicked;
}

bool uiGradientEditor(ImGradient* gradient)
{
    if (!gradient)
        return false;
    dropForeignMarks(gradient);
    bool changed = false;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // Marks reach 6 pixels to either side of their position, so the inset of 10 leaves room for
    // those at 0 and 1.
    const ImVec2 origin(cursor.x + 10, cursor.y);
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x - 20);
    const float h = 40;
    ImGui::SetCursorScreenPos(origin);
    if (ImGui::InvisibleButton("gradient_editor_bar", ImVec2(w, h)))
    {
        const float u = std::clamp((ImGui::GetIO().MousePos.x - origin.x) / w, 0.0f, 1.0f);
        const float* c = gradient->cache[int32_t(u * 255.0f)];
        // The new mark takes the colour the bar shows at that point. The gradient owns it from the
        // push_back on.
        auto* mark = new GradientMark{c[0], c[1], c[2], 0.0f, u};
        gradient->marks.push_back(mark);
        uiGradientRefreshCache(gradient);
        selectedMark = mark;
        changed = true;
    }
    uiGradientDrawBar(gradient, origin, w, h);
    uiGradientDrawMarks(gradient, origin, w, h);
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        draggedMark = nullptr;
    if (draggedMark && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
    {
        const ImGuiIO& io = ImGui::GetIO();
        if (io.MouseDelta.x != 0.0f && io.MousePos.x > origin.x - 40 && io.MousePos.x < origin.x + w + 40)
        {
            // Pixels become a share of the bar: 10 pixels on a bar 200 wide move the mark by 0.05.
            draggedMark->pos = std::clamp(draggedMark->pos + io.MouseDelta.x / w, 0.0f, 1.0f);
            uiGradientRefreshCache(gradient);
            changed = true;
        }
        // A mark pulled 70 pixels below the bar is removed. The press that began the drag also
        // selected it, so both pointers are cleared.
        if (io.MousePos.y >= origin.y + h + 70)
        {
            std::erase(gradient->marks, draggedMark);
            delete draggedMark;
            draggedMark = selectedMark = nullptr;
            uiGradientRefreshCache(gradient);
            changed = true;
        }
    }
    if (!selectedMark && !gradient->marks.empty())
        selectedMark = gradient->marks.front();
    // The picker writes three floats starting at r, so r, g and b must lie next to each other in
    // GradientMark.
    if (selectedMark && ImGui::ColorPicker3("##SelectedColorEditor", &selectedMark->r))
    {
        uiGradientRefreshCache(gradient);
        changed = true;
    }
    return changed;
}

GradientMark* uiGradientSelectedMark() { return selectedMark; }
