#include "core/clock.h"
#include "cvar_editing_test_support.h"
#include "editor/curve_editor.h"
#include "editor/cvar_rows.h"
#include "editor/node_editor.h"
#include "graph/cvar_tree_file.h"
#include "headless_ui.h"
#include "sequencer/sequencer_window.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

namespace
{
ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// One cvar row in a window at the screen's corner; per frame, whether the row reported a change.
struct CvarEditingUiTest : CvarEditingTest
{
    void SetUp() override
    {
        CvarEditingTest::SetUp();
        component = add("sample");
    }

    std::function<void()> row(Cvar* cvar)
    {
        return [this, cvar]
        {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 300));
            ImGui::Begin("Row", nullptr, ImGuiWindowFlags_NoDecoration);
            const ImGuiStyle& style = ImGui::GetStyle();
            const float key = cvar->animatable ? ImGui::CalcTextSize("K").x + 2 * style.FramePadding.x : 16.0f;
            keyButton = ImVec2(style.WindowPadding.x + 20 + style.ItemSpacing.x + key / 2,
                               style.WindowPadding.y + ImGui::GetFrameHeight() / 2);
            widget = ImVec2(keyButton.x + key / 2 + style.ItemSpacing.x, keyButton.y);
            clearButtonWidth = ImGui::CalcTextSize("\xef\x81\x96").x + 2 * style.FramePadding.x;
            changes.push_back(ui_handle_cvar_tree_node_cvar(&component->branch, cvar));
            values.push_back(cvar->value.x);
            ImGui::End();
        };
    }

    int changeCount() const { return int(std::count(changes.begin(), changes.end(), true)); }

    HeadlessUi ui;
    SampleComponent* component = nullptr;
    ImVec2 keyButton, widget;
    float clearButtonWidth = 0;
    std::vector<bool> changes;
    std::vector<float> values;
};

TEST_F(CvarEditingUiTest, WhichWidgetReportsAChange)
{
    // Slider: a click a quarter along sets the value there, and the row tells the change.
    const auto speed = row(&component->speed);
    ui.runFrames(1, speed);
    ui.click(ImVec2(widget.x + 292 * 0.25f, widget.y), 0, speed);
    EXPECT_NEAR(component->speed.value.x, 0.25f, 0.03f);
    EXPECT_GE(changeCount(), 1);

    // Int: nothing until Enter, then the signed value.
    changes.clear();
    const auto count = row(&component->count);
    ui.runFrames(1, count);
    ui.click(widget + ImVec2(20, 0), 0, count);
    ui.typeText("-1");
    ui.runFrames(2, count);
    EXPECT_EQ(component->count.value.x, 3.0f);
    EXPECT_EQ(changeCount(), 0);
    ui.pressKey(GLFW_KEY_ENTER);
    ui.runFrames(1, count);
    ui.releaseKey(GLFW_KEY_ENTER);
    ui.runFrames(1, count);
    EXPECT_EQ(component->count.value.x, -1.0f);
    EXPECT_EQ(changeCount(), 1);

    // Button: 1.0 only in the frame of the press.
    changes.clear();
    values.clear();
    const auto fire = row(&component->fire);
    ui.runFrames(1, fire);
    ui.click(widget + ImVec2(10, 0), 0, fire);
    ASSERT_EQ(changeCount(), 1);
    for (size_t frame = 0; frame < changes.size(); ++frame)
        EXPECT_EQ(values[frame], changes[frame] ? 1.0f : 0.0f) << frame;

    // Checkbox toggles between 1 and 0.
    changes.clear();
    const auto enabled = row(&component->enabled);
    ui.runFrames(1, enabled);
    ui.click(widget + ImVec2(8, 0), 0, enabled);
    EXPECT_EQ(component->enabled.value.x, 0.0f);
    EXPECT_EQ(changeCount(), 1);

    // Drag of three floats.
    changes.clear();
    const auto offset = row(&component->offset);
    ui.runFrames(1, offset);
    ui.drag(widget + ImVec2(20, 0), widget + ImVec2(60, 0), 0, offset);
    EXPECT_GT(component->offset.value.x, 0.0f);
    EXPECT_GE(changeCount(), 1);
}

// A row relabelled while its value is typed keeps the edit: the widget's id stays the cvar's name.
TEST_F(CvarEditingUiTest, RelabellingKeepsAnEditInProgress)
{
    const auto count = row(&component->count);
    ui.runFrames(1, count);
    ui.click(widget + ImVec2(20, 0), 0, count);
    ui.typeText("-1");
    ui.runFrames(2, count);
    component->count.display_name = "Copies";
    ui.runFrames(2, count);
    ui.pressKey(GLFW_KEY_ENTER);
    ui.runFrames(1, count);
    ui.releaseKey(GLFW_KEY_ENTER);
    ui.runFrames(1, count);
    EXPECT_EQ(component->count.value.x, -1.0f);
    EXPECT_EQ(changeCount(), 1);
}

