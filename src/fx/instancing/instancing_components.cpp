/*
 * Hands the descriptors of the instancing components to the component registry in one start-up
 * call. Fixed lists cover the generators and the operator node, the modifier factors register
 * themselves through their own function, and the value nodes come from a table.
 */
#include "fx/instancing/instancing_components.h"

#include "fx/instancing/geometry_instancing.h"
#include "fx/instancing/grid_instancing.h"
#include "fx/instancing/image_instancing.h"
#include "fx/instancing/light_instancing.h"
#include "fx/instancing/manual_instancing.h"
#include "fx/instancing/modifier_factors.h"
#include "fx/instancing/operator_node.h"
#include "fx/instancing/path_instancing.h"
#include "fx/instancing/replicator.h"
#include "fx/instancing/trace_bounces_instancing.h"
#include "fx/instancing/value_nodes.h"
#include "graph/component_registry.h"

void fxInstancingRegisterComponents()
{
    componentRegistryRegister(
        {&instancingmanualfx::descriptor, &replicatorfx::descriptor, &instancingpathfx::descriptor});
    componentRegistryRegister({&instancinggeometryfx::descriptor, &instancingimagefx::descriptor,
                               &instancingvolumefx::descriptor, &instancingvoxelizerfx::descriptor,
                               &instancingtracebouncesfx::descriptor, &instancinglightfx::descriptor});
    fxModifierFactorsRegisterComponents();
    // Bound by reference so that the registered address lies in the table itself; a by-value row
    // would give the address of a loop copy that dies with each iteration.
    for (const ValueNodeRow& row : kValueNodeRows)
        componentRegistryRegister({&row.descriptor});
    componentRegistryRegister({&operatormuladdfx::descriptor});
}
