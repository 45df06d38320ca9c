/*
 * Keeps a table from pin id to pin in step with the pin lists of a project's components. Each
 * component points back to its index, and the index remembers which ids each component won, so
 * leaving or reindexing clears just those slots.
 */
#include "graph/link_index.h"

#include "core/project.h"
#include "graph/engine_component.h"

#include <memory>

LinkIndex::~LinkIndex()
{
    // Components still listed must be alive here; clearing their pointer keeps them from reaching
    // a destroyed index.
    for (const auto& [component, ids] : pinIds)
        component->links = nullptr;
}

void LinkIndex::add(EngineComponent* component)
{
    if (component->links && component->links != this)
        component->links->remove(component);
    component->links = this;
    reindex(component);
}

void LinkIndex::remove(EngineComponent* component)
{
    // Must come before the erase, because forget reads the ids from that entry.
    forget(component);
    pinIds.erase(component);
    component->links = nullptr;
}

void LinkIndex::reindex(EngineComponent* component)
{
    // Frees the component's old slots first; otherwise claim would find them taken and refuse its
    // own ids.
    forget(component);
    std::vector<int32_t>& ids = pinIds[component];
    ids.clear();
    // The first component to hold an id keeps it, as a walk over the list would find it first.
    for (InputPin* pin : component->allInputs)
        if (claim(pin->id, {component, pin, nullptr}))
            ids.push_back(pin->id);
    for (OutputPin* pin : component->allOutputs)
        if (claim(pin->id, {component, nullptr, pin}))
            ids.push_back(pin->id);
}

const PinLocation* LinkIndex::find(int32_t pinId) const
{
    if (pinId <= 0 || size_t(pinId) >= pins.size() || !pins[size_t(pinId)].component)
        return nullptr;
    // Points into the vector, so it does not survive a claim that makes the table grow.
    return &pins[size_t(pinId)];
}

bool LinkIndex::claim(int32_t id, const PinLocation& location)
{
    if (id <= 0)
        return false;
    if (size_t(id) >= pins.size())
        pins.resize(size_t(id) + 1);
    if (pins[size_t(id)].component)
        return false;
    pins[size_t(id)] = location;
    return true;
}

void LinkIndex::forget(EngineComponent* component)
{
    const auto known = pinIds.find(component);
    if (known == pinIds.end())
        return;
    for (int32_t id : known->second)
        pins[size_t(id)] = {};
}

LinkIndex& projectLinks(Project& project)
{
    if (!project.links)
        project.links = std::make_shared<LinkIndex>();
    return *project.links;
}