// At 0.5 fps a typed value and the Enter after it arrive between the same two frames: the value arrives
// whole and is committed once.
TEST_F(CvarEditingUiTest, AValueTypedAndEnteredBetweenSlowFramesArrivesWhole)
{
    const auto count = row(&component->count);
    ui.setFrameSeconds(2.0);
    ui.runFrames(1, count);
    ui.click(widget + ImVec2(20, 0), 0, count, 1);
    changes.clear();
    ui.pressKey(GLFW_KEY_2);
    ui.typeText("2");
    ui.wait(0.1);
    ui.releaseKey(GLFW_KEY_2);
    ui.wait(0.1);
    ui.pressKey(GLFW_KEY_ENTER);
    ui.wait(0.1);
    ui.releaseKey(GLFW_KEY_ENTER);
    ui.runFrames(6, count);
    EXPECT_EQ(component->count.value.x, 2.0f);
    EXPECT_EQ(changeCount(), 1);
}

// A disabled row is drawn but takes no edit; a hidden one draws nothing and never reports.
TEST_F(CvarEditingUiTest, DisabledAndHiddenRows)
{
    for (VisibilityConditionOutput output : {Disabled, Hidden})
    {
        changes.clear();
        component->speed.visibility.active = 1;
        component->speed.visibility.output = output;
        const auto speed = row(&component->speed);
        ui.runFrames(1, speed);
        ui.click(ImVec2(widget.x + 292 * 0.9f, widget.y), 0, speed);
        EXPECT_EQ(component->speed.value.x, 0.5f) << output;
        EXPECT_EQ(changeCount(), 0) << output;
    }
}

TEST_F(CvarEditingUiTest, KeyButtonAndAutoKey)
{
    Cvar& speed = component->speed;
    EXPECT_EQ(uiCvarKeyColour(&speed, 100).x, 1.0f); // white: no keys

    sequenceGet()->frame_current = 100;
    const auto draw = row(&speed);
    ui.runFrames(1, draw);
    ui.click(keyButton, 0, draw);
    ASSERT_NE(speed.uuid, 0u);
    ASSERT_TRUE(keyframeFindTrack(&speed));
    EXPECT_EQ(keyframeFindTrack(&speed)->keys.size(), 1u);
    const vec4 here = uiCvarKeyColour(&speed, 100), elsewhere = uiCvarKeyColour(&speed, 50);
    EXPECT_EQ((std::array{here.x, here.y, here.z}), (std::array{0.7f, 0.3f, 0.1f}));
    EXPECT_EQ((std::array{elsewhere.x, elsewhere.y, elsewhere.z}), (std::array{0.3f, 1.0f, 0.1f}));

    // On the keyed frame an edit replaces the key; on another frame it adds none.
    ui.click(ImVec2(widget.x + 292 * 0.8f, widget.y), 0, draw);
    ASSERT_EQ(keyframeFindTrack(&speed)->keys.size(), 1u);
    EXPECT_NEAR(keyframeFindTrack(&speed)->keys[0].value.x, 0.8f, 0.03f);
    sequenceGet()->frame_current = 200;
    ui.click(ImVec2(widget.x + 292 * 0.2f, widget.y), 0, draw);
    EXPECT_EQ(keyframeFindTrack(&speed)->keys.size(), 1u);
    EXPECT_NEAR(speed.value.x, 0.2f, 0.03f);
}

