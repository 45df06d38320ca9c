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

// Severity 1: a missing or wrong input; 2: a build or execution error.
void reportComponentStatus(EngineComponent* component, uint32_t severity, const std::string& message);
