/*
 * Manages the shared gradients and draws their editor panel. One record per gradient is entered
 * under its name in the owning registry and in the other registries known here, so a change goes
 * through all of them and then rebakes the gradient texture. The panel edits a separate set of
 * marks for each gradient and copies them back when they change. Add, clone, rename and delete
 * also work without the panel; a rename carries the new name into the nodes that use the gradient
 * and notifies nodes whose gradient moved to another texture row.
 */
#include "editor/gradient_manager.h"

#include "core/log.h"
#include "core/project.h"
#include "editor/gradient_widget.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "graph/resource_users.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <map>
#include <memory>

GradientManagerState* gradientManagerState = nullptr;

namespace
{
// Editor state kept beside a gradient: its marks and the name being typed. It is held by
// unique_ptr, so an empty slot tells widgetRecord that the marks have still to be made.
struct GradientWidgetRecord
{
    ImGradient widget;
    std::string nameEdit; // the name field edits this copy; Enter applies it
};

// Keyed by address, so an entry must go when its gradient is deleted; otherwise a new gradient at
// the same address would show the old marks.
std::map<const Gradient*, std::unique_ptr<GradientWidgetRecord>> widgetRecords;

ResourceRegistry* gradientOwner()
{
    return globalProject && globalProject->registry ? globalProject->registry : currentRegistry;
}

// The owner first, then every other registry that holds gradients of the owner.
std::vector<ResourceRegistry*> gradientRegistries()
{
    std::vector<ResourceRegistry*> registries;
    // The owner can turn up again as the current registry or in the project list, so repeats are
    // skipped, as are projects without a registry.
    auto add = [&registries](ResourceRegistry* registry)
    {
        if (registry && std::find(registries.begin(), registries.end(), registry) == registries.end())
            registries.push_back(registry);
    };
    add(gradientOwner());
    add(currentRegistry);
    for (Project* project : projectList)
        add(project->registry);
    return registries;
}

// Gives null for a missing registry or name, an empty entry, or a resource of another type; the
// type has to be checked before the cast.
const Gradient* namedGradient(const ResourceRegistry* registry, const std::string& name)
{
    if (!registry)
        return nullptr;
    const auto found = registry->resources.find(name);
    if (found == registry->resources.end() || !found->second || found->second->type != PinTypeGradient)
        return nullptr;
    return static_cast<const GradientResource*>(found->second)->gradient;
}

// The projects whose nodes may name the shared gradients: the list, and the current project when it is not in it.
std::vector<Project*> gradientUserProjects()
{
    std::vector<Project*> projects = projectList;
    if (currentProject && std::find(projects.begin(), projects.end(), currentProject) == projects.end())
        projects.push_back(currentProject);
    return projects;
}

// A resource of any type blocks the name in any of the registries, because a gradient is entered
// under the same key in all of them.
bool nameTaken(const std::string& name)
{
    for (ResourceRegistry* registry : gradientRegistries())
    {
        const auto found = registry->resources.find(name);
        if (found != registry->resources.end() && found->second)
            return true;
    }
    return false;
}

// Counts from 1 and fills gaps: with "Unnamed Gradient 1" and "Unnamed Gradient 3" taken, the
// result is "Unnamed Gradient 2".
template <typename Format> std::string firstFreeName(Format format)
{
    for (int32_t i = 1;; ++i)
    {
        std::string name = format(i);
        if (!nameTaken(name))
            return name;
    }
}

// The owner alone adopts the record; the other registries merely point to it. emplace changes
// nothing where the key is already present.
GradientResource* registerEverywhere(const std::string& name, Gradient* gradient)
{
    auto* record = registryAdopt(gradientOwner(), new GradientResource(name));
    record->gradient = gradient;
    for (ResourceRegistry* registry : gradientRegistries())
        registry->resources.emplace(name, record);
    return record;
}

// Matches by record instead of by name and leaves the record itself alive, so a rename can enter
// it again.
void eraseEverywhere(const GradientResource* record)
{
    for (ResourceRegistry* registry : gradientRegistries())
        std::erase_if(registry->resources, [record](const auto& entry) { return entry.second == record; });
}

// A new vector each time, so adding or deleting a gradient does not disturb a caller's loop over
// it.
std::vector<GradientResource*> gradientsByName()
{
    std::vector<GradientResource*> list;
    for (Resource* record : registryListByType(gradientOwner(), PinTypeGradient))
        list.push_back(static_cast<GradientResource*>(record));
    return list;
}

// Collects the gradients anew, so it has to run after the registries have changed. Without a
// loader hook it does nothing.
void updateGradientTexture()
{
    std::vector<Gradient*> gradients;
    for (GradientResource* record : gradientsByName())
        if (record->gradient)
            gradients.push_back(record->gradient);
    if (resourceLoaders().updateGradientTexture)
        resourceLoaders().updateGradientTexture(gradients);
}

GradientWidgetRecord& widgetRecord(Gradient* gradient, bool* made = nullptr)
{
    // operator[] makes an empty slot for an unknown gradient, which the test below fills. The
    // marks are copied just this once: a later change to the entries from elsewhere does not reach
    // an existing widget.
    std::unique_ptr<GradientWidgetRecord>& slot = widgetRecords[gradient];
    if (made)
        *made = !slot;
    if (!slot)
    {
        slot = std::make_unique<GradientWidgetRecord>();
        for (const GradientEntry& entry : gradient->entries)
        {
            slot->widget.marks.push_back(
                new GradientMark{entry.r, entry.g, entry.b, 0.0f, std::clamp(entry.pos, 0.0f, 1.0f)});
            uiGradientRefreshCache(&slot->widget);
        }
    }
    return *slot;
}

// drawGradient picks these by index: 0 edits, 1 deletes, 2 clones. ImGui uses the part from ## on
// as an id and does not show it, so frameWidth leaves it out when measuring.
constexpr const char* kIconLabels[] = {"\xef\x87\x9e##Edit", "\xef\x87\xb8##Del", "\xef\x89\x8d##Clone"};
constexpr float kNameWidth = 256.0f;

// A gradient's frame is at least 512 wide, and as wide as its row of name, buttons and interpolation, so that none of
// them is cut off; the list scrolls sideways to them in a narrow panel.
float frameWidth()
{
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = kNameWidth;
    for (const char* label : kIconLabels)
        width += style.ItemSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x + 2 * style.FramePadding.x;
    width += style.ItemSpacing.x + kNameWidth + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Interpolation").x;
    // Room for the frame's own scroll bar: the 64 pixels of a frame hold less than its bar below the row.
    return std::max(512.0f, width + 2 * style.WindowPadding.x + 2 * style.ChildBorderSize + style.ScrollbarSize);
}

// One gradient's frame; false when it was deleted.
bool drawGradient(GradientResource* record, bool& changed)
{
    Gradient* gradient = record->gradient;
    const bool edited = gradientManagerState->edited == gradient;
    bool made = false;
    GradientWidgetRecord& widget = widgetRecord(gradient, &made);
    // A new widget, or a gradient whose row is still -1, counts as a change and so makes the panel
    // rebake the texture.
    bool frameChanged = made || gradient->textureRow == -1;
    // The value is the index in the Interpolation combo: 1 (LABSpline) takes the CieLAB evaluator,
    // any other the default. The cast gives both branches a common type.
    widget.widget.evaluator =
        gradient->interpolation == 1
            ? static_cast<const ImGradient::ImGradientEvaluator*>(&ImGradientCieLABCurveEvaluator::instance)
            : &ImGradientDefaultEvaluator::instance;
    if (made)
        widget.nameEdit = record->name;

    // The frames all use the same labels; the record's address keeps their ids apart.
    ImGui::PushID(record);
    ImGui::BeginChild("GradientEditor", ImVec2(frameWidth(), edited ? 500 : 64), true);
    // Inside the frame: a window's item width is its own.
    ImGui::PushItemWidth(kNameWidth);
    // When the rename is refused, the field goes back to the name in force.
    if (ImGui::InputText("##Name", &widget.nameEdit, ImGuiInputTextFlags_EnterReturnsTrue) &&
        !gradientManagerRename(record, widget.nameEdit))
        widget.nameEdit = record->name;
    auto iconButton = [](const char* label, const char* tooltip)
    {
        ImGui::SameLine();
        const bool pressed = ImGui::Button(label);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", tooltip);
        return pressed;
    };
    if (iconButton(kIconLabels[0], "Edit"))
        gradientManagerState->edited = gradient;
    if (iconButton(kIconLabels[1], "Delete"))
    {
        // This destroys the record and its widget, so neither may be touched afterwards. The
        // width, child and id are undone here because the normal end of the function is not
        // reached.
        gradientManagerDelete(record);
        changed = true;
        ImGui::PopItemWidth();
        ImGui::EndChild();
        ImGui::PopID();
        return false;
    }
    if (iconButton(kIconLabels[2], "Clone"))
    {
        gradientManagerClone(record);
        frameChanged = true;
    }
    ImGui::SameLine();
    static const char* const interpolations[] = {"Linear", "LABSpline"};
    if (ImGui::Combo("Interpolation", &gradient->interpolation, interpolations, 2))
        frameChanged = true;
    if (edited)
    {
        if (uiGradientEditor(&widget.widget))
        {
            // The entries are rebuilt whole from the marks, with the fourth value always 1.
            gradient->entries.clear();
            for (const GradientMark* mark : widget.widget.marks)
                gradient->entries.push_back({mark->r, mark->g, mark->b, 1.0f, mark->pos});
            frameChanged = true;
        }
    }
    else if (uiGradientButton(&widget.widget))
        gradientManagerState->edited = gradient;
    if (frameChanged || edited)
        uiGradientRefreshCache(&widget.widget);
    ImGui::PopItemWidth();
    ImGui::EndChild();
    ImGui::PopID();
    // Or-ed in, so an unchanged frame does not clear the flag set by an earlier one, and the panel
    // can rebake once after the loop.
    changed |= frameChanged;
    return true;
}
} // namespace

