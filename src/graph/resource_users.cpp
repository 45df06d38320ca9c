/*
 * Finds which components' Resource cvars name a given record, and warns about names that lead
 * nowhere. Cvars are reached by walking each component's branch recursively, and names are looked
 * up in currentRegistry. Missing materials and gradients are gathered into one line per kind on
 * request, with nothing remembered. Objects, environment maps, textures and scenes are checked
 * against a stored map of past causes, so a lasting problem is not logged again at every call.
 */
#include "graph/resource_users.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/component_descriptor.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/link_cycles.h"
#include "graph/resource_registry.h"

#include <fmt/format.h>

#include <map>

namespace
{
// A change from one failing state to the other counts as a new cause and can be reported again.
enum class Unresolved
{
    None,
    NotLoaded,  // nothing of that name is registered
    FileFailed, // a texture registered for a file that did not load
};

// The name is a copy, so a later edit of the cvar shows up as a difference. The component pointer
// is compared and never followed.
struct Cause
{
    Unresolved kind;
    std::string name;
    const EngineComponent* component;
};
// Keyed by cvar: what it was last reported for.
std::map<const Cvar*, Cause> reported;

// Materials and gradients fall to the default case; reportMissingNamedRecords covers them. An
// empty name asks for nothing.
bool namesFileResource(const Cvar& cvar)
{
    // Another layer's picture is there only while that layer is shown before this one.
    if (cvar.string_value.starts_with("layer/"))
        return false;
    switch (cvar.resource_type)
    {
    case PinTypeObjects:
    case PinTypeEnvmap:
    case PinTypeTexture:
    case PinTypeSceneUri:
        return !cvar.string_value.empty();
    default:
        return false;
    }
}

// A record of another type is left to the consumer's own lookup, which reports it.
Unresolved resolve(const Cvar& cvar, const Resource** found)
{
    const auto it = currentRegistry->resources.find(cvar.string_value);
    if (it == currentRegistry->resources.end())
        return Unresolved::NotLoaded;
    *found = it->second;
    if (it->second->type == PinTypeTexture)
    {
        const auto* texture = static_cast<const TextureResource*>(it->second);
        // A null texture without a source path had no file to fail, so it counts as resolved. The
        // record has already been handed out through found, which lets the caller name the file.
        if (!texture->texture && !texture->sourcePath.empty())
            return Unresolved::FileFailed;
    }
    return Unresolved::None;
}

// The row belonging to this cvar is found by comparing addresses. If its declared text is "cube"
// and the cvar still holds "cube", the result is true; a cvar with no declared Resource row gives
// false.
bool atDeclaredDefault(const EngineComponent& component, const Cvar& cvar)
{
    for (size_t i = 0; i < component.declaredRowCount; ++i)
    {
        const CvarDescriptor& row = component.declaredRows[i];
        if (row.type == CvarType::Resource && &componentCvar(component, row) == &cvar)
            return cvar.string_value == row.text;
    }
    return false;
}

void check(EngineComponent& component, const Cvar& cvar)
{
    const Resource* found = nullptr;
    const Unresolved kind = namesFileResource(cvar) ? resolve(cvar, &found) : Unresolved::None;
    const auto it = reported.find(&cvar);
    if (kind == Unresolved::None)
    {
        // Forgetting the cause once the name resolves, or no longer needs to, lets a later failure
        // be reported afresh.
        if (it != reported.end())
            reported.erase(it);
        return;
    }
    if (it != reported.end() && it->second.kind == kind && it->second.name == cvar.string_value)
        return;
    // A node asking for one name through several cvars is told once.
    bool told = false;
    // This scan has to come before the cvar's own entry is written below, or it would find that
    // entry and nothing would ever be logged.
    for (const auto& [other, cause] : reported)
        told = told || (cause.component == &component && cause.kind == kind && cause.name == cvar.string_value);
    // The cause is stored even when no line follows, so the early return above also quiets repeats
    // and untouched defaults on later frames.
    reported[&cvar] = {kind, cvar.string_value, &component};
    if (told || atDeclaredDefault(component, cvar))
        return;
    const std::string graph = currentGraphFile();
    // The else branch is reached for FileFailed alone, which resolve returns just for texture
    // records, so found is set and the cast holds.
    if (kind == Unresolved::NotLoaded)
        LOG_WARN("reportUnresolvedResources", __LINE__, "Node <%s> in <%s> asks for %s <%s>, which is not loaded",
                 component.name.c_str(), graph.c_str(), resourceKindName(cvar.resource_type),
                 cvar.string_value.c_str());
    else
        LOG_WARN("reportUnresolvedResources", __LINE__,
                 "Node <%s> in <%s> asks for %s <%s>, whose file <%s> did not load", component.name.c_str(),
                 graph.c_str(), resourceKindName(cvar.resource_type), cvar.string_value.c_str(),
                 static_cast<const TextureResource*>(found)->sourcePath.c_str());
}

void checkBranch(EngineComponent& component, const CvarTreeNode& node)
{
    for (const Cvar* cvar : node.variables)
        if (cvar && cvar->type == CvarType::Resource)
            check(component, *cvar);
    for (const std::unique_ptr<CvarTreeNode>& child : node.children)
        checkBranch(component, *child);
}

// The Resource cvars of `type` that name a record of that type the current registry does not hold.
void collectMissing(const EngineComponent& component, const CvarTreeNode& node, int32_t type, std::string& missing)
{
    for (const Cvar* cvar : node.variables)
    {
        if (!cvar || cvar->type != CvarType::Resource || cvar->resource_type != type || cvar->string_value.empty())
            continue;
        const auto found = currentRegistry->resources.find(cvar->string_value);
        // A record of another type under the name counts as missing here, unlike in resolve, which
        // leaves that case to the consumer.
        if (found == currentRegistry->resources.end() || !found->second || found->second->type != type)
            missing +=
                fmt::format("{0}<{1}> names <{2}>", missing.empty() ? "" : ", ", component.name, cvar->string_value);
    }
    for (const std::unique_ptr<CvarTreeNode>& child : node.children)
        collectMissing(component, *child, type, missing);
}

// Matching is by text alone: neither the cvar's resource type nor the registry is consulted, so a
// name nothing is registered under still finds its users.
void collectNaming(EngineComponent* component, CvarTreeNode& node, const std::string& name,
                   std::vector<std::pair<EngineComponent*, Cvar*>>& users)
{
    for (Cvar* cvar : node.variables)
        if (cvar && cvar->type == CvarType::Resource && cvar->string_value == name)
            users.emplace_back(component, cvar);
    for (const std::unique_ptr<CvarTreeNode>& child : node.children)
        collectNaming(component, *child, name, users);
}
} // namespace

