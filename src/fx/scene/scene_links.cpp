#include "fx/scene/scene_links.h"

#include "core/project.h"
#include "graph/engine_component.h"
#include "graph/link_index.h"
#include "renderer/layer_scene.h"

#include <algorithm>
#include <map>
#include <set>

namespace
{
bool isPlayer(const EngineComponent* component, const std::vector<EngineComponent*>& players)
{
    return std::find(players.begin(), players.end(), component) != players.end();
}

// The player and every component upstream of its inputs, each once; other players end the walk, so that what a
// player renders into a texture is not taken for what the texture's reader shows.
std::set<const EngineComponent*> linkedTo(EngineComponent* player, const std::vector<EngineComponent*>& players)
{
    std::set<const EngineComponent*> reached = {player};
    std::vector<EngineComponent*> open = {player};
    const LinkIndex* links = currentProject ? &projectLinks(*currentProject) : nullptr;
    while (links && !open.empty())
    {
        EngineComponent* component = open.back();
        open.pop_back();
        std::vector<const InputPin*> inputs(component->allInputs.begin(), component->allInputs.end());
        if (component->childInput)
            inputs.push_back(component->childInput.get());
        for (const InputPin* input : inputs)
            for (const int32_t id : input->connections)
            {
                const PinLocation* source = links->find(id);
                EngineComponent* upstream = source ? source->component : nullptr;
                if (!upstream || isPlayer(upstream, players) || !reached.insert(upstream).second)
                    continue;
                open.push_back(upstream);
            }
    }
    return reached;
}

// The top of the component's scene-hierarchy tree; a loop of parents ends at the first component met twice.
const EngineComponent* treeRoot(const EngineComponent* component)
{
    std::set<const EngineComponent*> seen = {component};
    while (const EngineComponent* parent = sceneHierarchyParent(component))
    {
        if (!seen.insert(parent).second)
            break;
        component = parent;
    }
    return component;
}
} // namespace

std::vector<RenderItem*> sceneItemsOf(const EngineComponent* player, const std::vector<EngineComponent*>& players,
                                      RenderList& list)
{
    std::vector<RenderItem*> items;
    items.reserve(list.items.size());
    if (players.size() < 2)
    {
        for (RenderItem& item : list.items)
            items.push_back(&item);
        return items;
    }
    // The players linked to each hierarchy tree.
    std::map<const EngineComponent*, std::set<const EngineComponent*>> treePlayers;
    for (EngineComponent* each : players)
        for (const EngineComponent* component : linkedTo(each, players))
            treePlayers[treeRoot(component)].insert(each);
    for (RenderItem& item : list.items)
    {
        const auto found = item.owner ? treePlayers.find(treeRoot(item.owner)) : treePlayers.end();
        if (found == treePlayers.end() || found->second.contains(player))
            items.push_back(&item);
    }
    return items;
}
