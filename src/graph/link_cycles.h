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
    // True when the cycle was met neither by this walk nor by the previous walk of its graph; it is remembered as
    // met by this walk. Walks are numbered upwards.
    bool appeared(Path::const_iterator closing, Path::const_iterator end, int32_t walk, int32_t previousWalk);

  private:
    std::map<std::vector<int32_t>, int32_t> met; // members' runtime ids -> the last walk that met the cycle
};

// "<a>, <b>" for the members of a cycle.
std::string linkCycleNames(LinkCycles::Path::const_iterator closing, LinkCycles::Path::const_iterator end);
// The file whose components a line names: the graph file of the current project.
std::string currentGraphFile();
