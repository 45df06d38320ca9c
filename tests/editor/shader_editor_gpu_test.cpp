#include "editor/cvar_rows.h"
#include "editor/event_log.h"
#include "editor/shader_editor.h"
#include "fx/texture/post_custom.h"
#include "texture_gpu_fixture.h"

#include <string_view>

namespace
{
// A custom post node edited in the Shader Editor, with the Event log the editor makes.
struct ShaderEditorCompile : TextureComponentGpuTest
{
    void SetUp() override
    {
        TextureComponentGpuTest::SetUp();
        eventLogInstall(&log);
        shaderEditorState = &state;
    }
    void TearDown() override
    {
        shaderEditorState = nullptr;
        eventLogInstall(nullptr);
        TextureComponentGpuTest::TearDown();
    }

    // Editor frames, each with the node's setup as the post chain runs it.
    void frames(postcustomfx* node, int count)
    {
        for (int frame = 0; frame < count; ++frame)
        {
            node->setup_frame();
            shaderEditorCountdown(state, false);
            shaderEditorCollectErrorMarks(state);
        }
    }
    size_t count(std::string_view needle) const
    {
        const std::string_view text(log.Text(), size_t(log.Size()));
        size_t found = 0;
        for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
            ++found;
        return found;
    }

    EventLog log;
    ShaderEditorState state;
};

// A compile error typed into the text is marked on its line; once mended, one line says that the text compiles, and
// no mark is left.
TEST_F(ShaderEditorCompile, AMendedErrorIsSaidToCompileOnceAndLeavesNoMarks)
{
    auto* node = make<postcustomfx>("PostCustom", "Scanlines");
    node->program.string_value = "\n{\n    outColor *= params.param1;\n}\n";
    frames(node, 1);
    ASSERT_TRUE(postProgramUsable(node->current));
    uiOpenInShaderEditor(node->GetCvarBranch(), &node->program);

    state.editor.SetCursorPosition({2, 0});
    state.editor.InsertText("bogus;");
    shaderEditorCountdown(state, true);
    frames(node, 60);
    ASSERT_EQ(node->program.string_value, "\n{\nbogus;    outColor *= params.param1;\n}\n");
    ASSERT_FALSE(postProgramUsable(node->current));
    EXPECT_EQ(state.editor.GetErrorMarkers().count(3), 1u) << log.Text();
    EXPECT_EQ(count("Scanlines: compiled"), 0u);

    state.editor.SetSelection({2, 0}, {2, 6});
    state.editor.Backspace();
    shaderEditorCountdown(state, true);
    frames(node, 60);
    ASSERT_TRUE(postProgramUsable(node->current)) << log.Text();
    EXPECT_EQ(count("Scanlines: compiled\n"), 1u) << log.Text();
    EXPECT_TRUE(state.editor.GetErrorMarkers().empty());

    // Only after an error: a text that built before builds again without the line.
    node->VariableTextSettled(&node->program);
    frames(node, 2);
    EXPECT_EQ(count("Scanlines: compiled"), 1u);
}
} // namespace
