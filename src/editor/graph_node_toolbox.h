#pragma once
#include <cstdint>
#include <vector>

// The "Graph Node Toolbox" window: one button per creatable component type, grouped and coloured by kind.
// A click adds a new, unconnected component to the editor's project at the canvas view's (400, 200), named with the
// type's display name, or "<name> 2", "<name> 3" ... when another node has it.
void uiDrawGraphNodeToolbox();
// The type ids of the buttons in the order shown: kind by kind, registry order within a kind, only rows with
// a factory ("Invalid" and "Any" are never listed).
std::vector<int32_t> uiToolboxTypes();
