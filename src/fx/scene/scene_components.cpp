#include "fx/scene/scene_components.h"

#include "fx/scene/transform_nodes.h"
#include "graph/component_registry.h"

void fxSceneRegisterComponents()
{
    componentRegistrySetFactory(nullcomponent::kTypeId, nullcomponent::Create);
    componentRegistrySetFactory(scenegroupfx::kTypeId, scenegroupfx::Create);
}
