/*
 * Follows links between the current project's components and re-keys the records their outputs
 * publish. A link is stored only as an output id on the input pin, so going downstream means
 * scanning the inputs of the whole component list for that id. collectDownstreamOfTypes sets up
 * the walk state and walkDownstream recurses with it, while the direct queries make a single scan.
 * Renderer matrices come through a lookup that has to be installed first with
 * graphSetWorldMatrixLookup.
 */
#include "graph/component_links.h"

#include "core/log.h"
#include "core/math.h"
#include "core/project.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/link_cycles.h"
#include "graph/resource_registry.h"

#include <algorithm>
#include <set>

namespace
{
// While this is null, collectDownstreamRendererItems returns no matrices.
WorldMatrixLookup worldMatrixLookup = nullptr;

bool linkedTo(const InputPin* pin, int32_t outputPinId)
{
    return std::find(pin->connections.begin(), pin->connections.end(), outputPinId) != pin->connections.end();
}

// A downstream walk: the components whose outputs are being walked, from the walk's start, and those already
// walked. A link back into the path closes a loop, which is named once and not followed again; a component reached
// again by another way is not walked twice.
struct DownstreamWalk
{
    const std::vector<ComponentType>& types;
    std::vector<EngineComponent*>& result;
    // Works as a stack: a component is pushed before its outputs are walked and popped afterwards,
    // whereas walked only grows.
    LinkCycles::Path path;
    std::set<const EngineComponent*> walked;
};

// Needs a non-null currentComponents, which the caller checks. Each level scans the full list for
// one output id, then repeats that for the outputs of the components it passes through.
void walkDownstream(DownstreamWalk& walk, int32_t outputPinId)
{
    for (EngineComponent* component : *currentComponents)
    {
        for (const InputPin* pin : component->allInputs)
        {
            for (int32_t id : pin->connections)
            {
                if (id != outputPinId)
                    continue;
                // An empty type list matches nothing, so such a walk adds no components.
                const bool matches = std::find(walk.types.begin(), walk.types.end(),
                                               ComponentType(component->typeId)) != walk.types.end();
                // A match ends this branch and is tested before the loop and repeat checks, so it
                // can be added more than once: a component with two inputs linked to the same
                // output is added twice.
                if (!walk.types.empty() && matches)
                {
                    walk.result.push_back(component);
                    continue;
                }
                // This test must come before the one on walked. Components on the path are in
                // walked too, so the other order would skip them silently and no loop would be
                // reported.
                if (const auto entered = std::find(walk.path.begin(), walk.path.end(), component);
                    entered != walk.path.end())
                {
                    if (componentLinkCycles.appearedFirst(entered, walk.path.end(), evaluationStamp))
                        logLinkCycle("collectDownstreamOfTypes", __LINE__, entered, walk.path.end());
                    continue;
                }
                // If A feeds B and C and both feed D, D is entered through whichever comes first
                // and skipped the second time, without counting as a loop.
                if (!walk.walked.insert(component).second)
                    continue;
                walk.path.push_back(component);
                for (const OutputPin* output : component->allOutputs)
                    walkDownstream(walk, output->id);
                walk.path.pop_back();
            }
        }
    }
}
} // namespace

std::vector<EngineComponent*> findComponentsConnectedTo(ComponentType type, int32_t outputPinId)
{
    std::vector<EngineComponent*> found;
    if (!currentComponents)
        return found;
    for (EngineComponent* component : *currentComponents)
    {
        if (type != ComponentType::Any && component->typeId != int32_t(type))
            continue;
        // any_of stops at the first linked input, so a component with several links to the output
        // is still added once.
        if (std::any_of(component->allInputs.begin(), component->allInputs.end(),
                        [&](const InputPin* pin) { return linkedTo(pin, outputPinId); }))
            found.push_back(component);
    }
    return found;
}

