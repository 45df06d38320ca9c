#pragma once
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

class EngineComponent;
struct InputPin;

// An input that takes several links runs them in the order of their nodes' heights (editor y), from the top down;
// nodes at one height keep the order they have. The session, its save and the next load all order them so.

// Orders every input's connections by the editor y of their owners; true when an order changed.
bool sortInputConnections(EngineComponent* component);

// Heights the caller means to give some nodes; the others keep their editor y.
using PlannedHeights = std::unordered_map<const EngineComponent*, float>;
// The first input of the component whose links would be ordered otherwise at those heights; null when none would.
const InputPin* inputReorderedBy(const EngineComponent* component, const PlannedHeights& heights);

// The nodes in an order that lays them out from the top down without reordering any input of the current project:
// a node comes after every node linked before it into one input; among the nodes free to come next, the one given
// first. Nodes the inputs order both ways (a loop of "comes before", possible only between nodes at one height) come
// together, and `group` gives each node the place of the first of its loop (its own place when it is in none): such
// nodes keep one height.
struct LinkOrderStack
{
    std::vector<EngineComponent*> nodes;
    std::vector<size_t> group;
};
LinkOrderStack stackInLinkOrder(std::span<EngineComponent* const> preferred);
