/*
 * Passes a modified or replaced resource on to the components whose cvars name it, and turns
 * component tags into 32-bit masks. Receivers are found by the resource's name, while its owner is
 * found by comparing output values with the record. Both mask functions read the global tagTable;
 * gather_engine_component_tags only returns a new table, so the caller has to store it there
 * before asking for masks.
 */
#include "graph/graph_manager.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/link_cycles.h"
#include "graph/resource_users.h"

#include <algorithm>
#include <unordered_set>

GraphManager graphManager;
TagTable tagTable;

namespace
{
constexpr size_t kTagMaskBits = 32;

template <typename Call> void forEachCvarNaming(const Resource* resource, Call&& call)
{
    if (resource)
        for (const auto& [component, cvar] : cvarsNamingResource(resource->name))
            call(component, cvar);
}

// The component that publishes the record on one of its outputs; null for records of no component.
EngineComponent* resourceOwner(const Resource* resource)
{
    // Compares pointers, not names, and returns the first component in list order that has the
    // record on an output.
    if (resource && currentComponents)
        for (EngineComponent* component : *currentComponents)
            for (const OutputPin* output : component->allOutputs)
                if (output->value == resource)
                    return component;
    return nullptr;
}

// Indices from 32 on wrap round: index 33 gives bit 1, the same as index 1.
uint32_t tagBit(int32_t index) { return 1u << (uint32_t(index) % kTagMaskBits); }
} // namespace

void GraphManager::onResourceModified(Resource* resource)
{
    // A user that rebuilds on the notice may change what another user names, and so back round a loop.
    EngineComponent* owner = resourceOwner(resource);
    forEachCvarNaming(resource,
                      [owner](EngineComponent* component, Cvar* cvar)
                      {
                          // Stays alive until the component has handled the call, so a notice
                          // raised inside VariableResourceModified that leads back here finds this
                          // component in the chain and is dropped.
                          const LinkNotice notice(owner, component, evaluationStamp, "GraphManager::onResourceModified",
                                                  __LINE__);
                          if (notice.passes())
                              component->VariableResourceModified(cvar);
                      });
}

void GraphManager::onResourceReplaced(Resource* oldResource, Resource* newResource)
{
    forEachCvarNaming(oldResource, [&](EngineComponent* component, Cvar* cvar)
                      { component->VariableResourceReplaced(cvar, oldResource, newResource); });
}

void graphManagerRegisterModified()
{
    // The search keeps a repeated registration from delivering each notice twice. A current
    // registry must be set.
    auto& listeners = currentRegistry->modifiedListeners;
    if (std::find(listeners.begin(), listeners.end(), &graphManager) == listeners.end())
        listeners.push_back(&graphManager);
}

void graphManagerRegisterReplaced()
{
    auto& listeners = currentRegistry->replacedListeners;
    if (std::find(listeners.begin(), listeners.end(), &graphManager) == listeners.end())
        listeners.push_back(&graphManager);
}

std::vector<std::string> getComponentTags(const EngineComponent* component) { return component->tags; }

TagTable gather_engine_component_tags()
{
    // The set merges tags shared by several components. Its iteration order decides the indices,
    // so a mask is only comparable with masks made from the same table.
    std::unordered_set<std::string> names;
    if (currentComponents)
        for (const EngineComponent* component : *currentComponents)
            names.insert(component->tags.begin(), component->tags.end());
    if (names.size() > kTagMaskBits)
        LOG_WARN("gather_engine_component_tags", __LINE__,
                 "More than 32 tags present. All tagging functionality might be malfunctioning");
    TagTable table;
    int32_t index = 0;
    for (const std::string& name : names)
        table.emplace(name, index++);
    return table;
}

uint32_t tagMaskFromString(const std::string& text)
{
    // With tag "a" at index 0 and "b" at index 3, the lines a and b give 1 | 8 = 9.
    uint32_t mask = 0;
    size_t start = 0;
    for (size_t part = 0; part < kTagMaskBits; ++part)
    {
        // The text is cut into at most 32 parts; the last one takes whatever remains.
        const bool last = part + 1 == kTagMaskBits;
        const size_t end = last ? std::string::npos : text.find('\n', start);
        const auto found =
            tagTable.find(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (found != tagTable.end())
            mask |= tagBit(found->second);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return mask;
}

uint32_t componentTagMask(const EngineComponent* component)
{
    uint32_t mask = 0;
    for (const std::string& tag : component->tags)
    {
        // A tag that joined the component after the table was gathered has no index yet and adds
        // no bit.
        const auto found = tagTable.find(tag);
        if (found != tagTable.end())
            mask |= tagBit(found->second);
    }
    return mask;
}