// Paused between two keys, a value typed into the keyed variable stays while the Sequencer window applies the keys
// every frame, so "K" keys what was typed; once the current frame moves, the keys drive the variable again.
TEST_F(CvarEditingUiTest, ATypedValueHoldsUntilTheFrameMovesAndIsTheOneKeyed)
{
    Cvar& speed = component->speed;
    keyframeSet(&speed, 0, {0, 0, 0, 0});
    keyframeSet(&speed, 200, {1, 0, 0, 0});
    export_variables = true;
    engineClock = EngineClock();
    timeReset();
    timePause();
    Sequence* s = sequenceGet();
    s->SetCurrentFrame(100);
    const auto draw = row(&speed);
    bool open = true;
    const auto editorFrame = [&]
    {
        draw();
        ImGui::SetNextWindowPos(ImVec2(0, 400));
        ImGui::SetNextWindowSize(ImVec2(1280, 300));
        SequencerWindow(&open);
    };
    ui.setFrameSeconds(1.0);
    ui.runFrames(2, editorFrame);
    ASSERT_NEAR(speed.value.x, 0.5f, 0.01f) << "the keys drive the variable";

    ui.pressKey(GLFW_KEY_LEFT_CONTROL);
    ui.click(ImVec2(widget.x + 100, widget.y), 0, editorFrame, 1);
    ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
    ui.typeText("0.25");
    ui.pressKey(GLFW_KEY_ENTER);
    ui.releaseKey(GLFW_KEY_ENTER);
    ui.runFrames(3, editorFrame);
    EXPECT_FLOAT_EQ(speed.value.x, 0.25f);

    ui.click(keyButton, 0, editorFrame, 1);
    EXPECT_FLOAT_EQ(keyframeAt(&speed, 100).value.x, 0.25f);
    EXPECT_EQ(keyframeTrack(&speed).keys.size(), 3u);

    s->SetCurrentFrame(150);
    ui.runFrames(2, editorFrame);
    EXPECT_FLOAT_EQ(speed.value.x, evaluateKeyframes(&speed, 150.0f).x);
    export_variables = false;
}

// A typed value the field cannot hold is clamped to the field's range (a slider's, a drag's; a colour's is every finite
// float, an int's every whole number a float holds): the field holds a number, and the saved file gives the next load
// that number.
TEST_F(CvarEditingUiTest, ATypedValueBeyondTheFieldIsClampedAndTheNextLoadReadsWhatTheFieldHolds)
{
    const float most = std::numeric_limits<float>::max();
    const struct
    {
        Cvar SampleComponent::*cvar;
        const char* typed;
        float held;
    } cases[] = {
        {&SampleComponent::speed, "1e40", 1.0f},       {&SampleComponent::speed, "-1e40", 0.0f},
        {&SampleComponent::speed, "0.75", 0.75f},      {&SampleComponent::offset, "1e40", 1500.0f},
        {&SampleComponent::offset, "-1e40", -1500.0f}, {&SampleComponent::offset, "-2.5", -2.5f},
        {&SampleComponent::scale, "1e40", 1500.0f},    {&SampleComponent::count, "99999999999", 16777216.0f},
        {&SampleComponent::count, "-12", -12.0f},      {&SampleComponent::tint, "1e40", most},
        {&SampleComponent::tint, "-1e40", -most},
    };
    for (const auto& c : cases)
    {
        Cvar& cvar = component->*c.cvar;
        SCOPED_TRACE(cvar.name + " " + c.typed);
        const auto draw = row(&cvar);
        ui.runFrames(1, draw);
        // Ctrl+click opens a slider or a drag for typing; an int's field is typed into as it is.
        if (cvar.type != CvarType::Int)
            ui.pressKey(GLFW_KEY_LEFT_CONTROL);
        ui.click(widget + ImVec2(20, 0), 0, draw);
        ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
        ui.typeText(c.typed);
        ui.pressKey(GLFW_KEY_ENTER);
        ui.releaseKey(GLFW_KEY_ENTER);
        // A key pressed again reaches the field a frame later than the last.
        ui.runFrames(2 * int(std::strlen(c.typed)) + 3, draw);
        EXPECT_EQ(cvar.value.x, c.held);

        const std::string saved = CvarTreeToString(&component->branch);
        EXPECT_EQ(saved.find("null"), std::string::npos);
        SampleComponent next("sample");
        CvarTreeLoadFromString(saved, CvarRegisterMode::Node, &next.branch);
        const vec4 shown = cvar.value, read = (next.*c.cvar).value;
        EXPECT_EQ((std::array{read.x, read.y, read.z, read.w}), (std::array{shown.x, shown.y, shown.z, shown.w}));
        cvar.value = cvar.default_value;
    }
}

TEST(CvarEnumIndexTest, ShownOptionStaysInsideTheLabels)
{
    static const char* const labels[] = {"a", "b", "c", nullptr};
    Cvar cvar;
    cvar.enum_options = labels;
    for (auto [value, index] : {std::pair{1.9f, 1}, {-3.0f, 0}, {7.0f, 2}, {NAN, 0}})
    {
        cvar.value.x = value;
        EXPECT_EQ(uiCvarEnumIndex(&cvar), index) << value;
    }
}

