#include "fx/scene/scene_components.h"

#include "fx/scene/transform_nodes.h"
#include "graph/component_registry.h"

void fxSceneRegisterComponents()
{
    componentRegistrySetFactory(9, nullcomponent::Create);
    componentRegistrySetFactory(81, scenegroupfx::Create);
}
