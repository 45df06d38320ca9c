#include "cvar_editing_test_support.h"
#include "editor/cvar_rows.h"
#include "headless_ui.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <string>

namespace
{
// The Shader Editor on the open text of a component, beside a window with a button, at half a frame a second.
struct ShaderEditorUiTest : CvarEditingTest
{
    void SetUp() override
    {
        CvarEditingTest::SetUp();
        component = add("sample");
        component->code.string_value = "";
        uiOpenInShaderEditor(&component->branch, &component->code);
        ui.setFrameSeconds(2.0);
    }

    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        uiDrawShaderEditor();
        ImGui::SetNextWindowPos(ImVec2(900, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("Other");
        if (ImGui::Button("press", ImVec2(100, 30)))
            ++clicks;
        const ImRect button(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        buttonCentre = button.GetCenter();
        ImGui::End();
    }

    void tap(int key)
    {
        ui.pressKey(key);
        ui.releaseKey(key);
        ui.wait(0.015);
    }

    void type(const std::string& text)
    {
        for (const char c : text)
        {
            ui.typeText(std::string(1, c).c_str());
            ui.wait(0.015);
        }
    }

    HeadlessUi ui{ImVec2(1280, 720)};
    SampleComponent* component = nullptr;
    std::function<void()> body = [this] { draw(); };
    int clicks = 0;
    ImVec2 buttonCentre;
};

// Typed between two frames, a hundred lines with their newlines, corrections by repeated and held BackSpaces and
// an arrow key reach the text in the next frame, in order, as if typed slowly; a click right after them lands at
// once.
TEST_F(ShaderEditorUiTest, ABurstOfTypingArrivesInOneFrameInOrderAndAClickFollowsIt)
{
    ui.runFrames(2, body);
    ui.click(ImVec2(400, 300), 0, body);
    std::string expected;
    for (int line = 0; line < 100; ++line)
    {
        const std::string number = std::to_string(line);
        type("float v" + number + " = 1.0;xyz");
        tap(GLFW_KEY_BACKSPACE);
        // Held: the second press comes from the key's repeat.
        ui.pressKey(GLFW_KEY_BACKSPACE);
        ui.wait(0.5);
        ui.repeatKey(GLFW_KEY_BACKSPACE);
        ui.releaseKey(GLFW_KEY_BACKSPACE);
        type("ac");
        tap(GLFW_KEY_LEFT);
        type("b");
        tap(GLFW_KEY_END);
        tap(GLFW_KEY_ENTER);
        expected += "float v" + number + " = 1.0;abc\n";
    }
    ui.moveMouse(buttonCentre);
    ui.pressButton(0);
    ui.wait(0.06);
    ui.releaseButton(0);

    ui.runFrames(1, body);
    EXPECT_EQ(shaderEditorState->editor.GetText(), expected);
    ui.runFrames(2, body);
    EXPECT_EQ(clicks, 1);
}

// Home and End go to the ends of the cursor's line; with Ctrl, to the ends of the whole text.
TEST_F(ShaderEditorUiTest, HomeAndEndGoToTheLinesEndsAndWithCtrlToTheTextsEnds)
{
    ui.runFrames(2, body);
    ui.click(ImVec2(400, 300), 0, body);
    TextEditor& editor = shaderEditorState->editor;
    editor.SetText("first\n    second line\nlast");
    const struct
    {
        const char* name;
        int key;
        bool ctrl;
        TextEditor::Coordinates expected;
    } cases[] = {
        {"Home", GLFW_KEY_HOME, false, {1, 0}},
        {"End", GLFW_KEY_END, false, {1, 15}},
        {"Ctrl+Home", GLFW_KEY_HOME, true, {0, 0}},
        {"Ctrl+End", GLFW_KEY_END, true, {2, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        editor.SetCursorPosition({1, 7});
        if (c.ctrl)
            ui.pressKey(GLFW_KEY_LEFT_CONTROL);
        tap(c.key);
        if (c.ctrl)
            ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
        ui.runFrames(4, body);
        EXPECT_EQ(editor.GetCursorPosition().line, c.expected.line);
        EXPECT_EQ(editor.GetCursorPosition().column, c.expected.column);
    }
}
} // namespace

namespace
{
// Typed into the Shader Editor at 0.6 s a frame, a few keys a frame and a held key's repeats as a person types,
// with the mouse where a user leaves it, the text reaches the component's variable on the fiftieth frame counted
// from the last key's, not before, and the component is told that the typing has stopped.
TEST_F(ShaderEditorUiTest, TypedTextReachesTheVariableFiftyFramesAfterTheLastKey)
{
    ui.setFrameSeconds(0.6);
    const struct
    {
        const char* mouse;
        ImVec2 typingAt, waitingAt;
    } cases[] = {
        {"over the text", ImVec2(400, 300), ImVec2(400, 300)},
        {"over another window", ImVec2(950, 50), ImVec2(950, 50)},
        {"moving between the text and another window", ImVec2(400, 300), ImVec2(950, 50)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mouse);
        component->settled.clear();
        ui.click(ImVec2(400, 300), 0, body);
        ui.moveMouse(c.typingAt);
        const std::string before = component->code.string_value;
        int typed = 0;
        for (const char key : std::string("bogus_id (x)"))
        {
            ui.typeText(std::string(1, key).c_str());
            ui.wait(0.2);
            if (++typed % 3 == 0)
                ui.runFrames(1, body);
        }
        ui.pressKey(GLFW_KEY_BACKSPACE);
        ui.wait(0.7);
        ui.repeatKey(GLFW_KEY_BACKSPACE);
        ui.releaseKey(GLFW_KEY_BACKSPACE);
        ui.runFrames(1, body);
        const std::string text = shaderEditorState->editor.GetText();
        ASSERT_EQ(text, before + "bogus_id (");
        int frame = 1; // the last key's
        for (; frame < 80 && component->code.string_value != text; ++frame)
        {
            ui.moveMouse(frame % 2 ? c.waitingAt : c.typingAt);
            ui.runFrames(1, body);
        }
        EXPECT_EQ(frame, 50);
        EXPECT_EQ(component->settled, std::vector<Cvar*>{&component->code});
    }
}
} // namespace

namespace
{
// The Shader Editor and, beside it, the inspector's row of the same text, at a frame a second.
struct ShaderEditorAndInspector : ShaderEditorUiTest
{
    void SetUp() override
    {
        ShaderEditorUiTest::SetUp();
        ui.setFrameSeconds(1.0);
        logSetConsoleEcho(false);
        body = [this]
        {
            draw();
            ImGui::SetNextWindowPos(ImVec2(820, 200));
            ImGui::SetNextWindowSize(ImVec2(440, 300));
            ImGui::Begin("Inspector");
            ui_handle_cvar_tree_node_cvar(&component->branch, &component->code);
            ImGui::End();
        };
        ui.runFrames(2, body);
    }
    ImVec2 inspectorBox() const
    {
        for (ImGuiWindow* window : ui.context()->Windows)
            if (std::string_view(window->Name).starts_with("Inspector/##TextEditor"))
                return window->Rect().GetCenter();
        ADD_FAILURE() << "no text box in the inspector";
        return ImVec2();
    }
    void typeInto(ImVec2 at, const char* text)
    {
        ui.click(at, 0, body);
        ui.pressKey(GLFW_KEY_LEFT_CONTROL);
        tap(GLFW_KEY_END);
        ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
        type(text);
        ui.runFrames(6, body);
    }
    size_t gaveWay() const
    {
        const std::string text = log();
        size_t count = 0;
        const std::string line =
            "sample: the text waiting in the Shader Editor gave way to the text typed in the inspector";
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
};

// A text typed both in the Shader Editor and in the inspector's own box keeps what was typed last; what waited in the
// Shader Editor and gave way is named in a line, and nothing typed is lost without one.
TEST_F(ShaderEditorAndInspector, TheTextTypedLastIsKept)
{
    // Typed in the inspector with nothing waiting: the Shader Editor shows it, and its wait does not undo it.
    typeInto(inspectorBox(), "a");
    EXPECT_EQ(component->code.string_value, "a");
    EXPECT_EQ(shaderEditorState->editor.GetText(), "a");
    ui.runFrames(60, body);
    EXPECT_EQ(component->code.string_value, "a");

    // Typed in the Shader Editor, then in the inspector before the wait ended: the inspector's text is kept.
    typeInto(ImVec2(400, 300), "b");
    ASSERT_EQ(component->code.string_value, "a") << "still waiting";
    typeInto(inspectorBox(), "c");
    EXPECT_EQ(component->code.string_value, "ac");
    EXPECT_EQ(shaderEditorState->editor.GetText(), "ac");
    EXPECT_EQ(gaveWay(), 1u) << log();
    ui.runFrames(60, body);
    EXPECT_EQ(component->code.string_value, "ac");

    // The inspector's box entered while text waits, the wait ending, then typing there: the box took the text the
    // Shader Editor wrote, and both edits are kept.
    typeInto(ImVec2(400, 300), "d");
    ui.click(inspectorBox(), 0, body);
    ui.runFrames(60, body);
    ASSERT_EQ(component->code.string_value, "acd");
    typeInto(inspectorBox(), "e");
    EXPECT_EQ(component->code.string_value, "acde");
    EXPECT_EQ(shaderEditorState->editor.GetText(), "acde");
    EXPECT_EQ(gaveWay(), 1u) << log();
}
} // namespace
