#pragma once
#include <span>
#include <string>

class EngineComponent;
class Project;

// Component names are unique within a project: other nodes name a component's outputs by it
// ("texprocessmergefx/PatternRamp/Color", "Material Nodes/Copper").

// True when a component of the current list other than `except` has that name.
bool componentNameTaken(const std::string& name, const EngineComponent* except = nullptr);
// `base` when no component of the current list has it, else "base 2", "base 3", ... the first that none has.
std::string uniqueComponentName(const std::string& base);
// Renames the component and carries its references: every Resource setting of the current components (of `users`
// alone when given) that named one of its outputs names the output's new name. Every setting that names an output's
// new name then (carried, or kept from a deleted node of that name) is heard of by its owner. A name
// that is empty or taken by another component is refused with a warning; false then, and nothing changes.
bool renameComponent(EngineComponent* component, const std::string& name, std::span<EngineComponent* const> users = {});
// Deletes a component that has left the current list. Every Resource setting of the current components that named
// an output it published is told, and looks again and finds nothing, as a restart of the saved graph would; they keep
// the name, so a node made again under it is taken up. One line names them, or says that none did.
void deleteComponent(EngineComponent* component);

// The project whose component list holds the component; null when none does.
Project* componentProject(const EngineComponent* component);
// How a line about a text of the component names it: "{project}/{name}", since projects copied from one another share
// their components' names; the name alone for a component of no project. `name` is the component's own by default.
std::string componentTextName(const EngineComponent& component);
std::string componentTextName(const EngineComponent& component, const std::string& name);
