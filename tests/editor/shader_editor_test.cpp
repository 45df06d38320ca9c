#include "cvar_editing_test_support.h"
#include "editor/cvar_rows.h"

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
    ASSERT_EQ(shader.variableUuid, component->code.uuid);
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
    EXPECT_EQ(component->modified, std::vector<Cvar*>{&component->code});

    // Choosing the open variable again keeps what is being typed.
    shader.editor.InsertText("y");
    uiOpenInShaderEditor(&component->branch, &component->code);
    EXPECT_EQ(shader.editor.GetText(), "xxxxxxxxxxyvoid main() {}");

    // A project switch does not lose the edit: the component is found in its own project.
    projectMakeCurrent(&other);
    EXPECT_EQ(framesUntilWritten(shader, component->code, "xxxxxxxxxxyvoid main() {}", 50), 50);
}

TEST_F(ShaderEditorTest, DeletedComponentUnassignsTheEditor)
{
    SampleComponent* component = add("custom");
    uiOpenInShaderEditor(&component->branch, &component->code);
    shader.editor.SelectAll();
    shader.editor.Backspace();
    shaderEditorCountdown(shader, true);
    currentProject->components.clear();
    for (int frame = 0; frame < 50 && shader.variableUuid; ++frame)
        shaderEditorCountdown(shader, false);
    EXPECT_EQ(shader.variableUuid, 0u);
    EXPECT_EQ(shader.componentId, 0);
    EXPECT_EQ(shader.editor.GetText(), kUnassigned);
    EXPECT_EQ(component->code.string_value, "void main() {}");
}
} // namespace
