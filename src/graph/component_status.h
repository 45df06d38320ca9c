#pragma once
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;

// The editor hears component status messages through this interface. The component itself is named: projects copied
// from one another share uuids and names.
class ComponentStatusListener
{
  public:
    virtual void onComponentStatus(EngineComponent* component, int32_t severity, const std::string& message) = 0;
    virtual ~ComponentStatusListener() = default;
};

extern std::vector<ComponentStatusListener*> StatusListeners;

// The editor hears selection changes made outside the node editor (the timeline) through this interface.
class ComponentSelectionListener
{
  public:
    virtual void onComponentSelection(EngineComponent* component, bool selected) = 0;
    virtual ~ComponentSelectionListener() = default;
};

extern std::vector<ComponentSelectionListener*> SelectionListeners;

// Severity 1: a missing or wrong input; 2: a build or execution error.
void reportComponentStatus(EngineComponent* component, uint32_t severity, const std::string& message);
// Tells every selection listener of the component's selected flag.
void announceComponentSelection(EngineComponent* component);
