#pragma once
// For tests and fuzz harnesses only: the program registers every type once at start-up and never changes a row.
#include "graph/component_registry.h"

// Takes a type registered for a while out again.
void componentRegistryRemove(ComponentType type);
// Replaces a registered row's factory; gives the one it replaced.
ComponentFactory componentRegistrySetFactory(ComponentType type, ComponentFactory factory);
