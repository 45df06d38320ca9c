#pragma once
#include <span>
#include <string>

class EngineComponent;

// Component names are unique within a project: other nodes name a component's outputs by it
// ("texprocessmergefx/PatternRamp/Color", "Material Nodes/Copper").

// True when a component of the current list other than `except` has that name.
bool componentNameTaken(const std::string& name, const EngineComponent* except = nullptr);
// `base` when no component of the current list has it, else "base 2", "base 3", ... the first that none has.
std::string uniqueComponentName(const std::string& base);
// Renames the component and carries its references: every Resource setting of the current components (of `users`
// alone when given) that named one of its outputs names the output's new name, and its owner hears of it. A name
// that is empty or taken by another component is refused with a warning; false then, and nothing changes.
bool renameComponent(EngineComponent* component, const std::string& name, std::span<EngineComponent* const> users = {});
