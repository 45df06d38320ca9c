/*
 * Recognises cycles in the links between components, so that each is logged when it appears and
 * not at every walk. A cycle is reduced to a key of runtime ids that is the same whichever member
 * or direction the walk started from, and the key is stored with the latest walk that met it.
 * LinkNotice keeps a shared chain of the components now handling notices and uses that memory to
 * report a notice that returns to one of them.
 */
#include "graph/link_cycles.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/engine_component.h"

#include <algorithm>
#include <fmt/format.h>

LinkCycles componentLinkCycles;

namespace
{
// Runtime ids, not pointers: a deleted component's address may be given to a new one.
std::vector<int32_t> cycleKey(LinkCycles::Path::const_iterator closing, LinkCycles::Path::const_iterator end)
{
    // Rotates the smallest id to the front in both directions and takes the lesser list. Ids 7, 3,
    // 5 give 3, 5, 7 forward and 3, 7, 5 backward, so the key is 3, 5, 7; a walk meeting 5, 3, 7
    // ends at the same key.
    std::vector<int32_t> forward;
    for (auto member = closing; member != end; ++member)
        forward.push_back((*member)->runtimeId);
    std::rotate(forward.begin(), std::min_element(forward.begin(), forward.end()), forward.end());
    std::vector<int32_t> backward(forward.rbegin(), forward.rend());
    std::rotate(backward.begin(), std::min_element(backward.begin(), backward.end()), backward.end());
    return std::min(forward, backward);
}

// The components whose link notices are being handled, outermost first.
LinkCycles::Path noticeChain;
} // namespace

bool LinkCycles::appeared(Path::const_iterator closing, Path::const_iterator end, int32_t walk, int32_t previousWalk)
{
    const auto [found, first] = met.try_emplace(cycleKey(closing, end), walk);
    // With previousWalk 6, a cycle last met at 4 has been away and is fresh, while one met at 6 is
    // not. A second meeting within the same walk is not fresh either.
    const bool fresh = first || found->second < previousWalk;
    found->second = std::max(found->second, walk);
    return fresh;
}

bool LinkCycles::appearedFirst(Path::const_iterator closing, Path::const_iterator end, int32_t walk)
{
    const auto [found, first] = met.try_emplace(cycleKey(closing, end), walk);
    found->second = std::max(found->second, walk);
    return first;
}

bool LinkCycles::metSince(Path::const_iterator closing, Path::const_iterator end, int32_t walk) const
{
    const auto found = met.find(cycleKey(closing, end));
    return found != met.end() && found->second >= walk;
}

void logLinkCycle(const char* label, int32_t line, LinkCycles::Path::const_iterator closing,
                  LinkCycles::Path::const_iterator end)
{
    LOG_WARN(label, line, "Links of component %s form a cycle (%s) in <%s>; the cycle is not followed",
             (*closing)->name.c_str(), linkCycleNames(closing, end).c_str(), currentGraphFile().c_str());
}

LinkNotice::LinkNotice(EngineComponent* from, EngineComponent* to, int32_t walk, const char* label, int32_t line)
{
    if (from && std::find(noticeChain.begin(), noticeChain.end(), from) == noticeChain.end())
    {
        noticeChain.push_back(from);
        fromEntered = true;
    }
    // Searched after `from` has entered, so a component notifying itself is found as a loop of
    // one.
    if (const auto entered = std::find(noticeChain.begin(), noticeChain.end(), to); entered != noticeChain.end())
    {
        if (componentLinkCycles.appearedFirst(entered, noticeChain.end(), walk))
            logLinkCycle(label, line, entered, noticeChain.end());
        // toEntered stays false here, yet `from` may have entered and is still taken off by the
        // destructor.
        return;
    }
    noticeChain.push_back(to);
    toEntered = true;
}

// Removes entries by count from the end, so notices must be destroyed in the reverse order of
// their creation, as nested local variables are.
LinkNotice::~LinkNotice() { noticeChain.resize(noticeChain.size() - size_t(toEntered) - size_t(fromEntered)); }

std::string linkCycleNames(LinkCycles::Path::const_iterator closing, LinkCycles::Path::const_iterator end)
{
    std::string names;
    for (auto member = closing; member != end; ++member)
        names += fmt::format("{0}<{1}>", names.empty() ? "" : ", ", (*member)->name);
    return names;
}

std::string currentGraphFile() { return currentProject ? currentProject->GraphPath() : "the graph"; }
