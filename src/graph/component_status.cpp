#include "graph/component_status.h"

#include "core/startup_globals.h"
#include "graph/engine_component.h"

std::vector<ComponentStatusListener*> StatusListeners;
std::vector<ComponentSelectionListener*> SelectionListeners;

void reportComponentStatus(EngineComponent* component, uint32_t severity, const std::string& message)
{
    if (component->uuid == 0)
        component->uuid = nextUuid.fetch_add(1);
    for (ComponentStatusListener* listener : StatusListeners)
        listener->onComponentStatus(component->uuid, int32_t(severity), message);
}

void announceComponentSelection(EngineComponent* component)
{
    if (component->uuid == 0)
        component->uuid = nextUuid.fetch_add(1);
    for (ComponentSelectionListener* listener : SelectionListeners)
        listener->onComponentSelection(component->uuid, component->selected);
}
