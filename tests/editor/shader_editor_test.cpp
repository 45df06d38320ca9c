#include "cvar_editing_test_support.h"
#include "editor/cvar_rows.h"
#include "editor/event_log.h"

namespace
{
using ShaderEditorTest = CvarEditingTest;

constexpr const char* kUnassigned = "<engine component and variable no assigned>";

// Frames run until the text reaches the cvar; -1 when it does not within the limit.
int framesUntilWritten(ShaderEditorState& state, const Cvar& cvar, const std::string& text, int limit)
{
    for (int frame = 1; frame <= limit; ++frame)
    {
        shaderEditorCountdown(state, false);
        if (cvar.string_value == text)
            return frame;
    }
    return -1;
}

TEST_F(ShaderEditorTest, TextIsWrittenBackFiftyFramesAfterTheLastChange)
{
    SampleComponent* component = add("custom");
    uiOpenInShaderEditor(&component->branch, &component->code);
    ASSERT_EQ(shader.variable, &component->code);
    EXPECT_EQ(component->code.uuid, 0u) << "opening a text gives it no uuid: looking changes nothing saved";
    EXPECT_EQ(shader.editor.GetText(), "void main() {}");

    // Ten frames of typing, then quiet.
    for (int frame = 0; frame < 10; ++frame)
    {
        shader.editor.InsertText("x");
        shaderEditorCountdown(shader, true);
    }
    EXPECT_EQ(component->code.string_value, "void main() {}");
    // The frame of the last change counts as the first of the fifty.
    EXPECT_EQ(framesUntilWritten(shader, component->code, "xxxxxxxxxxvoid main() {}", 60), 49);
    // Written back once the typing stopped: the component is told it need not wait again.
    EXPECT_EQ(component->settled, std::vector<Cvar*>{&component->code});
    EXPECT_TRUE(component->modified.empty());

    // Choosing the open variable again keeps what is being typed.
    shader.editor.InsertText("y");
    uiOpenInShaderEditor(&component->branch, &component->code);
    EXPECT_EQ(shader.editor.GetText(), "xxxxxxxxxxyvoid main() {}");

    // A project switch does not lose the edit: the component is found in its own project.
    projectMakeCurrent(&other);
    EXPECT_EQ(framesUntilWritten(shader, component->code, "xxxxxxxxxxyvoid main() {}", 50), 50);
}

// A text the editor did not type into, changed elsewhere (a load, a snippet, another box), is what the node keeps and
// what the editor then shows.
TEST_F(ShaderEditorTest, ATextChangedElsewhereWhileNothingWasTypedIsKept)
{
    SampleComponent* component = add("custom");
    uiOpenInShaderEditor(&component->branch, &component->code);
    component->code.string_value = "void main() { changed(); }";
    for (int frame = 0; frame < 60; ++frame)
        shaderEditorCountdown(shader, false);
    EXPECT_EQ(component->code.string_value, "void main() { changed(); }");
    EXPECT_EQ(shader.editor.GetText(), "void main() { changed(); }");
    EXPECT_TRUE(component->modified.empty() && component->settled.empty());
}

TEST_F(ShaderEditorTest, DeletedComponentUnassignsTheEditor)
{
    SampleComponent* component = add("custom");
    uiOpenInShaderEditor(&component->branch, &component->code);
    shader.editor.SelectAll();
    shader.editor.Backspace();
    shaderEditorCountdown(shader, true);
    currentProject->components.clear();
    for (int frame = 0; frame < 50 && shader.variable; ++frame)
        shaderEditorCountdown(shader, false);
    EXPECT_EQ(shader.variable, nullptr);
    EXPECT_EQ(shader.componentId, 0);
    EXPECT_EQ(shader.editor.GetText(), kUnassigned);
    EXPECT_EQ(component->code.string_value, "void main() {}");
    EXPECT_NE(log().find("custom is gone: the text waiting in the Shader Editor went with it"), std::string::npos)
        << log();
}
} // namespace

