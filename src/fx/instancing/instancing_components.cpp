#include "fx/instancing/instancing_components.h"

#include "fx/instancing/manual_instancing.h"
#include "fx/instancing/modifier_factors.h"
#include "fx/instancing/path_instancing.h"
#include "fx/instancing/replicator.h"
#include "graph/component_registry.h"

void fxInstancingRegisterComponents()
{
    componentRegistryRegister(
        {&instancingmanualfx::descriptor, &replicatorfx::descriptor, &instancingpathfx::descriptor});
    fxModifierFactorsRegisterComponents();
}
