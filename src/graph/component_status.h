#pragma once
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;

// The editor hears component status messages through this interface.
class ComponentStatusListener
{
  public:
    virtual void onComponentStatus(uint64_t componentUuid, int32_t severity, const std::string& message) = 0;
    virtual ~ComponentStatusListener() = default;
};

extern std::vector<ComponentStatusListener*> StatusListeners;

// The editor hears selection changes made outside the node editor (the timeline) through this interface.
class ComponentSelectionListener
{
  public:
    virtual void onComponentSelection(uint64_t componentUuid, bool selected) = 0;
    virtual ~ComponentSelectionListener() = default;
};

extern std::vector<ComponentSelectionListener*> SelectionListeners;

// Severity 1: a missing or wrong input; 2: a build or execution error.
void reportComponentStatus(EngineComponent* component, uint32_t severity, const std::string& message);
// Gives the component a uuid when it has none and tells every selection listener of its selected flag.
void announceComponentSelection(EngineComponent* component);