// The compiler names a user's text after its project and component; messages that arrive after the write-back mark its
// lines, and those about a namesake in another project or another component do not.
TEST_F(ShaderEditorTest, CompilerMessagesAboutTheOpenTextMarkItsLines)
{
    struct InstalledLog
    {
        InstalledLog() { eventLogInstall(&log); }
        ~InstalledLog() { eventLogInstall(nullptr); }
        EventLog log;
    } installed;
    EventLog& log = installed.log;
    SampleComponent* component = add("custom");
    add("customer");
    uiOpenInShaderEditor(&component->branch, &component->code);
    log.AddLine("shown/custom:1: error: before the edit");
    shader.editor.InsertText("x");
    ASSERT_NE(framesUntilWritten(shader, component->code, "xvoid main() {}", 60), -1);
    for (const char* line :
         {"0:<shown/custom><[text:custom]>", "shown/custom:3: error: 'x' : undeclared identifier",
          "shown/customer:2: error: another component's", "other/custom:4: error: the namesake's in another project",
          "custom:5: error: no project", "[text:custom]:40: error: the template's", "shown/custom:7: warning: unused",
          "shown/custom: no line"})
        log.AddLine("%s", line);
    shaderEditorCollectErrorMarks(shader);
    const std::map<int32_t, std::string> expected = {{3, "error: 'x' : undeclared identifier"}, {7, "warning: unused"}};
    EXPECT_EQ(shader.editor.GetErrorMarkers(), expected);

    // The text compiling again, and not another's, takes the marks away; an error after that marks again.
    log.AddLine("shown/customer: compiled");
    log.AddLine("other/custom: compiled");
    shaderEditorCollectErrorMarks(shader);
    EXPECT_EQ(shader.editor.GetErrorMarkers(), expected);
    log.AddLine("shown/custom: compiled");
    log.AddLine("shown/custom:2: error: again");
    shaderEditorCollectErrorMarks(shader);
    EXPECT_EQ(shader.editor.GetErrorMarkers(), (std::map<int32_t, std::string>{{2, "error: again"}}));
    log.AddLine("shown/custom: compiled");
    shaderEditorCollectErrorMarks(shader);
    EXPECT_TRUE(shader.editor.GetErrorMarkers().empty());

    // The next write-back starts over; a clean build marks nothing.
    shader.editor.InsertText("y");
    ASSERT_NE(framesUntilWritten(shader, component->code, "xyvoid main() {}", 60), -1);
    shaderEditorCollectErrorMarks(shader);
    EXPECT_TRUE(shader.editor.GetErrorMarkers().empty());
}

// Error marks stay on the lines they were about while edits move them, and go with lines that go.
TEST(ShaderEditorMarks, MarksFollowTheirLinesThroughEditsOrGo)
{
    using C = TextEditor::Coordinates;
    const struct
    {
        const char* edit;
        C from, to; // the selection replaced, empty for an insertion at `from`
        const char* typed;
        bool backspace;
        std::map<int32_t, std::string> expected;
    } cases[] = {
        {"a line added above", {0, 0}, {0, 0}, "x\n", false, {{3, "two"}, {5, "four"}}},
        {"a line added after a marked line", {1, 2}, {1, 2}, "\n", false, {{2, "two"}, {5, "four"}}},
        {"a line break before a marked line's text", {1, 0}, {1, 0}, "\n", false, {{3, "two"}, {5, "four"}}},
        {"typing in a marked line", {1, 1}, {1, 1}, "z", false, {{2, "two"}, {4, "four"}}},
        {"a whole line deleted between", {2, 0}, {3, 0}, "", true, {{2, "two"}, {3, "four"}}},
        {"a marked line merged into the one above", {0, 1}, {1, 1}, "", true, {{3, "four"}}},
        {"the next line joined to a marked one", {1, 2}, {2, 0}, "", true, {{2, "two"}, {3, "four"}}},
        {"a marked line deleted from its start", {1, 0}, {2, 0}, "", true, {{3, "four"}}},
        {"lines pasted over a marked line's end", {3, 1}, {4, 1}, "p\nq\nr", false, {{2, "two"}, {4, "four"}}},
        {"everything replaced", {0, 0}, {4, 2}, "new", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.edit);
        TextEditor editor;
        editor.SetText("l1\nl2\nl3\nl4\nl5");
        editor.SetErrorMarkers({{2, "two"}, {4, "four"}});
        editor.SetSelection(c.from, c.to);
        if (c.backspace)
            editor.Backspace();
        else
            editor.InsertText(c.typed);
        EXPECT_EQ(editor.GetErrorMarkers(), c.expected);
    }
}

// A backup in the middle of the wait writes the typed text for the save but does not end the wait: the component
// hears of it as an edit then, and that the typing stopped fifty frames after the last key, as without a backup.
TEST_F(ShaderEditorTest, ABackupDuringTheWaitSavesTheTextAndTheWaitRunsOn)
{
    SampleComponent* component = add("custom");
    uiOpenInShaderEditor(&component->branch, &component->code);
    shader.editor.InsertText("x");
    shaderEditorCountdown(shader, true);
    for (int frame = 2; frame <= 20; ++frame)
        shaderEditorCountdown(shader, false);
    shaderEditorApplyTyped();
    EXPECT_EQ(component->code.string_value, "xvoid main() {}");
    EXPECT_EQ(component->modified, std::vector<Cvar*>{&component->code});
    EXPECT_TRUE(component->settled.empty());
    int frame = 21;
    for (; frame <= 60 && component->settled.empty(); ++frame)
        shaderEditorCountdown(shader, false);
    EXPECT_EQ(frame - 1, 50);
    EXPECT_EQ(component->settled, std::vector<Cvar*>{&component->code});
    // Nothing waits after that: the next rounds tell nobody.
    for (int more = 0; more < 120; ++more)
        shaderEditorCountdown(shader, false);
    shaderEditorApplyTyped();
    EXPECT_EQ(component->settled.size(), 1u);
    EXPECT_EQ(component->modified.size(), 1u);
}