ImGradient* uiGradientWidgetFor(Gradient* gradient) { return gradient ? &widgetRecord(gradient).widget : nullptr; }

GradientResource* gradientManagerAdd()
{
    const std::string name = firstFreeName([](int32_t i) { return fmt::format("Unnamed Gradient {0}", i); });
    auto* gradient = new Gradient();
    gradient->entries.push_back({1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
    GradientResource* record = registerEverywhere(name, gradient);
    updateGradientTexture();
    return record;
}

GradientResource* gradientManagerClone(const GradientResource* source)
{
    const std::string name =
        firstFreeName([source](int32_t i) { return fmt::format("{0} Clone #{1}", source->name, i); });
    auto* gradient = new Gradient();
    // Only entries and interpolation are copied, not the texture row, which belongs to the source.
    // Cloning "Sky" twice gives "Sky Clone #1" and "Sky Clone #2".
    gradient->entries = source->gradient->entries;
    gradient->interpolation = source->gradient->interpolation;
    GradientResource* record = registerEverywhere(name, gradient);
    updateGradientTexture();
    return record;
}

bool gradientManagerRename(GradientResource* record, const std::string& name)
{
    // Has to precede the nameTaken test, which would find the gradient's own entry.
    if (name == record->name)
        return true;
    if (name.empty() || nameTaken(name))
    {
        LOG_WARN("uiDrawGradientManager", __LINE__, "Cannot rename gradient <%s> to <%s>: %s", record->name.c_str(),
                 name.c_str(), name.empty() ? "the name is empty" : "the name is taken");
        return false;
    }
    const std::string before = record->name;
    // Rows follow the name order: a rename may move other gradients' rows too.
    std::map<const Gradient*, int32_t> rows;
    // The old rows are noted before the rebake. With A, B and C on rows 0, 1 and 2, renaming A to
    // D puts B on 0, C on 1 and D on 2, so users of B and C are affected too.
    for (GradientResource* gradient : gradientsByName())
        if (gradient->gradient)
            rows[gradient->gradient] = gradient->gradient->textureRow;
    const std::vector<ResourceRegistry*> registries = gradientRegistries();
    // Registry key and record name must agree, so the record is taken out, renamed and entered
    // again before the rebake reads the new order.
    eraseEverywhere(record);
    record->name = name;
    for (ResourceRegistry* registry : registries)
        registry->resources.emplace(name, record);
    updateGradientTexture();
    // The nodes of every project that named the gradient name it still, as a node's users follow the node's rename.
    // They, and the users of a gradient whose row moved, are told with their project current, as in its frame.
    std::string carried;
    Project* const current = currentProject;
    for (Project* project : gradientUserProjects())
    {
        std::vector<std::pair<EngineComponent*, Cvar*>> users = cvarsNamingResource(before, &project->components);
        // A variable of another resource type that holds the same text is left alone.
        std::erase_if(users, [](const auto& user) { return user.second->resource_type != PinTypeGradient; });
        if (!users.empty())
            carried += fmt::format("{0}{1} in <{2}>", carried.empty() ? "" : ", ", resourceUserNames(users),
                                   project->GraphPath());
        // All of this project's users get the new name before any is notified, so a node that
        // looks its gradient up then finds it.
        for (const auto& [user, cvar] : users)
            cvar->string_value = name;
        projectMakeCurrent(project);
        for (EngineComponent* component : project->components)
        {
            CvarTreeNode* branch = component->GetCvarBranch();
            for (Cvar* cvar : branch ? CvarTreeCollectByType(branch, CvarType::Resource) : std::vector<Cvar*>())
            {
                if (cvar->resource_type != PinTypeGradient)
                    continue;
                const bool carriedHere =
                    std::any_of(users.begin(), users.end(), [cvar](const auto& user) { return user.second == cvar; });
                const Gradient* named = namedGradient(project->registry, cvar->string_value);
                // The count test keeps rows[named] from inserting a row 0 for a gradient that was
                // not noted before, which would look like a move.
                const bool moved = named && rows.count(named) && rows[named] != named->textureRow;
                if (carriedHere || moved)
                    component->VariableResourceModified(cvar);
            }
        }
    }
    projectMakeCurrent(current);
    if (carried.empty())
        LOG_INFO("gradientManagerRename", __LINE__, "Renamed gradient <%s> to <%s>; no node names it", before.c_str(),
                 name.c_str());
    else
        LOG_INFO("gradientManagerRename", __LINE__, "Renamed gradient <%s> to <%s>; the nodes that named it follow: %s",
                 before.c_str(), name.c_str(), carried.c_str());
    return true;
}

void gradientManagerDelete(GradientResource* record)
{
    // Every project's nodes may name the shared gradient: each graph that does is named with its nodes.
    bool used = false;
    for (Project* project : projectList)
    {
        // Gathered while the record still has its name. The nodes' variables are only reported,
        // not changed.
        const std::string names = resourceUserNames(cvarsNamingResource(record->name, &project->components));
        if (names.empty())
            continue;
        used = true;
        LOG_WARN("gradientManagerDelete", __LINE__,
                 "Deleted gradient <%s>, which %s in <%s> use; they now go without it", record->name.c_str(),
                 names.c_str(), project->GraphPath().c_str());
    }
    if (!used)
        LOG_INFO("gradientManagerDelete", __LINE__, "Deleted gradient <%s>; no node uses it", record->name.c_str());
    // Registry entries, the edited pointer and the widget all go before registryDestroy, since
    // finding them needs the record and its gradient. The rebake comes last, so that its list no
    // longer holds the gradient.
    eraseEverywhere(record);
    if (gradientManagerState && gradientManagerState->edited == record->gradient)
        gradientManagerState->edited = nullptr;
    widgetRecords.erase(record->gradient);
    for (ResourceRegistry* registry : gradientRegistries())
        registryDestroy(registry, record);
    updateGradientTexture();
}

void uiDrawGradientManager()
{
    if (!gradientManagerState)
        return;
    ImGui::BeginChild("Gradients", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    bool changed = false;
    if (ImGui::Button("Add"))
    {
        gradientManagerAdd();
        changed = true;
    }
    // The list is taken after the Add button, so an added gradient shows in the same frame, while
    // a clone made inside the loop appears in the next.
    for (GradientResource* record : gradientsByName())
        if (record->gradient)
            drawGradient(record, changed);
    if (changed)
        updateGradientTexture();
    ImGui::EndChild();
}
