#include "editor/graph_node_toolbox.h"

#include "core/project.h"
#include "editor/editor_shell.h"
#include "editor/node_editor.h"
#include "editor/window_layout.h"
#include "graph/component_naming.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"

#include <fmt/format.h>
#include <imgui.h>

namespace
{
constexpr int32_t kKindCount = int32_t(ComponentKind::Operator) + 1;

void addComponent(const ComponentTypeInfo& row)
{
    // Other nodes name a component's outputs by its name: a new one takes a name no other node has, as a paste does.
    EngineComponent* component = row.factory(uniqueComponentName(fmt::format("{0}", row.displayName)));
    if (!component)
        return;
    // Both are no-ops unless the component is transformable.
    component->addChildInputPin();
    component->addEntityOutputPin();
    appendComponentToCurrentList(component);
    uiPlaceComponentOnCanvas(component, {0.0f, 0.0f});
}

void drawButtons()
{
    for (const int32_t type : uiToolboxTypes())
    {
        const ComponentTypeInfo& row = ComponentRegistry[size_t(type)];
        ImVec4 colour = uiKindColour(int32_t(row.kind), 0.3f);
        colour.w = 1.0f;
        ImGui::PushID(type);
        ImGui::PushStyleColor(ImGuiCol_Button, colour);
        const bool clicked = ImGui::Button(row.displayName);
        ImGui::PopStyleColor();
        ImGui::PopID();
        if (clicked && currentComponents)
            addComponent(row);
    }
}
} // namespace

std::vector<int32_t> uiToolboxTypes()
{
    std::vector<int32_t> types;
    for (int32_t kind = 0; kind < kKindCount; ++kind)
        for (const ComponentTypeInfo& row : ComponentRegistry)
            if (int32_t(row.kind) == kind && row.factory)
                types.push_back(int32_t(row.type));
    return types;
}

void uiDrawGraphNodeToolbox()
{
    uiPlaceWindow("Graph Node Toolbox");
    if (ImGui::Begin("Graph Node Toolbox"))
    {
        // A layout fitted into a smaller window may leave it narrower than its longest name.
        if (ImGui::BeginChild("GraphNodeToolbox", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar))
            drawButtons();
        ImGui::EndChild();
    }
    ImGui::End();
}
