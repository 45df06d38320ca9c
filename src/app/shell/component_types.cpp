/*
 * Forwards one call to two installers, the registry's before the scene layer's.
 */
#include "app/shell/component_types.h"

#include "fx/scene/scene_components.h"
#include "graph/resource_registry.h"

void shellInstallComponentHooks()
{
    registryInstallFactory();
    fxSceneInstallHooks();
}
