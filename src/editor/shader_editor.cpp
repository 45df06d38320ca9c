#include "editor/shader_editor.h"

#include "core/project.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"

#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>

ShaderEditorState* shaderEditorState = nullptr;

namespace
{
constexpr int32_t kWriteBackFrames = 50;

EngineComponent* findComponent(const ShaderEditorState& state)
{
    const bool projectAlive =
        state.project && (state.project == globalProject ||
                          std::find(projectList.begin(), projectList.end(), state.project) != projectList.end());
    if (!projectAlive)
        return nullptr;
    for (EngineComponent* component : state.project->components)
        if (component->runtimeId == state.componentId)
            return component;
    return nullptr;
}

void writeBack(ShaderEditorState& state)
{
    if (!state.variableUuid)
        return;
    EngineComponent* component = findComponent(state);
    CvarTreeNode* branch = component ? component->GetCvarBranch() : nullptr;
    Cvar* cvar = branch ? CvarTreeFindByUuid(state.variableUuid, branch) : nullptr;
    if (!cvar)
    {
        state.project = nullptr;
        state.componentId = 0;
        state.variableUuid = 0;
        state.editor.SetText("<engine component and variable no assigned>");
        return;
    }
    const std::string text = state.editor.GetText();
    if (text == cvar->string_value)
        return;
    cvar->string_value = text;
    if (branch->owner)
        branch->owner->VariableResourceModified(cvar);
    else if (EngineComponent* owner = findCvarNodeOwner(branch->parent))
        owner->VariableResourceModified(cvar);
}
} // namespace

void shaderEditorCountdown(ShaderEditorState& state, bool textChanged)
{
    if (textChanged)
        state.countdown = kWriteBackFrames;
    if (state.countdown >= 1 && --state.countdown > 0)
        return;
    writeBack(state);
    state.countdown = kWriteBackFrames;
}

void uiDrawShaderEditor()
{
    if (!shaderEditorState)
        return;
    ShaderEditorState& state = *shaderEditorState;
    const bool open = ImGui::Begin("Shader Editor", nullptr,
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoNavFocus);
    if (open)
    {
        ImGui::BeginChild("##TextRenderer", ImVec2(0, 0), false,
                          ImGuiWindowFlags_AlwaysHorizontalScrollbar | ImGuiWindowFlags_NoMove);
        state.mouseOverText = GImGui->HoveredWindow == ImGui::GetCurrentWindow();
        state.editor.Render();
        ImGui::EndChild();
    }
    else
        state.mouseOverText = false;
    // A collapsed window still writes back what was typed.
    shaderEditorCountdown(state, open && state.editor.IsTextChanged());
    ImGui::End();
}
