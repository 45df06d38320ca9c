#include "core/project.h"
#include "editor/cvar_rows.h"
#include "editor/event_log.h"
#include "editor/shader_editor.h"
#include "fx/scene/material_node.h"
#include "fx/texture/post_custom.h"
#include "renderer/materials/material.h"
#include "shaders/shader_compiler.h"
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

    // A project made beside the test's, with its nodes: they go with it current, as in the editor.
    void dropCopy(Project* copy)
    {
        projectMakeCurrent(copy);
        for (EngineComponent* component : copy->components)
            delete component;
        copy->components.clear();
        projectList = {project};
        projectMakeCurrent(project);
        delete copy;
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

// A brace left open shows only at the template's next line: the message names the text's last line, under its
// project, and marks it.
TEST_F(ShaderEditorCompile, AnErrorAfterTheEndOfAProjectsTextNamesItsLastLine)
{
    auto* node = make<postcustomfx>("PostCustom", "Scanlines");
    node->program.string_value = "\n{\n    outColor *= params.param1;\n";
    uiOpenInShaderEditor(node->GetCvarBranch(), &node->program);
    frames(node, 1);
    ASSERT_FALSE(postProgramUsable(node->current));
    EXPECT_EQ(count("texture/Scanlines:3: error: "), 1u) << log.Text();
    EXPECT_EQ(count("(found after the end of the text)\n"), 1u) << log.Text();
    EXPECT_EQ(count("[text:Scanlines]"), 0u) << log.Text();
    EXPECT_EQ(state.editor.GetErrorMarkers().count(3), 1u) << log.Text();
}

// A name holding quotes, a backslash and a letter beyond ASCII: its errors name it as it is named and mark its text
// alone, not the text of a node whose name would read the same with those characters replaced.
TEST_F(ShaderEditorCompile, AnErrorNamesANodeAsItIsNamedWhateverItsNameHolds)
{
    auto* odd = make<postcustomfx>("PostCustom", "Scan \"lines\" \\ \xc3\xa9");
    auto* plain = make<postcustomfx>("PostCustom", "Scan _lines_ _ \xc3\xa9");
    ASSERT_EQ(odd->name, "Scan \"lines\" \\ \xc3\xa9");
    const std::string broken = "\n{\n    outColor *= nope;\n}\n";
    odd->program.string_value = broken;
    plain->program.string_value = broken;
    uiOpenInShaderEditor(plain->GetCvarBranch(), &plain->program);
    frames(odd, 1);
    ASSERT_FALSE(postProgramUsable(odd->current));
    EXPECT_EQ(count("texture/Scan \"lines\" \\ \xc3\xa9:3: error: 'nope' : undeclared identifier"), 1u) << log.Text();
    EXPECT_TRUE(state.editor.GetErrorMarkers().empty()) << "the other node's text is open";

    uiOpenInShaderEditor(odd->GetCvarBranch(), &odd->program);
    odd->VariableTextSettled(&odd->program);
    frames(odd, 2);
    EXPECT_EQ(state.editor.GetErrorMarkers().count(3), 1u) << log.Text();
    EXPECT_EQ(count("Scan _lines_ _"), 0u) << log.Text();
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

    dropCopy(copy);
}

// The fragment stage a material node's surfaces draw with in the deferred pass, built from its text as it is now.
const Shader& materialStage(materialnode* node, const std::string& text)
{
    node->params.shader.string_value = text;
    node->VariableTextSettled(&node->params.shader);
    materialGetProgram(node->params.material, MaterialPassDeferred);
    return *node->params.material->deferredProgram->fragment;
}

// One text is one program whatever the nodes and projects that hold it are called: copies of a custom post text in
// two projects, and one material text in two nodes of a project, build it once and share its stages. A compile error
// in it is named once under each of them, and a text changed in one builds a program for that one alone.
TEST_F(ShaderEditorCompile, CopiesOfOneTextBuildOneProgramAndEachNamesItsErrors)
{
    if (materialRegistry.empty())
        materialInitBuiltins();
    const std::string post = "\n{\n    outColor *= params.param1;\n}\n";
    auto* shown = make<postcustomfx>("PostCustom", "Scanlines");
    shown->program.string_value = post;
    auto* copper = make<materialnode>("Material", "Copper");
    auto* brass = make<materialnode>("Material", "Brass");
    Project* copy = projectCreate("copy");
    projectList.push_back(copy);
    projectMakeCurrent(copy);
    auto* namesake = make<postcustomfx>("PostCustom", "Scanlines");
    namesake->program.string_value = post;
    projectMakeCurrent(project);

    // Each node builds with its own project current, as the player runs them.
    const auto build = [&](const std::string& postText, const std::string& copyText)
    {
        shown->program.string_value = postText;
        shown->VariableTextSettled(&shown->program);
        shown->setup_frame();
        projectMakeCurrent(copy);
        namesake->program.string_value = copyText;
        namesake->VariableTextSettled(&namesake->program);
        namesake->setup_frame();
        projectMakeCurrent(project);
    };
    const std::string material =
        "#define MATERIAL_OVERRIDE_ALBEDO 1\n"
        "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords,\n"
        "                       vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
        "{\n    return vec4(0.9, 0.5, 0.2, 1.0);\n}\n";
    build(post, post);
    ASSERT_TRUE(postProgramUsable(shown->current) && postProgramUsable(namesake->current)) << log.Text();
    ASSERT_EQ(materialStage(copper, material).errorFlags, 0u) << log.Text();
    const int32_t copperId = materialStage(copper, material).id;
    const uint32_t missesBefore = shaderStageCacheMisses();
    EXPECT_EQ(materialStage(brass, material).id, copperId);
    EXPECT_EQ(shaderStageCacheMisses(), missesBefore) << "the second material node compiles nothing";
    EXPECT_EQ(namesake->current->fragment->id, shown->current->fragment->id);
    EXPECT_EQ(namesake->current->vertex->id, shown->current->vertex->id);

    // The same error everywhere: each text is named under its own project and node, once.
    const std::string broken = post + "q = 1.0;\n";
    build(broken, broken);
    std::string brokenMaterial = material;
    brokenMaterial.replace(brokenMaterial.find("0.9, 0.5, 0.2, 1.0"), 18, "oops");
    materialStage(copper, brokenMaterial);
    materialStage(brass, brokenMaterial);
    ASSERT_FALSE(postProgramUsable(shown->current) || postProgramUsable(namesake->current));
    EXPECT_EQ(count("\ntexture/Scanlines:5: error: 'q' : undeclared identifier"), 1u) << log.Text();
    EXPECT_EQ(count("\ncopy/Scanlines:5: error: 'q' : undeclared identifier"), 1u) << log.Text();
    // The material's text is in each pass's program: named once in each, under each node.
    const size_t copperLines = count("\ntexture/Copper:5: error: 'oops' : undeclared identifier");
    EXPECT_GE(copperLines, 1u) << log.Text();
    EXPECT_EQ(count("\ntexture/Brass:5: error: 'oops' : undeclared identifier"), copperLines) << log.Text();
    EXPECT_EQ(count("@"), 0u) << "no line names a text by its token:\n" << log.Text();

    // Mended, then changed in one of each pair: that one builds a program of its own, the other keeps its stages.
    build(post, post);
    materialStage(copper, material);
    ASSERT_EQ(materialStage(brass, material).id, copperId);
    const int32_t shownId = shown->current->fragment->id;
    build(post, post + "// the copy's own\n");
    EXPECT_EQ(shown->current->fragment->id, shownId);
    EXPECT_NE(namesake->current->fragment->id, shownId);
    EXPECT_EQ(namesake->current->vertex->id, shown->current->vertex->id);
    EXPECT_NE(materialStage(brass, material + "// brass\n").id, copperId);
    EXPECT_EQ(materialStage(copper, material).id, copperId);

    dropCopy(copy);
}
} // namespace
