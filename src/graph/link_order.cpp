#include "graph/link_order.h"

#include "core/project.h"
#include "graph/engine_component.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <utility>

bool sortInputConnections(EngineComponent* component)
{
    bool changed = false;
    for (InputPin* pin : component->allInputs)
    {
        // Connections whose owner is gone have no height: they keep their places and the others are ordered
        // around them, which keeps the comparison a strict ordering.
        std::vector<size_t> slots;
        std::vector<std::pair<float, int32_t>> placed;
        for (size_t i = 0; i < pin->connections.size(); ++i)
        {
            if (const EngineComponent* owner = findComponentByPinId(pin->connections[i]))
            {
                slots.push_back(i);
                placed.emplace_back(owner->editorY, pin->connections[i]);
            }
        }
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < slots.size(); ++i)
        {
            changed |= pin->connections[slots[i]] != placed[i].second;
            pin->connections[slots[i]] = placed[i].second;
        }
    }
    return changed;
}

const InputPin* inputReorderedBy(const EngineComponent* component, const PlannedHeights& heights)
{
    for (const InputPin* pin : component->allInputs)
    {
        float above = -std::numeric_limits<float>::infinity();
        for (int32_t output : pin->connections)
        {
            const EngineComponent* owner = findComponentByPinId(output);
            if (!owner)
                continue;
            const auto planned = heights.find(owner);
            const float height = planned == heights.end() ? owner->editorY : planned->second;
            if (height < above)
                return pin;
            above = height;
        }
    }
    return nullptr;
}

namespace
{
// Strongly connected parts of a graph given as lists of successors, found without recursion (a file can hold a graph
// of any depth); each node gets the number of its part.
std::vector<size_t> loopsOf(const std::vector<std::vector<size_t>>& next)
{
    constexpr size_t kUnseen = std::numeric_limits<size_t>::max();
    const size_t count = next.size();
    std::vector<size_t> index(count, kUnseen), low(count, 0), part(count, kUnseen);
    std::vector<bool> onStack(count, false);
    std::vector<size_t> stack;
    std::vector<std::pair<size_t, size_t>> walk; // node, next successor to look at
    size_t counter = 0, parts = 0;
    for (size_t root = 0; root < count; ++root)
    {
        if (index[root] != kUnseen)
            continue;
        walk.emplace_back(root, 0);
        while (!walk.empty())
        {
            auto& [node, edge] = walk.back();
            if (edge == 0 && index[node] == kUnseen)
            {
                index[node] = low[node] = counter++;
                stack.push_back(node);
                onStack[node] = true;
            }
            if (edge < next[node].size())
            {
                const size_t to = next[node][edge++];
                if (index[to] == kUnseen)
                    walk.emplace_back(to, 0);
                else if (onStack[to])
                    low[node] = std::min(low[node], index[to]);
                continue;
            }
            if (low[node] == index[node])
            {
                size_t member;
                do
                {
                    member = stack.back();
                    stack.pop_back();
                    onStack[member] = false;
                    part[member] = parts;
                } while (member != node);
                ++parts;
            }
            const size_t done = node;
            walk.pop_back();
            if (!walk.empty())
                low[walk.back().first] = std::min(low[walk.back().first], low[done]);
        }
    }
    return part;
}
} // namespace

LinkOrderStack stackInLinkOrder(std::span<EngineComponent* const> preferred)
{
    std::unordered_map<const EngineComponent*, size_t> place;
    for (size_t i = 0; i < preferred.size(); ++i)
        place.emplace(preferred[i], i);
    // Each input's nodes of the set, in its order: each must stand no lower than the one before it.
    std::vector<std::vector<size_t>> next(preferred.size());
    if (currentComponents)
        for (const EngineComponent* consumer : *currentComponents)
            for (const InputPin* pin : consumer->allInputs)
            {
                size_t before = std::numeric_limits<size_t>::max();
                for (int32_t output : pin->connections)
                {
                    const auto found = place.find(findComponentByPinId(output));
                    if (found == place.end())
                        continue;
                    if (before != std::numeric_limits<size_t>::max() && before != found->second)
                        next[before].push_back(found->second);
                    before = found->second;
                }
            }

    // Loops become one node each; their order is then a plain topological one, the first given first.
    const std::vector<size_t> part = loopsOf(next);
    const size_t parts = preferred.empty() ? 0 : *std::max_element(part.begin(), part.end()) + 1;
    std::vector<std::vector<size_t>> members(parts);
    for (size_t i = 0; i < preferred.size(); ++i)
        members[part[i]].push_back(i);
    std::vector<size_t> waiting(parts, 0);
    std::vector<std::vector<size_t>> after(parts);
    for (size_t from = 0; from < next.size(); ++from)
        for (size_t to : next[from])
            if (part[from] != part[to])
            {
                after[part[from]].push_back(part[to]);
                ++waiting[part[to]];
            }
    // A part is known by its first member, which is also its rank among the parts free to come next.
    using Ready = std::pair<size_t, size_t>; // first member, part
    std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
    for (size_t p = 0; p < parts; ++p)
        if (waiting[p] == 0)
            ready.emplace(members[p].front(), p);
    LinkOrderStack stack;
    while (!ready.empty())
    {
        const size_t p = ready.top().second;
        ready.pop();
        const size_t first = stack.nodes.size();
        for (size_t member : members[p])
        {
            stack.nodes.push_back(preferred[member]);
            stack.group.push_back(first);
        }
        for (size_t to : after[p])
            if (--waiting[to] == 0)
                ready.emplace(members[to].front(), to);
    }
    return stack;
}
