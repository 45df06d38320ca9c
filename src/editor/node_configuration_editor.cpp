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

std::set<PinnedComponent> pinnedComponents;

namespace
{
// The place of the project in the list; past its end for the global project and any other.
size_t listPlace(const Project* project)
{
    return size_t(std::find(projectList.begin(), projectList.end(), project) - projectList.begin());
}

// The pinned component in its own project; null when it or its project is gone.
EngineComponent* pinnedComponent(const PinnedComponent& pin)
{
    if (!projectLoaded(pin.project))
        return nullptr;
    const std::vector<EngineComponent*>& components =
        pin.project == currentProject && currentComponents ? *currentComponents : pin.project->components;
    for (EngineComponent* component : components)
        if (component->uuid == pin.uuid)
            return component;
    return nullptr;
}

// The project whose list holds a shown component; a component of no list counts as the current project's.
Project* ownerOf(const EngineComponent* component)
{
    Project* project = componentProject(component);
    return project ? project : currentProject;
}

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

// The header colour of a component's branch. It is drawn, not stored: looking at a node changes nothing saved.
vec4 kindColour(const EngineComponent* component)
{
    const ComponentTypeInfo* info = componentRegistryAt(component->typeId);
    const float kind = info ? float(int32_t(info->kind)) : 0.0f;
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(kind / 10.75f, 0.4f, 1.0f, r, g, b);
    return {r, g, b, b};
}
} // namespace

bool PinnedComponent::operator<(const PinnedComponent& other) const
{
    if (uuid != other.uuid)
        return uuid < other.uuid;
    const size_t place = listPlace(project), otherPlace = listPlace(other.project);
    return place != otherPlace ? place < otherPlace : std::less<const Project*>()(project, other.project);
}

bool nodeConfigurationPinned(const Project* project, const EngineComponent* component)
{
    return pinnedComponents.count({project, component->uuid}) != 0;
}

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
    for (const PinnedComponent& pin : pinnedComponents)
    {
        EngineComponent* component = pinnedComponent(pin);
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
        if (!nodeConfigurationPinned(currentProject, component))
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
        // A pinned component of another project hears of it with its own project current.
        const CurrentProjectScope ownProject(ownerOf(other));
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
        Project* shownProject = currentProject;
        for (size_t i = 0; i < shown.size(); ++i)
        {
            EngineComponent* component = shown[i];
            // A pinned component of another project is edited in its own project (its resources, its names), and
            // its header says which.
            Project* owner = ownerOf(component);
            const CurrentProjectScope ownProject(owner);
            ImGui::PushID(component->runtimeId);
            if (owner && owner != shownProject)
            {
                ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1.0f), "[%s]", owner->name.c_str());
                ImGui::SameLine();
            }
            const bool pinned = nodeConfigurationPinned(owner, component);
            if (pinned)
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.4f, 1.0f, 0.4f, 1.0f));
            const bool pinPressed = ImGui::Button("\xef\x82\x8d"); // U+F08D thumbtack
            if (pinned)
                ImGui::PopStyleColor();
            if (pinPressed && pinned)
                pinnedComponents.erase({owner, component->uuid});
            else if (pinPressed)
                pinnedComponents.insert({owner, component->uuid});
            ImGui::SameLine();
            uiDrawTagsEditor(component);
            if (CvarTreeNode* branch = component->GetCvarBranch())
            {
                // The name changes at Enter, with the references to its outputs; the widget keeps the text typed
                // until then.
                std::string edited = component->name;
                if (ImGui::InputText("Name", &edited, ImGuiInputTextFlags_EnterReturnsTrue))
                    uiRenameComponent(component, edited);
                if (Cvar* cvar = uiDrawCvarTreeNode(branch, CvarTreeLook{kindColour(component), true}))
                {
                    changed = cvar;
                    changedComponent = component;
                }
                branch->branch_name = component->name;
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
