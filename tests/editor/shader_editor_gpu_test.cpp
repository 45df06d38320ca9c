#include "core/project.h"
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
    EXPECT_EQ(count("texture/Scanlines: compiled"), 0u);

    state.editor.SetSelection({2, 0}, {2, 6});
    state.editor.Backspace();
    shaderEditorCountdown(state, true);
    frames(node, 60);
    ASSERT_TRUE(postProgramUsable(node->current)) << log.Text();
    EXPECT_EQ(count("\ntexture/Scanlines: compiled\n"), 1u) << log.Text();
    EXPECT_TRUE(state.editor.GetErrorMarkers().empty());

    // Only after an error: a text that built before builds again without the line.
    node->VariableTextSettled(&node->program);
    frames(node, 2);
    EXPECT_EQ(count("Scanlines: compiled"), 1u);
}

// Two projects copied from one another share their nodes' names and uuids. An error typed into one's text, built when
// the other's namesake is opened, is said under its own project, and marks nothing on the namesake's text.
TEST_F(ShaderEditorCompile, AnErrorInOneProjectsTextIsNamedByItsProjectAndMarksNoNamesake)
{
    auto* shown = make<postcustomfx>("PostCustom", "Scanlines");
    shown->program.string_value = "\n{\n    outColor *= params.param1;\n}\n";
    frames(shown, 1);
    Project* copy = projectCreate("copy");
    projectList.push_back(copy);
    projectMakeCurrent(copy);
    auto* namesake = make<postcustomfx>("PostCustom", "Scanlines");
    namesake->uuid = shown->uuid;
    namesake->program.string_value = shown->program.string_value;
    namesake->setup_frame();
    ASSERT_TRUE(postProgramUsable(namesake->current));

    uiOpenInShaderEditor(namesake->GetCvarBranch(), &namesake->program);
    state.editor.SetCursorPosition({4, 0});
    state.editor.InsertText("q = 1.0;\n");
    shaderEditorCountdown(state, true);
    // The other project shown, its namesake opened: the waiting text goes to its node, which builds it.
    projectMakeCurrent(project);
    uiOpenInShaderEditor(shown->GetCvarBranch(), &shown->program);
    ASSERT_EQ(namesake->program.string_value, "\n{\n    outColor *= params.param1;\n}\nq = 1.0;\n");
    for (int frame = 0; frame < 3; ++frame)
    {
        projectMakeCurrent(copy);
        namesake->setup_frame();
        projectMakeCurrent(project);
        frames(shown, 1);
    }
    ASSERT_FALSE(postProgramUsable(namesake->current));
    EXPECT_EQ(count("copy/Scanlines:5: error: 'q' : undeclared identifier"), 1u) << log.Text();
    EXPECT_EQ(count("texture/Scanlines:"), 0u) << log.Text();
    EXPECT_TRUE(state.editor.GetErrorMarkers().empty());
    EXPECT_EQ(state.editor.GetText(), shown->program.string_value);

    // The copy's node goes with its project current, as in the editor.
    projectMakeCurrent(copy);
    delete namesake;
    copy->components.clear();
    projectList = {project};
    projectMakeCurrent(project);
    delete copy;
}
} // namespace
