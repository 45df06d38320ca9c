/*
 * Hands the descriptors of the ray tracer and the voxelizer to the component registry.
 */
#include "fx/raytrace/raytrace_components.h"

#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/voxelizer.h"
#include "graph/component_registry.h"

void fxRaytraceRegisterComponents()
{
    componentRegistryRegister({&raytracerfx::descriptor, &voxelizationfx::descriptor});
}
