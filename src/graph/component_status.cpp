/*
 * Passes component status messages and selection changes on to the listeners in two global lists,
 * at once and in list order; a listener must not change its list during the call.
 */
#include "graph/component_status.h"

#include "graph/engine_component.h"

std::vector<ComponentStatusListener*> StatusListeners;
std::vector<ComponentSelectionListener*> SelectionListeners;

void reportComponentStatus(EngineComponent* component, uint32_t severity, const std::string& message)
{
    for (ComponentStatusListener* listener : StatusListeners)
        listener->onComponentStatus(component, int32_t(severity), message);
}

void announceComponentSelection(EngineComponent* component)
{
    for (ComponentSelectionListener* listener : SelectionListeners)
        listener->onComponentSelection(component, component->selected);
}