// Opening a Resource combo and closing it without a choice keeps a name that exists and empties one that
// does not.
TEST_F(CvarEditingUiTest, ResourceComboKeepsAValidName)
{
    registryAddGradient("Sky", new Gradient());
    for (auto [name, kept] : {std::pair{"Sky", true}, {"Gone", false}})
    {
        changes.clear();
        component->ramp.string_value = name;
        const auto ramp = row(&component->ramp);
        ui.runFrames(1, ramp);
        ui.click(ImVec2(widget.x + clearButtonWidth + 40, widget.y), 0, ramp);
        ui.click(ImVec2(590, 290), 0, ramp);
        EXPECT_EQ(component->ramp.string_value, kept ? name : "") << name;
        EXPECT_EQ(changeCount(), kept ? 0 : 1) << name;
    }
}

TEST_F(CvarEditingUiTest, Tags)
{
    float removeX = 0, rowHeight = 0;
    const auto tags = [&]
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 300));
        ImGui::Begin("Tags", nullptr, ImGuiWindowFlags_NoDecoration);
        const ImGuiStyle& style = ImGui::GetStyle();
        removeX = style.WindowPadding.x + ImGui::CalcItemWidth() + style.ItemInnerSpacing.x +
                  ImGui::CalcTextSize("Tag").x + style.ItemSpacing.x + 10;
        rowHeight = ImGui::GetFrameHeightWithSpacing();
        uiDrawTagsEditor(component);
        ImGui::End();
    };
    component->tags = {"a", "b"};
    ui.runFrames(1, tags);
    const ImVec2 add(20, 8 + ImGui::GetFrameHeight() / 2);
    ui.click(add, 0, tags);
    EXPECT_EQ(component->tags, (std::vector<std::string>{"New Tag 0", "a", "b"}));
    // The name is taken: a second press adds nothing.
    ui.click(add, 0, tags);
    EXPECT_EQ(component->tags, (std::vector<std::string>{"New Tag 0", "a", "b"}));
    // Remove on the second row.
    ui.click(ImVec2(removeX, add.y + 2 * rowHeight), 0, tags);
    EXPECT_EQ(component->tags, (std::vector<std::string>{"New Tag 0", "b"}));
}

// Two curve widgets share the interaction: a delete removes the selected inner key once, and a selection made
// in one curve is never applied to the other.
TEST_F(CvarEditingUiTest, CurveSelectionDoesNotOutliveItsCurve)
{
    CurveValue a, b;
    a.keys = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.5f}, {1.0f, 1.0f}};
    b.keys = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    const ImVec2 size(400, 100);
    const auto draw = [&]
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGui::Begin("Curves", nullptr, ImGuiWindowFlags_NoDecoration);
        CurveEdit editA(&a), editB(&b);
        ImCurveEdit::Edit(editA, size, ImGui::GetID("a"));
        ImCurveEdit::Edit(editB, size, ImGui::GetID("b"));
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    auto at = [&](CurveKey key, float top)
    { return ImVec2(key.x * size.x, top + size.y - (key.y + 0.075f) / 1.15f * size.y); };
    auto pressDelete = [&]
    {
        ui.pressKey(GLFW_KEY_DELETE);
        ui.runFrames(1, draw);
        ui.releaseKey(GLFW_KEY_DELETE);
        ui.runFrames(1, draw);
    };
    ui.runFrames(1, draw);
    ui.click(at(a.keys[1], 0), 0, draw);
    pressDelete();
    EXPECT_EQ(a.keys.size(), 4u);
    pressDelete();
    EXPECT_EQ(a.keys.size(), 4u);

    ui.click(at(a.keys[2], 0), 0, draw);
    ui.moveMouse(at(b.keys[1], size.y) + ImVec2(100, -30));
    ui.runFrames(1, draw);
    pressDelete();
    EXPECT_EQ(b.keys.size(), 3u);
    EXPECT_EQ(a.keys.size(), 4u);
    ui.click(at(b.keys[1], size.y), 0, draw);
    pressDelete();
    EXPECT_EQ(b.keys.size(), 2u);
    EXPECT_EQ(a.keys.size(), 4u);
}
} // namespace

