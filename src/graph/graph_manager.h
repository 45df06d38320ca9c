#pragma once
#include "graph/resource_registry.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class EngineComponent;

// Forwards resource changes to the components whose Resource cvars name the resource.
class GraphManager : public ResourceModifiedListener, public ResourceReplacedListener
{
  public:
    void onResourceModified(Resource* resource) override;
    void onResourceReplaced(Resource* oldResource, Resource* newResource) override;
};

// The one instance, registered in each project's registry by the graph loader.
extern GraphManager graphManager;
// Adds the graph manager to the current registry's listener lists, once per registry.
void graphManagerRegisterModified();
void graphManagerRegisterReplaced();

// Tag name to bit index, rebuilt for every layer.
using TagTable = std::unordered_map<std::string, int32_t>;
extern TagTable tagTable;

std::vector<std::string> getComponentTags(const EngineComponent* component);
TagTable gather_engine_component_tags();
// One tag per line; lines that are no tag are ignored.
uint32_t tagMaskFromString(const std::string& text);
uint32_t componentTagMask(const EngineComponent* component);
