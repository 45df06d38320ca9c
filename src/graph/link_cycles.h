#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class EngineComponent;

// Walks over the links that run every frame meet a cycle at every walk: it is reported when it appears, not again
// while it stays. A cycle is given by the path of the walk from the component where it closes to the last member.
class LinkCycles
{
  public:
    using Path = std::vector<EngineComponent*>;
    // True when the cycle was met by no walk since `previousWalk`, the previous walk of its graph; it is remembered
    // as met by this walk. Walks are numbered upwards.
    bool appeared(Path::const_iterator closing, Path::const_iterator end, int32_t walk, int32_t previousWalk);
    // For walks that do not run every frame: true when no walk has met the cycle yet.
    bool appearedFirst(Path::const_iterator closing, Path::const_iterator end, int32_t walk);
    // Whether a walk numbered `walk` or later met the cycle.
    bool metSince(Path::const_iterator closing, Path::const_iterator end, int32_t walk) const;

  private:
    // Members' runtime ids -> the last walk that met the cycle. A cycle is one from any of its members and in
    // either direction: walks upstream and downstream meet the same one.
    std::map<std::vector<int32_t>, int32_t> met;
};

// The cycles of the links between components, shared by the evaluation and every other walk along those links, so
// that a cycle is named once whichever walk meets it first. Walks are numbered by the evaluation stamp.
extern LinkCycles componentLinkCycles;
// Logs "Links of component <first member> form a cycle (<members>) in <graph file>; the cycle is not followed".
void logLinkCycle(const char* label, int32_t line, LinkCycles::Path::const_iterator closing,
                  LinkCycles::Path::const_iterator end);

// A notice passed along links to a component: an output that changed (OnInputChanged), a resource that its
// settings name (VariableResourceModified). The components handling notices right now form a chain; a notice to
// one already in it closes a loop of links, which is named once and not followed. `from`, the component the
// notice comes from (null when none), heads the chain when it is not in it yet. `walk` is the evaluation stamp.
class LinkNotice
{
  public:
    LinkNotice(EngineComponent* from, EngineComponent* to, int32_t walk, const char* label, int32_t line);
    ~LinkNotice();
    LinkNotice(const LinkNotice&) = delete;
    LinkNotice& operator=(const LinkNotice&) = delete;
    // False when `to` closes a loop: the notice is not to be delivered.
    bool passes() const { return toEntered; }

  private:
    bool fromEntered = false;
    bool toEntered = false;
};

// "<a>, <b>" for the members of a cycle.
std::string linkCycleNames(LinkCycles::Path::const_iterator closing, LinkCycles::Path::const_iterator end);
// The file whose components a line names: the graph file of the current project.
std::string currentGraphFile();