namespace
{
TEST(TintColourTest, HueComesFromTheHueColourTheRestFromTheBase)
{
    struct Case
    {
        vec4 base, hue, expected;
    };
    const Case cases[] = {
        {{0.26f, 0.59f, 0.98f, 0.31f}, {0.5f, 0.5f, 0.5f, 1}, {0.26f, 0.59f, 0.98f, 0.31f}}, // grey keeps base
        {{0.2f, 0.4f, 0.8f, 0.5f}, {1, 0, 0, 1}, {0.8f, 0.2f, 0.2f, 0.5f}},
        {{0.2f, 0.4f, 0.8f, 0.5f}, {0.3f, 0.9f, 0.3f, 0.9f}, {0.2f, 0.8f, 0.2f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        const vec4 got = uiTintColourByHue(c.base, c.hue);
        EXPECT_NEAR(got.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(got.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(got.z, c.expected.z, 1e-5f);
        EXPECT_EQ(got.w, c.expected.w);
    }
}
} // namespace

TEST_F(CvarEditingUiTest, EachNewSelectionStartsTheInspectorAtItsTop)
{
    SampleComponent* other = add("other");
    NodeEditor editor;
    nodeEditor = &editor;
    const auto draw = []
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 150));
        uiDrawNodeConfigurationEditor();
    };
    const auto scrolled = [&]
    {
        const ImGuiWindow* window = ImGui::FindWindowByName("Node Configuration Editor");
        for (const ImGuiWindow* child : ui.context()->Windows)
            if (child->ParentWindow == window)
                return child->Scroll.y;
        ADD_FAILURE() << "no child region";
        return -1.0f;
    };
    struct Step
    {
        const char* name;
        std::vector<SampleComponent*> selection;
        bool wheel;
        bool atTop; // after the step's frames
    };
    const Step steps[] = {
        {"scrolled down", {component}, true, false},
        {"the same selection keeps its place", {component}, false, false},
        {"another selection starts at the top", {other}, false, true},
        {"scrolled down again", {other}, true, false},
        {"one more component selected", {other, component}, false, true},
    };
    ui.moveMouse(ImVec2(200, 100));
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        editor.selectedIds.clear();
        for (SampleComponent* selected : step.selection)
            editor.selectedIds.insert(selected->runtimeId);
        ui.runFrames(2, draw); // the second frame knows how far the new content scrolls
        if (step.wheel)
            ui.scrollWheel(-5.0f);
        ui.runFrames(1, draw);
        EXPECT_EQ(scrolled() == 0.0f, step.atTop) << scrolled();
    }
    nodeEditor = nullptr;
}

// The wheel over a shader text box in the inspector scrolls the text while it can move that way, and the inspector
// once the text stands at its end (or cannot scroll at all).
TEST_F(CvarEditingUiTest, TheWheelOverATextBoxScrollsItUntilItsEndThenTheInspector)
{
    NodeEditor editor;
    nodeEditor = &editor;
    editor.selectedIds.insert(component->runtimeId);
    component->code.text_editor = 1;
    const auto draw = []
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 420)); // the box shows, and the inspector scrolls
        uiDrawNodeConfigurationEditor();
    };
    const auto find = [&](const char* part)
    {
        for (ImGuiWindow* window : ui.context()->Windows)
            if (std::string_view(window->Name).find(part) != std::string_view::npos)
                return window;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    struct Wheel
    {
        float steps;
        int boxMoves, inspectorMoves; // -1 up, 0 stays, 1 down
    };
    const struct
    {
        int lines;
        std::vector<Wheel> wheels;
    } cases[] = {
        {3, {{-1, 0, 1}, {1, 0, -1}}},                          // the text fits: the inspector
        {11, {{-1, 1, 0}, {-1, 0, 1}, {1, -1, 0}, {1, 0, -1}}}, // a few pixels to scroll, then the inspector
        {60, {{-1, 1, 0}, {-1, 1, 0}, {1, -1, 0}}},             // the text, far from its ends
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lines);
        component->code.string_value.clear();
        for (int i = 0; i < c.lines; ++i)
            component->code.string_value += "float line" + std::to_string(i) + ";\n";
        ui.runFrames(2, draw);
        ImGuiWindow* inspector = find("Node Configuration Editor/NodeConfigurationEditor");
        ImGuiWindow* box = find("##TextEditor");
        ASSERT_TRUE(inspector && box);
        inspector->Scroll.y = box->Scroll.y = 0.0f;
        ui.runFrames(2, draw);
        ASSERT_GT(inspector->ScrollMax.y, 0.0f);
        ImRect shown = box->Rect();
        shown.ClipWith(inspector->InnerRect);
        ui.moveMouse(shown.GetCenter());
        ui.runFrames(1, draw);
        for (size_t i = 0; i < c.wheels.size(); ++i)
        {
            const Wheel& wheel = c.wheels[i];
            const float boxBefore = box->Scroll.y, inspectorBefore = inspector->Scroll.y;
            ui.scrollWheel(wheel.steps);
            ui.runFrames(2, draw);
            const auto moved = [](float before, float after) { return after > before ? 1 : after < before ? -1 : 0; };
            EXPECT_EQ(moved(boxBefore, box->Scroll.y), wheel.boxMoves) << "wheel " << i;
            EXPECT_EQ(moved(inspectorBefore, inspector->Scroll.y), wheel.inspectorMoves) << "wheel " << i;
        }
    }
    nodeEditor = nullptr;
}
