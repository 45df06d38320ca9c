#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CvarTreeNode;
class EngineComponent;
struct Cvar;

// Components kept in the configuration editor until their pin is pressed again; uuids, for the run.
extern std::set<int64_t> pinnedComponents;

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

// The pinned components first (by uuid), then the selected ones not pinned; sets their selected and
// pinned flags.
std::vector<EngineComponent*> nodeConfigurationShownComponents(const std::vector<int32_t>& selectedIds);
// Copies the changed cvar's value to the cvar of the same path and name in every other shown component
// of the same type. Bool and Int copy the first value, Float, Color, Vec3 and Vec2 all four.
void nodeConfigurationCopyToShown(const std::vector<EngineComponent*>& shown, EngineComponent* source, Cvar* changed);
