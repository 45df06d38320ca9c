#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class EngineComponent;
struct Cvar;

// "object", "environment map", "texture", "scene", "gradient"; "resource" for the other record types.
const char* resourceKindName(int32_t type);

// The Resource cvars of the components (null: the current ones) that name `name`, in list order and branch walk
// order.
std::vector<std::pair<EngineComponent*, Cvar*>>
cvarsNamingResource(const std::string& name, const std::vector<EngineComponent*>* components = nullptr);
// The users' components as a line names them: "<A>, <B>", each once; empty without users.
std::string resourceUserNames(const std::vector<std::pair<EngineComponent*, Cvar*>>& users);

// After a graph file is loaded: the Resource settings of the loaded components that name a material node the project
// does not have, in one line naming each with the name it asks for, and those that name a gradient that does not
// exist, in another.
void reportMissingNamedRecords(const std::vector<EngineComponent*>& components, const std::string& graph);

// Called at the end of a layer's frame. A Resource cvar of a component evaluated with `stamp` that names an
// object, scene, texture or environment map the current registry does not hold, or a texture whose file did not
// load, gets one warning naming the component, the name and the graph file. It is said again only after the name
// has resolved or the cause has changed. A cvar left at its declared default name, or naming another layer's
// picture ("layer/..."), is not reported.
void reportUnresolvedResources(const std::vector<EngineComponent*>& components, int32_t stamp);
// Forgets what was reported, as at start-up.
void unresolvedResourcesReset();
