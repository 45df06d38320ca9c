#include "graph/link_index.h"

#include "core/project.h"
#include "graph/engine_component.h"

#include <memory>

LinkIndex::~LinkIndex()
{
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
    forget(component);
    pinIds.erase(component);
    component->links = nullptr;
}

void LinkIndex::reindex(EngineComponent* component)
{
    forget(component);
    std::vector<int32_t>& ids = pinIds[component];
    ids.clear();
    // The first component to hold an id keeps it, as a walk over the list would find it first.
    for (InputPin* pin : component->allInputs)
        if (pins.try_emplace(pin->id, PinLocation{component, pin, nullptr}).second)
            ids.push_back(pin->id);
    for (OutputPin* pin : component->allOutputs)
        if (pins.try_emplace(pin->id, PinLocation{component, nullptr, pin}).second)
            ids.push_back(pin->id);
}

const PinLocation* LinkIndex::find(int32_t pinId) const
{
    const auto found = pins.find(pinId);
    return found == pins.end() ? nullptr : &found->second;
}

void LinkIndex::forget(EngineComponent* component)
{
    const auto known = pinIds.find(component);
    if (known == pinIds.end())
        return;
    for (int32_t id : known->second)
        pins.erase(id);
}

LinkIndex& projectLinks(Project& project)
{
    if (!project.links)
        project.links = std::make_shared<LinkIndex>();
    return *project.links;
}
