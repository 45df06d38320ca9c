#include "graph/link_cycles.h"

#include "core/project.h"
#include "graph/engine_component.h"

#include <algorithm>
#include <fmt/format.h>

bool LinkCycles::appeared(Path::const_iterator closing, Path::const_iterator end, int32_t walk, int32_t previousWalk)
{
    // Runtime ids, not pointers: a deleted component's address may be given to a new one.
    std::vector<int32_t> members;
    for (auto member = closing; member != end; ++member)
        members.push_back((*member)->runtimeId);
    // A walk may enter the same cycle elsewhere next time: it is one cycle from any of its members.
    std::rotate(members.begin(), std::min_element(members.begin(), members.end()), members.end());
    const auto [found, first] = met.try_emplace(std::move(members), walk);
    const bool fresh = first || (found->second != walk && found->second != previousWalk);
    found->second = walk;
    return fresh;
}

std::string linkCycleNames(LinkCycles::Path::const_iterator closing, LinkCycles::Path::const_iterator end)
{
    std::string names;
    for (auto member = closing; member != end; ++member)
        names += fmt::format("{0}<{1}>", names.empty() ? "" : ", ", (*member)->name);
    return names;
}

std::string currentGraphFile() { return currentProject ? currentProject->GraphPath() : "the graph"; }
