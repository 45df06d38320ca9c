/*
 * Keeps node names unique within the current project and carries a name change or a deletion
 * through to the settings that refer to a node's outputs by name. renameComponent compares the
 * output names from before and after OnRenamed, rewrites the settings that used the old ones and
 * notifies their components. deleteComponent copies the names it needs, destroys the node, then
 * reports and notifies whoever still names its outputs.
 */
#include "graph/component_naming.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/link_cycles.h"
#include "graph/resource_registry.h"
#include "graph/resource_users.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

// Ownership is found by searching for the pointer, first in the current project, then in
// projectList and last in globalProject. Null means that none of them holds the component.
Project* componentProject(const EngineComponent* component)
{
    const auto holds = [component](const Project* project)
    {
        return project && std::find(project->components.begin(), project->components.end(), component) !=
                              project->components.end();
    };
    if (holds(currentProject))
        return currentProject;
    for (Project* project : projectList)
        if (holds(project))
            return project;
    return holds(globalProject) ? globalProject : nullptr;
}

std::string componentTextName(const EngineComponent& component) { return componentTextName(component, component.name); }

// For a node in project "Demo" the name "Fog" gives "Demo/Fog"; a component in no project gives
// the bare name.
std::string componentTextName(const EngineComponent& component, const std::string& name)
{
    const Project* project = componentProject(&component);
    return project ? fmt::format("{0}/{1}", project->name, name) : name;
}

// The comparison is exact, including case. Passing a component as except lets it keep its own
// name.
bool componentNameTaken(const std::string& name, const EngineComponent* except)
{
    if (!currentComponents)
        return false;
    for (const EngineComponent* component : *currentComponents)
        if (component != except && component->name == name)
            return true;
    return false;
}

std::string uniqueComponentName(const std::string& base)
{
    if (!componentNameTaken(base))
        return base;
    // Counting starts at 2 and takes the first gap: with "Fog" and "Fog 3" present, "Fog" becomes
    // "Fog 2". The suffix goes on the base as given, so a taken "Fog 2" becomes "Fog 2 2".
    for (int32_t i = 2;; ++i)
        if (std::string name = fmt::format("{0} {1}", base, i); !componentNameTaken(name))
            return name;
}

// A null component or an unchanged name counts as success and notifies nobody. The users list
// limits whose settings are rewritten, and an empty list means no limit.
bool renameComponent(EngineComponent* component, const std::string& name, std::span<EngineComponent* const> users)
{
    if (!component || name == component->name)
        return true;
    if (name.empty() || componentNameTaken(name, component))
    {
        LOG_WARN("renameComponent", __LINE__, "Node <%s> not renamed: %s", component->name.c_str(),
                 name.empty() ? "a node needs a name" : fmt::format("<{0}> is the name of another node", name).c_str());
        return false;
    }
    // The outputs' names before the rename: the settings that name them follow the outputs.
    std::vector<std::pair<Resource*, std::string>> outputs;
    // The names are copied as strings because the record is the same object after the rename and
    // would show only its new name.
    for (const OutputPin* output : component->allOutputs)
        if (output->value)
            outputs.emplace_back(output->value, output->value->name);
    component->name = name;
    if (CvarTreeNode* branch = component->GetCvarBranch())
        branch->branch_name = name;
    // Runs once the component and its branch carry the new name, so the hook sees both updated.
    // The loop below then acts only on outputs whose name it changed.
    component->OnRenamed();
    for (const auto& [resource, before] : outputs)
    {
        if (resource->name == before)
            continue;
        for (const auto& [user, cvar] : cvarsNamingResource(before))
            if (users.empty() || std::find(users.begin(), users.end(), user) != users.end())
                cvar->string_value = resource->name;
        // The settings carried, and those that kept the name of a deleted node, take up the output under it.
        for (const auto& [user, cvar] : cvarsNamingResource(resource->name))
        {
            // The notice is a named local so that it lives through the call it guards.
            const LinkNotice notice(component, user, evaluationStamp, "renameComponent", __LINE__);
            if (notice.passes())
                user->VariableResourceModified(cvar);
        }
    }
    return true;
}

void deleteComponent(EngineComponent* component)
{
    if (!component)
        return;
    // Everything needed after the delete is copied beforehand, as the component and its pins
    // cannot be read any more by then.
    const std::string name = component->name;
    // Only what the registry holds under a name is lost with the node; a twin's record under it stays.
    std::vector<std::string> outputs;
    for (const OutputPin* output : component->allOutputs)
    {
        if (!output->value || !currentRegistry)
            continue;
        const auto found = currentRegistry->resources.find(output->value->name);
        if (found != currentRegistry->resources.end() && found->second == output->value)
            outputs.push_back(output->value->name);
    }
    delete component;
    // Holds one entry per setting and not per component, so a component with two such settings
    // appears twice and has each of them considered for a notification.
    std::vector<std::pair<EngineComponent*, Cvar*>> users;
    std::string named;
    for (const std::string& output : outputs)
    {
        const auto naming = cvarsNamingResource(output);
        if (naming.empty())
            continue;
        // Outputs a and b are joined as "<a>, <b>"; those that nothing names are left out.
        named += fmt::format("{0}<{1}>", named.empty() ? "" : ", ", output);
        users.insert(users.end(), naming.begin(), naming.end());
    }
    if (users.empty())
    {
        LOG_INFO("deleteComponent", __LINE__, "Deleted node <%s>; no node names its outputs", name.c_str());
        return;
    }
    LOG_WARN("deleteComponent", __LINE__, "Deleted node <%s>, whose output %s %s in <%s> name; they now go without it",
             name.c_str(), named.c_str(), resourceUserNames(users).c_str(), currentGraphFile().c_str());
    for (const auto& [user, cvar] : users)
    {
        // The source is null because the deleted component can no longer be passed. The loop
        // itself leaves the lost name in the settings, where renameComponent can match it again
        // later.
        const LinkNotice notice(nullptr, user, evaluationStamp, "deleteComponent", __LINE__);
        if (notice.passes())
            user->VariableResourceModified(cvar);
    }
}