const char* resourceKindName(int32_t type)
{
    switch (type)
    {
    case PinTypeObjects:
        return "object";
    case PinTypeEnvmap:
        return "environment map";
    case PinTypeTexture:
        return "texture";
    case PinTypeSceneUri:
        return "scene";
    case PinTypeGradient:
        return "gradient";
    default:
        return "resource";
    }
}

std::vector<std::pair<EngineComponent*, Cvar*>> cvarsNamingResource(const std::string& name,
                                                                    const std::vector<EngineComponent*>* components)
{
    std::vector<std::pair<EngineComponent*, Cvar*>> users;
    // The current component list may itself be null, hence the second test, which yields an empty
    // result.
    if (!components)
        components = currentComponents;
    if (!components)
        return users;
    for (EngineComponent* component : *components)
        if (CvarTreeNode* branch = component->GetCvarBranch())
            collectNaming(component, *branch, name, users);
    return users;
}

std::string resourceUserNames(const std::vector<std::pair<EngineComponent*, Cvar*>>& users)
{
    std::string names;
    // Only neighbours are compared, which is enough because cvarsNamingResource keeps a
    // component's cvars together. Users A, A, B give "<A>, <B>", but A, B, A would name A twice.
    for (size_t i = 0; i < users.size(); ++i)
        if (i == 0 || users[i].first != users[i - 1].first)
            names += (names.empty() ? "<" : ", <") + users[i].first->name + ">";
    return names;
}

void reportMissingNamedRecords(const std::vector<EngineComponent*>& components, const std::string& graph)
{
    if (!currentRegistry)
        return;
    static const struct
    {
        int32_t type;
        const char* what;
    } kinds[] = {{PinTypeMaterial, "material nodes it does not have"},
                 {PinTypeGradient, "gradients that do not exist"}};
    // One pass per kind keeps materials and gradients in separate lines; a kind with nothing
    // missing logs nothing.
    for (const auto& kind : kinds)
    {
        std::string missing;
        for (EngineComponent* component : components)
            if (const CvarTreeNode* branch = component->GetCvarBranch())
                collectMissing(*component, *branch, kind.type, missing);
        if (!missing.empty())
            LOG_WARN("reportMissingNamedRecords", __LINE__, "Nodes of <%s> name %s: %s; they go without them",
                     graph.c_str(), kind.what, missing.c_str());
    }
}

void reportUnresolvedResources(const std::vector<EngineComponent*>& components, int32_t stamp)
{
    if (!currentRegistry)
        return;
    // A component with another stamp is skipped entirely, so its remembered causes stay as they
    // were and do not count as resolved.
    for (EngineComponent* component : components)
        if (component->frameStamp == stamp)
            if (const CvarTreeNode* branch = component->GetCvarBranch())
                checkBranch(*component, *branch);
}

// After this, a name that still does not resolve is treated as new at the next check and can be
// logged once more.
void unresolvedResourcesReset() { reported.clear(); }
