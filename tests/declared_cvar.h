#pragma once
#include "graph/component_descriptor.h"

#include <cstring>
#include <stdexcept>

// The cvar of the component's first descriptor row of that name: how tests reach settings that have no member.
inline Cvar& declaredCvar(EngineComponent* component, const char* name)
{
    for (size_t i = 0; i < component->declaredRowCount; ++i)
        if (std::strcmp(component->declaredRows[i].name, name) == 0)
            return componentCvar(*component, component->declaredRows[i]);
    throw std::out_of_range(name);
}
