#include "editor/node_configuration_editor.h"

#include "core/project.h"
#include "editor/cvar_rows.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "graph/component_naming.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <strings.h>

std::set<int64_t> pinnedComponents;

namespace
{
EngineComponent* componentWhere(auto predicate)
{
    if (!currentComponents)
        return nullptr;
    const auto found = std::find_if(currentComponents->begin(), currentComponents->end(), predicate);
    return found == currentComponents->end() ? nullptr : *found;
}

void copyValue(const Cvar* from, Cvar* to)
{
    switch (from->type)
    {
    case CvarType::Bool:
    case CvarType::Int:
        to->value.x = from->value.x;
        break;
    case CvarType::Float:
    case CvarType::Color:
    case CvarType::Vec3:
    case CvarType::Vec2:
        to->value = from->value;
        break;
    default:
        break;
    }
}

bool copied(CvarType type)
{
    return type == CvarType::Bool || type == CvarType::Int || type == CvarType::Float || type == CvarType::Color ||
           type == CvarType::Vec3 || type == CvarType::Vec2;
}

void setBranchColour(EngineComponent* component, CvarTreeNode* branch)
{
    const ComponentTypeInfo* info = componentRegistryAt(component->typeId);
    const float kind = info ? float(int32_t(info->kind)) : 0.0f;
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(kind / 10.75f, 0.4f, 1.0f, r, g, b);
    branch->color = {r, g, b, b};
}
} // namespace

bool uiCvarPathFinder::operator()(CvarTreeNode* node, Cvar* cvar) const
{
    if (cvar != wanted)
        return false;
    *path = CvarTreeNodePath(node);
    return true;
}

std::vector<EngineComponent*> nodeConfigurationShownComponents(const std::vector<int32_t>& selectedIds)
{
    std::vector<EngineComponent*> shown;
    for (int64_t uuid : pinnedComponents)
    {
        EngineComponent* component =
            componentWhere([uuid](const EngineComponent* c) { return int64_t(c->uuid) == uuid; });
        if (!component)
            continue;
        component->shownInConfigEditor = true;
        shown.push_back(component);
    }
    for (int32_t id : selectedIds)
    {
        EngineComponent* component = componentWhere([id](const EngineComponent* c) { return c->runtimeId == id; });
        if (!component)
            continue;
        component->selected = true;
        if (!pinnedComponents.count(int64_t(component->uuid)))
            shown.push_back(component);
    }
    return shown;
}

void nodeConfigurationCopyToShown(const std::vector<EngineComponent*>& shown, EngineComponent* source, Cvar* changed)
{
    if (!copied(changed->type) || !source->GetCvarBranch())
        return;
    std::string path;
    CvarTreeAnyOf(source->GetCvarBranch(), uiCvarPathFinder{changed, &path});
    for (EngineComponent* other : shown)
    {
        CvarTreeNode* branch = other->GetCvarBranch();
        if (other == source || other->typeId != source->typeId || !branch)
            continue;
        const std::string otherPath = path.empty() ? branch->branch_name : branch->branch_name + "/" + path;
        // The other component may lack the branch or the cvar; it is left as it is.
        CvarTreeNode* node = CvarTreeFindByPath(otherPath, branch);
        if (!node)
            continue;
        const auto target = std::find_if(node->variables.begin(), node->variables.end(),
                                         [changed](const Cvar* cvar)
                                         { return strcasecmp(cvar->name.c_str(), changed->name.c_str()) == 0; });
        if (target == node->variables.end())
            continue;
        copyValue(changed, *target);
        keyframeHoldEdit(*target);
        notifyVariableChanged(node, *target);
    }
}

void uiDrawTagsEditor(EngineComponent* component)
{
    std::vector<std::string> tags;
    bool changed = false;
    ImGui::PushID("Tags");
    if (ImGui::Button("Add Tag"))
    {
        tags.push_back(fmt::format("New Tag {0}", tags.size()));
        changed = true;
    }
    const std::vector<std::string> existing = component->tags;
    for (size_t i = 0; i < existing.size(); ++i)
    {
        ImGui::PushID(fmt::format("Tag{0}", i).c_str());
        std::string tag = existing[i];
        const bool edited = ImGui::InputText("Tag", &tag);
        ImGui::SameLine();
        if (ImGui::Button("Remove"))
            changed = true;
        else
        {
            // Each name once: a repeated name is dropped.
            if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                tags.push_back(tag);
            else
                changed = true;
            changed |= edited;
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    if (changed)
        component->tags = std::move(tags);
}

void uiDrawNodeConfigurationEditor()
{
    ImGui::Begin("Node Configuration Editor");
    ImGui::BeginChild("NodeConfigurationEditor");
    const std::vector<int32_t> selected =
        nodeEditor ? std::vector<int32_t>(nodeEditor->selectedIds.begin(), nodeEditor->selectedIds.end())
                   : std::vector<int32_t>();
    // Each new selection starts at its top: a scroll position kept from the last one may show nothing of it.
    static std::set<int32_t> lastSelection;
    if (std::set<int32_t> now(selected.begin(), selected.end()); now != lastSelection)
    {
        ImGui::SetScrollY(0.0f);
        lastSelection = std::move(now);
    }
    if (!selected.empty() || !pinnedComponents.empty())
    {
        const std::vector<EngineComponent*> shown = nodeConfigurationShownComponents(selected);
        EngineComponent* changedComponent = nullptr;
        Cvar* changed = nullptr;
        for (size_t i = 0; i < shown.size(); ++i)
        {
            EngineComponent* component = shown[i];
            ImGui::PushID(component->runtimeId);
            const bool pinned = pinnedComponents.count(int64_t(component->uuid)) != 0;
            if (pinned)
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.4f, 1.0f, 0.4f, 1.0f));
            const bool pinPressed = ImGui::Button("\xef\x82\x8d"); // U+F08D thumbtack
            if (pinned)
                ImGui::PopStyleColor();
            if (pinPressed && pinned)
                pinnedComponents.erase(int64_t(component->uuid));
            else if (pinPressed)
                pinnedComponents.insert(int64_t(component->uuid));
            ImGui::SameLine();
            uiDrawTagsEditor(component);
            if (CvarTreeNode* branch = component->GetCvarBranch())
            {
                // The name changes at Enter, with the references to its outputs; the widget keeps the text typed
                // until then.
                std::string edited = component->name;
                if (ImGui::InputText("Name", &edited, ImGuiInputTextFlags_EnterReturnsTrue))
                    uiRenameComponent(component, edited);
                branch->open = 1;
                if (Cvar* cvar = uiDrawCvarTreeNode(branch))
                {
                    changed = cvar;
                    changedComponent = component;
                }
                branch->branch_name = component->name;
                setBranchColour(component, branch);
            }
            if (i + 1 < shown.size())
                ImGui::Separator();
            ImGui::PopID();
        }
        if (changed && ImGui::GetIO().KeyShift)
            nodeConfigurationCopyToShown(shown, changedComponent, changed);
    }
    ImGui::EndChild();
    ImGui::End();
}

void uiRenameComponent(EngineComponent* component, const std::string& name)
{
    // The node rebuilds under its new name from the text the user sees.
    shaderEditorApplyTyped();
    renameComponent(component, name);
}