bool collectDownstreamOfTypes(const std::vector<ComponentType>& types, int32_t outputPinId,
                              std::vector<EngineComponent*>& result)
{
    // Entries the caller already had in result count towards the return value, even when there is
    // no project to walk.
    if (currentComponents)
    {
        DownstreamWalk walk{types, result, {}, {}};
        // The start goes on the path so that a link leading back to it is recognised as a loop. An
        // id with no owning component is still walked, only without that entry.
        if (EngineComponent* start = findComponentByPinId(outputPinId))
        {
            walk.path.push_back(start);
            walk.walked.insert(start);
        }
        walkDownstream(walk, outputPinId);
    }
    return !result.empty();
}

std::vector<Matrix> collectDownstreamRendererItems(int32_t outputPinId)
{
    static const std::vector<ComponentType> rendererTypes = {
        ComponentType::Primitive,
        ComponentType::Meshrenderer,
        ComponentType::ParticleRendererBlended,
        ComponentType::ParticleRendererInstanced,
        ComponentType::ParticleRendererRibbon,
        ComponentType::ParticleRendererTrails,
    };
    std::vector<EngineComponent*> renderers;
    collectDownstreamOfTypes(rendererTypes, outputPinId, renderers);
    std::vector<Matrix> matrices;
    if (!worldMatrixLookup)
        return matrices;
    // Renderers without a matrix are skipped, so the result can be shorter than the list. One
    // reached over two links gives its matrix twice.
    for (const EngineComponent* renderer : renderers)
        if (const Matrix* world = worldMatrixLookup(renderer))
            matrices.push_back(*world);
    return matrices;
}

EngineComponent* linkedEntity(const InputPin& input)
{
    // Only the first connection counts. An output without a value gives a null cast and so a null
    // result.
    const OutputPin* output = input.connections.empty() ? nullptr : findOutputPinById(input.connections.front());
    // Only "entity" outputs carry the record; any other value is not taken for one.
    const auto* link = output ? dynamic_cast<const EntityLinkResource*>(output->value) : nullptr;
    return link ? link->component : nullptr;
}

bool hasInstanceModifierConsumer(int32_t outputPinId)
{
    // All inputs of a linked component are checked, not just the one that holds the link.
    for (const EngineComponent* component : findComponentsConnectedTo(ComponentType::Any, outputPinId))
        for (const InputPin* pin : component->allInputs)
            if (std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), PinTypeInstanceModifier) !=
                pin->acceptedTypes.end())
                return true;
    return false;
}

void graphSetWorldMatrixLookup(WorldMatrixLookup lookup) { worldMatrixLookup = lookup; }

void ForwardToOnInputChanged(EngineComponent* component, int32_t inputPinId) { component->OnInputChanged(inputPinId); }

bool RenameOutputResource(Resource* resource, const std::string& name)
{
    if (!resource || !currentRegistry)
        return false;
    auto& resources = currentRegistry->resources;
    // Another record entered under the same name (a pasted node's twin) keeps its entry.
    const auto registered = resources.find(resource->name);
    if (registered == resources.end() || registered->second != resource)
        return false;
    // Taking the name of another component's output would leave that component publishing an unreachable record.
    if (currentComponents && name != resource->name)
    {
        // With an unchanged name this scan is skipped, and the entry is simply removed and put
        // back below.
        for (const EngineComponent* component : *currentComponents)
        {
            for (const OutputPin* output : component->allOutputs)
            {
                if (output->value && output->value != resource && output->value->name == name)
                {
                    LOG_WARN("RenameOutputResource", __LINE__,
                             "Resource <%s> not renamed: <%s> is the output of component <%s>", resource->name.c_str(),
                             name.c_str(), component->name.c_str());
                    return false;
                }
            }
        }
    }
    // The old entry has to go before the new one is written: with an unchanged name, erasing last
    // would remove the entry just stored.
    resources.erase(registered);
    resource->name = name;
    resources[name] = resource;
    return true;
}
