#pragma once
#include "core/timestep.h"
#include "graph/resource_registry.h"

#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

class EngineComponent;
class CvarTreeNode;
struct Cvar;
struct RenderList;

// Raised by one before the roots of each layer are evaluated.
extern int32_t evaluationStamp;

// What a value component publishes on its value output: up to three values, each delivered where its mask
// bit is set.
struct ValueOutput : Resource
{
    explicit ValueOutput(std::string name, std::vector<float> values = {})
        : Resource(PinTypeValue, std::move(name)), values(std::move(values))
    {
    }
    std::vector<float> values;
    int32_t mask = 7; // bit 0 x, bit 1 y, bit 2 z
};

// For one graph load: the saved "variables" of each created component.
using ComponentConfigurationMap = std::map<EngineComponent*, nlohmann::json>;

// Upstream components first, then the linked values into the bound cvars, then Process; once per stamp.
void evaluateComponent(RenderList* list, EngineComponent* component, Timestep timestep, int32_t stamp);
void resolve_for_component(EngineComponent* component, const ComponentConfigurationMap& configuration);
EngineComponent* findCvarNodeOwner(CvarTreeNode* node);
void notifyVariableChanged(CvarTreeNode* node, Cvar* cvar);
// Every input linked to the output hears OnInputChanged, once per pin, and so do the inputs linked to the outputs of
// those that tell their consumers in turn: each component downstream hears one change once, in link order, however
// many paths lead to it. A component already told, or handling a notice further up the same chain, is not told
// again (the links form a loop, named once).
void notifyOutputChanged(int32_t outputPinId);
