#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CvarTreeNode;
class EngineComponent;
class Project;
struct Cvar;

// A component kept in the configuration editor until its pin is pressed again, for the run: its project and its uuid,
// since projects copied from one another share uuids. Ordered by uuid, then by the project's place in the list.
struct PinnedComponent
{
    const Project* project;
    uint64_t uuid;
    bool operator<(const PinnedComponent& other) const;
};
extern std::set<PinnedComponent> pinnedComponents;
// Whether the component of that project is pinned.
bool nodeConfigurationPinned(const Project* project, const EngineComponent* component);

void uiDrawNodeConfigurationEditor();
void uiDrawTagsEditor(EngineComponent* component);
// What the "Name" field does at Enter: text waiting in the Shader Editor goes to its node, then the node is renamed.
void uiRenameComponent(EngineComponent* component, const std::string& name);

// With CvarTreeAnyOf: true at the wanted cvar, storing the path of its branch into path.
struct uiCvarPathFinder
{
    const Cvar* wanted;
    std::string* path;
    bool operator()(CvarTreeNode* node, Cvar* cvar) const;
};

// The pinned components first, each found in its own project, then the selected ones of the current project not
// pinned; sets their selected and pinned flags.
std::vector<EngineComponent*> nodeConfigurationShownComponents(const std::vector<int32_t>& selectedIds);
// Copies the changed cvar's value to the cvar of the same path and name in every other shown component
// of the same type. Bool and Int copy the first value, Float, Color, Vec3 and Vec2 all four.
void nodeConfigurationCopyToShown(const std::vector<EngineComponent*>& shown, EngineComponent* source, Cvar* changed);
