#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

class EngineComponent;
class Project;
struct InputPin;
struct OutputPin;

// Where a pin id lives: its component and the pin (one of input and output is set).
struct PinLocation
{
    EngineComponent* component = nullptr;
    InputPin* input = nullptr;
    OutputPin* output = nullptr;
};

// A project's pins by id, so that following a link does not walk every component. Components join when
// they are added to the project's list, follow their pin lists as those change, and leave when destroyed.
class LinkIndex
{
  public:
    LinkIndex() = default;
    LinkIndex(const LinkIndex&) = delete;
    LinkIndex& operator=(const LinkIndex&) = delete;
    ~LinkIndex();

    void add(EngineComponent* component);
    void remove(EngineComponent* component);
    // The component's pin lists changed.
    void reindex(EngineComponent* component);
    // Null for an id no pin of the project has.
    const PinLocation* find(int32_t pinId) const;

  private:
    void forget(EngineComponent* component);
    // False when another component holds the id.
    bool claim(int32_t id, const PinLocation& location);

    // Indexed by pin id: ids are small and dense, so a lookup is one read, however many components there are.
    std::vector<PinLocation> pins;
    std::unordered_map<EngineComponent*, std::vector<int32_t>> pinIds;
};

// The project's index, made on first use.
LinkIndex& projectLinks(Project& project);
