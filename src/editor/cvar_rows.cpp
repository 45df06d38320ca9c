/*
 * Draws the inspector's tree of cvars and writes edits back into them. uiDrawCvarTreeNode walks a
 * node's children and variables, and ui_handle_cvar_tree_node_cvar draws one row: the expose and
 * key buttons, then the widget that typeWidget picks by type. Each widget changes the cvar in
 * place and returns whether it did. The row uses that answer to record keyframes, and the tree
 * uses it to notify the node and to return the changed cvar. Resource lists come from
 * currentRegistry, so the right project must be current while rows are drawn.
 */
#include "editor/cvar_rows.h"

#include "core/log.h"
#include "core/project.h"
#include "core/startup_globals.h"
#include "editor/curve_editor.h"
#include "editor/gradient_manager.h"
#include "editor/gradient_widget.h"
#include "editor/shader_editor.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "renderer/materials/material.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <limits>

namespace
{
const ImVec4 kGreen(0.3f, 1.0f, 0.3f, 1.0f);
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
// Text colour of a resource name that no listed resource carries.
const ImVec4 kMissing(0.8f, 0.2f, 0.2f, 1.0f);
const char* const kExposeGlyph = "\xef\x84\x91"; // U+F111
const char* const kResetGlyph = "\xef\x83\xa2";  // U+F0E2
const char* const kClearGlyph = "\xef\x81\x96";  // U+F056

// Without a timeline, rows are drawn and keyed as at frame 0.
int32_t currentFrame() { return timelineSequence ? timelineSequence->frame_current : 0; }

// False for a cvar that has no track at all.
bool hasKeyAt(const Cvar* cvar, int32_t frame)
{
    const KeyframeTrack* track = keyframeFindTrack(cvar);
    return track && std::any_of(track->keys.begin(), track->keys.end(),
                                [frame](const Keyframe& key) { return key.frame == frame; });
}

// Decides which rows get the expose button; the other types get a blank of the same width.
bool exposable(CvarType type)
{
    switch (type)
    {
    case CvarType::Float:
    case CvarType::Int:
    case CvarType::Color:
    case CvarType::Vec3:
    case CvarType::Enum:
    case CvarType::Bool:
    case CvarType::Resource:
    case CvarType::Vec2:
        return true;
    default:
        return false;
    }
}

// Gives a widget its id without visible text, for rows that print the name themselves after the
// reset button.
std::string hiddenLabel(const Cvar* cvar) { return "##" + cvar->name; }

// A value typed into a slider or a drag is clamped to the widget's range, as a drag is.
constexpr ImGuiSliderFlags kTypedInRange = ImGuiSliderFlags_AlwaysClamp;
// An int cvar is kept in a float: the integers it holds exactly.
constexpr int64_t kLargestWholeFloat = int64_t(1) << 24;

// A field without a range holds every finite float: a typed value beyond them is clamped to the largest, one that is
// no number leaves the field as it was. Nothing the file could not hold is kept.
bool keepFinite(float& value, float before)
{
    if (std::isnan(value))
        value = before;
    else if (std::isinf(value))
        value = std::copysign(std::numeric_limits<float>::max(), value);
    // Compares with the old value, so input that was thrown away does not count as an edit. A
    // typed 1e39 overflows to infinity and is kept as about 3.4e38.
    return value != before;
}

// What a row shows for the cvar: its display label when it has one, else its name.
const char* shownName(const Cvar* cvar)
{
    return cvar->display_name.empty() ? cvar->name.c_str() : cvar->display_name.c_str();
}

// A widget label showing that, whose id stays the name's, so that a relabel does not drop an edit in progress.
std::string shownLabel(const Cvar* cvar) { return std::string(shownName(cvar)) + "###" + cvar->name; }

// Puts back all four components, whatever the type uses, and returns the press so that the caller
// counts it as a change.
bool resetButton(Cvar* cvar)
{
    ImGui::SameLine();
    const bool pressed = ImGui::Button(kResetGlyph);
    if (pressed)
        cvar->value = cvar->default_value;
    if (ImGui::IsItemHovered())
    {
        const vec4& d = cvar->default_value;
        if (cvar->type == CvarType::Float)
            ImGui::SetTooltip("%f", d.x);
        else
            ImGui::SetTooltip("%f %f %f %f", d.x, d.y, d.z, d.w);
    }
    return pressed;
}

// The list ends with a null pointer; a null list counts as empty.
int32_t optionCount(const char* const* options)
{
    int32_t count = 0;
    while (options && options[count])
        ++count;
    return count;
}

// Without labels nothing is drawn. The index shown is already clamped, but the stored value
// changes only when the user picks an entry.
bool enumWidget(Cvar* cvar)
{
    const int32_t count = optionCount(cvar->enum_options);
    if (count == 0)
        return false;
    int32_t index = uiCvarEnumIndex(cvar);
    if (!ImGui::Combo(shownLabel(cvar).c_str(), &index, cvar->enum_options, count, -1))
        return false;
    cvar->value.x = float(index);
    return true;
}

bool materialWidget(Cvar* cvar)
{
    const Material* root = cvar->root_material;
    if (!root)
        return false;
    // Index 0 is the root material and its children follow. A cvar whose material is none of these
    // shows the root, without being changed.
    std::vector<const Material*> choices{root};
    choices.insert(choices.end(), root->children.begin(), root->children.end());
    const auto current = std::find(choices.begin(), choices.end(), cvar->material);
    int32_t index = current == choices.end() ? 0 : int32_t(current - choices.begin());
    bool changed = false;
    if (ImGui::BeginCombo(shownLabel(cvar).c_str(), choices[index]->name.c_str()))
    {
        for (int32_t i = 0; i < int32_t(choices.size()); ++i)
        {
            // The position serves as id, so materials with equal names remain separate entries.
            ImGui::PushID(i);
            if (ImGui::Selectable(choices[i]->name.c_str(), i == index))
            {
                LOG_INFO("ui_handle_cvar_tree_node_cvar", __LINE__, "Selected material:%d : %s", i,
                         choices[i]->name.c_str());
                cvar->material = const_cast<Material*>(choices[i]);
                // Picking the entry that is already chosen also counts as a change.
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

void gradientPreview(Resource* resource)
{
    // The cast is unchecked: call this only for resources listed under the gradient type.
    auto* record = static_cast<GradientResource*>(resource);
    ImGradient* widget = uiGradientWidgetFor(record->gradient);
    if (!widget)
        return;
    const ImGradient::ImGradientEvaluator* evaluator =
        record->gradient->interpolation == 1
            ? static_cast<const ImGradient::ImGradientEvaluator*>(&ImGradientCieLABCurveEvaluator::instance)
            : &ImGradientDefaultEvaluator::instance;
    // The widget's cache holds colours computed by its evaluator, so it is rebuilt when the
    // evaluator is swapped and not on every frame.
    if (widget->evaluator != evaluator)
    {
        widget->evaluator = evaluator;
        uiGradientRefreshCache(widget);
    }
    // The child region has the same name for each gradient; the resource name keeps their ids
    // apart.
    ImGui::PushID(resource->name.c_str());
    ImGui::BeginChild("Preview", ImVec2(100, 12));
    uiGradientButton(widget);
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::SameLine();
}

// The cvar refers to its resource by name, so the row looks that name up in the registry each
// frame. It can also show a name that no resource has.
bool resourceWidget(Cvar* cvar)
{
    bool changed = false;
    ImGui::BeginGroup();
    // The null entry at index 0 stands for no resource, so real resources start at 1. Without a
    // type or a current registry it is the only entry.
    std::vector<Resource*> entries{nullptr};
    if (cvar->resource_type && currentRegistry)
    {
        const std::vector<Resource*> listed = registryListByType(currentRegistry, cvar->resource_type);
        entries.insert(entries.end(), listed.begin(), listed.end());
    }
    auto label = [&entries, cvar](size_t i)
    {
        if (i > 0)
            return entries[i]->name;
        return cvar->string_value.empty() ? std::string("<undefined>") : cvar->string_value;
    };
    // Entry 0 shows the current name itself; a match is searched among the resources only.
    int32_t selected = 0;
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i]->name == cvar->string_value)
            selected = int32_t(i);
    const bool missing = !cvar->string_value.empty() && selected == 0;
    if (!cvar->string_value.empty())
    {
        if (ImGui::Button(kClearGlyph))
        {
            cvar->string_value.clear();
            changed = true;
        }
        ImGui::SameLine();
        // Takes the clear button's width off the combo, so that rows with and without the button
        // end at about the same place.
        ImGui::SetNextItemWidth(ImGui::CalcItemWidth() - ImGui::GetItemRectSize().x);
    }
    if (missing)
        ImGui::PushStyleColor(ImGuiCol_Text, kMissing);
    const bool open =
        ImGui::BeginCombo(shownLabel(cvar).c_str(), label(size_t(selected)).c_str(), ImGuiComboFlags_HeightLarge);
    // Popped before the list is drawn, so only the combo itself shows the warning colour. The flag
    // is fixed above, which keeps push and pop paired even when the name was just cleared.
    if (missing)
        ImGui::PopStyleColor();
    if (open)
    {
        for (size_t i = 0; i < entries.size(); ++i)
        {
            ImGui::PushID(int32_t(i));
            if (i > 0 && cvar->resource_type == PinTypeGradient)
                gradientPreview(entries[i]);
            // Entry 0 stores the empty name when picked. Picking the current entry again also
            // reports a change.
            if (ImGui::Selectable(label(i).c_str(), int32_t(i) == selected))
            {
                selected = int32_t(i);
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
        const std::string chosen = selected == 0 ? std::string() : entries[size_t(selected)]->name;
        if (chosen != cvar->string_value)
        {
            cvar->string_value = chosen;
            changed = true;
        }
    }
    if (cvar->resource_type == PinTypeTexture && cvar->texture_remap == 1)
    {
        ImGui::Text("Remap");
        ImGui::SameLine();
        // The drag edits two floats starting at remap_from, so the end of the remap range must
        // directly follow it in Cvar. The |= keeps a change noted further up.
        changed |= ImGui::DragFloat2("##Remap", &cvar->remap_from, 0.001f, -1.0f, 2.0f, "%.3f", kTypedInRange);
        ImGui::SameLine();
        bool clamp = cvar->clip_01 != 0;
        if (ImGui::Checkbox("Clamp to [0,1]", &clamp))
        {
            cvar->clip_01 = clamp;
            changed = true;
        }
    }
    ImGui::EndGroup();
    return changed;
}

// The combo and the curve widget write straight into the curve. The row reports no change for this
// type, so an edit here neither sets a key nor calls notifyVariableChanged.
bool curveWidget(Cvar* cvar)
{
    if (!cvar->curve)
        return false;
    static const char* const interpolations[] = {"Discreete",
                                                 "Linear",
                                                 "Cubic",
                                                 "Predefined Linear 0-1 Range",
                                                 "Predefined Quadratic 0-1 Range",
                                                 "Predefined Smoothstep 0-1 Range"};
    // The position in the list is stored as the interpolation, so the names must stay in the order
    // of the Curve constants.
    ImGui::Combo("Interpolation Type", &cvar->curve->interpolation, interpolations, 6);
    // Built after the combo, so a newly picked interpolation already decides in this frame whether
    // the keys can be edited.
    CurveEdit edit(cvar->curve.get());
    ImCurveEdit::Edit(edit, ImVec2(ImGui::GetContentRegionAvail().x, 100), ImGui::GetID("Curve"));
    return false;
}

// The UI library gives the wheel to a text box that can scroll at all, also when it stands at its end in the wheel's
// direction, and the inspector around it then stops under the pointer. At its end the wheel goes on to the nearest
// window around it that scrolls, as it does over a box that cannot scroll.
void passWheelOnAtTextEnd(ImGuiID box)
{
    ImGuiContext& g = *GImGui;
    const float wheel = g.IO.MouseWheel;
    // While a wheel movement lasts, ImGui keeps it locked to one window, which then counts instead
    // of the window under the pointer.
    ImGuiWindow* hovered = g.WheelingWindow ? g.WheelingWindow : g.HoveredWindow;
    // Ctrl and Shift give the wheel other meanings. A multi-line text box is a child window whose
    // ChildId is the box's id, which is how the hovered box is recognised.
    if (wheel == 0.0f || g.IO.KeyCtrl || g.IO.KeyShift || !hovered || hovered->ChildId != box ||
        hovered->ScrollMax.y == 0.0f)
        return;
    // A negative wheel scrolls down. While the box still has room in that direction, the library
    // scrolls it and nothing is passed on.
    if (wheel < 0.0f ? hovered->Scroll.y < hovered->ScrollMax.y : hovered->Scroll.y > 0.0f)
        return;
    // Climbs from the window being filled past those that have nothing to scroll or refuse the
    // wheel, and stops at the outermost window at the latest.
    ImGuiWindow* around = ImGui::GetCurrentWindow();
    while ((around->Flags & ImGuiWindowFlags_ChildWindow) && around->ParentWindow &&
           (around->ScrollMax.y == 0.0f || (around->Flags & ImGuiWindowFlags_NoScrollWithMouse)))
        around = around->ParentWindow;
    if (around->Flags & ImGuiWindowFlags_NoScrollWithMouse)
        return;
    // The same step ImGui takes for a wheel notch: five font heights, but at most 67 percent of
    // the visible height. With a font of 13 and a height of 600, that is 65 pixels.
    const float step = std::floor(std::min(5.0f * around->CalcFontSize(), around->InnerRect.GetHeight() * 0.67f));
    ImGui::SetScrollY(around, around->Scroll.y - wheel * step);
}

// The text of the active text box as it last wrote or took it. The box keeps its own copy while it is active and
// writes it back at its next key; when the variable changed meanwhile (the Shader Editor wrote what was typed there),
// the box lets go instead, so that it shows the new text and no key of it overwrites that.
struct ActiveTextBox
{
    ImGuiID box = 0;
    std::string text;
};
ActiveTextBox activeTextBox;

bool textBox(Cvar* cvar, const std::string& label, ImVec2 size)
{
    const ImGuiID box = ImGui::GetID(label.c_str());
    // Must run before the box is drawn: an active box would otherwise show its old copy and could
    // write it back over the new text.
    if (ImGui::GetActiveID() == box && activeTextBox.box == box && activeTextBox.text != cvar->string_value)
        ImGui::ClearActiveID();
    const bool typed = cvar->text_editor ? ImGui::InputTextMultiline(label.c_str(), &cvar->string_value, size)
                                         : ImGui::InputText(label.c_str(), &cvar->string_value);
    // Noted after the box has run, so that the user's own typing is not taken for a change from
    // outside in the next frame.
    if (ImGui::GetActiveID() == box)
        activeTextBox = {box, cvar->string_value};
    // Tells the Shader Editor about text typed here, as it may have the same variable open.
    if (typed)
        shaderEditorTypedElsewhere(cvar);
    return typed;
}

bool textWidget(Cvar* cvar, CvarTreeNode* node)
{
    // Short texts get a one-line box with the label beside it; the others get a heading, a button
    // that opens the Shader Editor, and a large box.
    if (!cvar->text_editor)
        return textBox(cvar, shownLabel(cvar), ImVec2());
    ImGui::Text("%s", shownName(cvar));
    ImGui::SameLine();
    if (ImGui::Button("-> Editor"))
        uiOpenInShaderEditor(node, cvar);
    // Uses the same label under the same id stack as the box below, as the box is recognised by
    // that id.
    passWheelOnAtTextEnd(ImGui::GetID("##TextEditor"));
    return textBox(cvar, "##TextEditor", ImVec2(ImGui::GetContentRegionAvail().x - 50, 150));
}

// Draws the widget for the cvar's type and returns whether the value changed in this frame.
// Numbers, switches and choices are all held in the float vector, with single values in x. The
// speed sets the step and the range of the vector drags.
bool typeWidget(Cvar* cvar, CvarTreeNode* node, float speed)
{
    vec4& v = cvar->value;
    switch (cvar->type)
    {
    case CvarType::Float:
        // Equal limits mean that no range was set: the value gets a plain field, and only the
        // finite check applies.
        if (cvar->min == cvar->max)
        {
            const float before = v.x;
            return ImGui::InputFloat(shownLabel(cvar).c_str(), &v.x) && keepFinite(v.x, before);
        }
        else
        {
            bool changed =
                ImGui::SliderFloat(hiddenLabel(cvar).c_str(), &v.x, cvar->min, cvar->max, "%.5f", kTypedInRange);
            // With |= the button is drawn in any case; a short-circuiting || would drop it in
            // frames where the slider moved.
            changed |= resetButton(cvar);
            ImGui::SameLine();
            ImGui::Text("%s", shownName(cvar));
            return changed;
        }
    case CvarType::Int:
    {
        // Signed, so that negative values survive an edit; read wide, so that a long number is clamped, not wrapped.
        int64_t value = cvarTruncateToInt(v.x);
        // Reports only on Enter, so half-typed numbers never reach the cvar.
        if (!ImGui::InputScalar(shownLabel(cvar).c_str(), ImGuiDataType_S64, &value, nullptr, nullptr, nullptr,
                                ImGuiInputTextFlags_EnterReturnsTrue))
            return false;
        // Beyond 2^24 a float skips integers, so 20000000 is stored as 16777216.
        v.x = float(std::clamp(value, -kLargestWholeFloat, kLargestWholeFloat));
        return true;
    }
    case CvarType::Button:
    {
        const bool pressed = ImGui::Button(shownLabel(cvar).c_str());
        // The value is 1 only in the frame of the press. It drops back to 0 when the row is next
        // drawn, without that being reported as a change.
        v.x = pressed ? 1.0f : 0.0f;
        return pressed;
    }
    case CvarType::Color:
    {
        // HDR input allows components above 1, so each one is checked on its own against its value
        // from before the edit.
        const vec4 before = v;
        if (!ImGui::ColorEdit4(shownLabel(cvar).c_str(), &v.x,
                               ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR |
                                   (cvar->has_alpha ? 0 : ImGuiColorEditFlags_NoAlpha)))
            return false;
        keepFinite(v.x, before.x);
        keepFinite(v.y, before.y);
        keepFinite(v.z, before.z);
        keepFinite(v.w, before.w);
        return true;
    }
    case CvarType::Vec3:
    {
        // The range grows with the speed: from -1500 to 1500 at speed 1, from -150 to 150 for a
        // fine drag at 0.1.
        bool changed = ImGui::DragFloat3(hiddenLabel(cvar).c_str(), &v.x, speed, -1500.0f * speed, 1500.0f * speed,
                                         "%.6f", kTypedInRange);
        changed |= resetButton(cvar);
        ImGui::SameLine();
        ImGui::Text("%s", shownName(cvar));
        return changed;
    }
    case CvarType::Enum:
        return enumWidget(cvar);
    case CvarType::Curve:
        return curveWidget(cvar);
    case CvarType::Material:
        return materialWidget(cvar);
    case CvarType::Bool:
    {
        // Values above 0.5 count as on; an edit stores exactly 0 or 1.
        bool on = v.x > 0.5f;
        if (!ImGui::Checkbox(shownLabel(cvar).c_str(), &on))
            return false;
        v.x = on ? 1.0f : 0.0f;
        return true;
    }
    case CvarType::Resource:
        return resourceWidget(cvar);
    case CvarType::Vec2:
        return ImGui::DragFloat2(shownLabel(cvar).c_str(), &v.x, speed, -1500.0f * speed, 1500.0f * speed, "%.6f",
                                 kTypedInRange);
    case CvarType::Text:
        return textWidget(cvar, node);
    default:
        return false;
    }
}

ImVec4 styleColour(ImGuiCol colour) { return ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(colour)); }
} // namespace

// White means the cvar has no keys, orange that it has one on this frame, and green that its keys
// are on other frames only.
vec4 uiCvarKeyColour(const Cvar* cvar, int32_t frame)
{
    if (!hasKeyframes(cvar))
        return {1.0f, 1.0f, 1.0f, 1.0f};
    return hasKeyAt(cvar, frame) ? vec4{0.7f, 0.3f, 0.1f, 1.0f} : vec4{0.3f, 1.0f, 0.1f, 1.0f};
}

// With three labels, 7 shows the last one, index 2. Without labels the inner max keeps the upper
// limit at 0, as clamp needs limits in order.
int32_t uiCvarEnumIndex(const Cvar* cvar)
{
    // Negative, NaN or out-of-range values show the nearest option instead of reading outside the labels.
    return std::clamp(cvarTruncateToInt(cvar->value.x), 0, std::max(0, optionCount(cvar->enum_options) - 1));
}

// Takes only the hue from the second colour; saturation, brightness and alpha stay those of the
// base. A grey has no hue and would convert to 0, which is red, so it leaves the base as it is.
vec4 uiTintColourByHue(vec4 base, vec4 hue)
{
    if (hue.x == hue.y && hue.y == hue.z)
        return base;
    float h = 0, s = 0, v = 0, baseH = 0, baseS = 0, baseV = 0;
    ImGui::ColorConvertRGBtoHSV(hue.x, hue.y, hue.z, h, s, v);
    ImGui::ColorConvertRGBtoHSV(base.x, base.y, base.z, baseH, baseS, baseV);
    vec4 out{0, 0, 0, base.w};
    ImGui::ColorConvertHSVtoRGB(h, baseS, baseV, out.x, out.y, out.z);
    return out;
}

void uiOpenInShaderEditor(CvarTreeNode* node, Cvar* cvar)
{
    // Opening looks and changes nothing saved: the editor keeps the variable itself, not a uuid given to it.
    shaderEditorOpen(CvarTreeFindChangeListener(node), cvar);
}

// Draws one row and returns whether its value changed. Pressing the expose or key button alone is
// not reported, as neither edits the value.
bool ui_handle_cvar_tree_node_cvar(CvarTreeNode* node, Cvar* cvar)
{
    const VisibilityConditionOutput visibility = cvar->visibility.Evaluate();
    if (visibility == Hidden)
        return false;
    // Shown as plain text, either the string or the name with x, and so never edited, exposed or
    // keyed.
    if (cvar->info_only)
    {
        ImGui::Indent();
        if (!cvar->string_value.empty())
            ImGui::Text("%s", cvar->string_value.c_str());
        else
            ImGui::Text("%s %.3f", shownName(cvar), cvar->value.x);
        ImGui::Unindent();
        return false;
    }
    // Buttons such as "K" have the same label in each row; the cvar's name keeps their ids apart.
    ImGui::PushID(cvar->name.c_str());
    const bool disabled = visibility == Disabled;
    if (disabled)
        ImGui::BeginDisabled();
    const int32_t frame = currentFrame();
    bool keyPressed = false;
    // Nodes without an owning component get neither button, as exposing goes through the owner.
    if (node->owner)
    {
        if (exposable(cvar->type))
        {
            ImGui::PushStyleColor(ImGuiCol_Text, cvar->graph_exposed ? kGreen : kWhite);
            if (ImGui::Button(kExposeGlyph, ImVec2(20, 0)))
            {
                // Flipped before the call, so the component finds the new state in the cvar.
                cvar->graph_exposed = !cvar->graph_exposed;
                node->owner->ExposeVariable(cvar);
            }
            ImGui::PopStyleColor();
        }
        else
            ImGui::Dummy(ImVec2(20, 0));
        // The blanks drawn for missing buttons keep the widgets of all rows in one column.
        ImGui::SameLine();
        if (cvar->animatable)
        {
            const vec4 colour = uiCvarKeyColour(cvar, frame);
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour.x, colour.y, colour.z, colour.w));
            // Only remembered here: the key is added after the widget has run, so that it holds a
            // value edited in this same frame.
            keyPressed = ImGui::Button("K");
            ImGui::PopStyleColor();
        }
        else
            ImGui::Dummy(ImVec2(16, 0));
        ImGui::SameLine();
    }
    const float contentWidth = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
    ImGui::PushItemWidth(contentWidth / 2);
    const bool changed = typeWidget(cvar, node, cvar->fine_drag ? 0.1f : 1.0f);
    ImGui::PopItemWidth();
    if (changed)
        keyframeHoldEdit(cvar);
    // On a frame that already has a key, an edit is recorded there too. Between keys only the
    // button adds one.
    if (keyPressed || (changed && hasKeyAt(cvar, frame)))
    {
        // A uuid of 0 means none was given yet; the cvar gets one when it is first keyed, and
        // keeps it.
        if (!cvar->uuid)
            cvar->uuid = nextUuid.fetch_add(1);
        keyframeAddCurrent(cvar, frame);
    }
    if (disabled)
        ImGui::EndDisabled();
    ImGui::PopID();
    return changed;
}

// Draws a node with all below it and returns a cvar changed in this frame, or null. When several
// changed, the one drawn last is returned. The look applies to this node alone; children use their
// own colour and open flag.
Cvar* uiDrawCvarTreeNode(CvarTreeNode* node, std::optional<CvarTreeLook> look)
{
    if (!node->visible)
        return nullptr;
    // Also true for a node without variables, so a branch with neither variables nor children
    // draws no header.
    const bool allHidden = std::all_of(node->variables.begin(), node->variables.end(),
                                       [](const Cvar* cvar) { return cvar->dangling != 0; });
    if (node->children.empty() && allHidden)
        return nullptr;
    const std::string label =
        node->subtitle.empty() ? node->branch_name : node->branch_name + " (" + node->subtitle + ")";
    const vec4 hue = look ? look->hue : node->color;
    // Only the starting state: once the user has opened or closed the branch, ImGui's stored state
    // counts.
    const bool openAtFirst = look ? look->open : node->open != 0;
    // The two colours stay pushed while the children are drawn, so a child with a grey hue takes
    // over the tint of its parent.
    for (ImGuiCol colour : {ImGuiCol_Header, ImGuiCol_HeaderActive})
    {
        const ImVec4 base = styleColour(colour);
        const vec4 tinted = uiTintColourByHue({base.x, base.y, base.z, base.w}, hue);
        ImGui::PushStyleColor(colour, ImVec4(tinted.x, tinted.y, tinted.z, tinted.w));
    }
    Cvar* result = nullptr;
    const bool open = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_FramePadding |
                                                           ImGuiTreeNodeFlags_AllowItemOverlap |
                                                           (openAtFirst ? ImGuiTreeNodeFlags_DefaultOpen : 0));
    if (open)
    {
        ImGui::PushID(node->branch_name.c_str());
        ImGui::BeginGroup();
        for (const std::unique_ptr<CvarTreeNode>& child : node->children)
            if (Cvar* changed = uiDrawCvarTreeNode(child.get()))
                result = changed;
        for (Cvar* cvar : node->variables)
        {
            // Dangling variables are skipped before their row is drawn, and unchanged ones go no
            // further.
            if (cvar->dangling || !ui_handle_cvar_tree_node_cvar(node, cvar))
                continue;
            // Called once the row is finished, so the value and any keyframe for it are already in
            // place.
            notifyVariableChanged(node, cvar);
            result = cvar;
        }
        ImGui::PopID();
        ImGui::EndGroup();
        ImGui::TreePop();
    }
    // Matches the two header colours pushed above, and runs whether or not the branch is open.
    ImGui::PopStyleColor(2);
    return result;
}
