#include "graph/engine_component.h"

#include "app/startup_globals.h"

int32_t nextObjectId = 1;

EngineComponent::EngineComponent(int32_t typeId, std::string name)
    : typeId(typeId), runtimeId(nextObjectId++), uuid(nextUuid.fetch_add(1)), name(std::move(name))
{
}
