#include "app/shell/component_types.h"

#include "fx/geometry/geometry_components.h"
#include "fx/instancing/instancing_components.h"
#include "fx/particles/particle_components.h"
#include "fx/raytrace/raytrace_components.h"
#include "fx/scene/scene_components.h"
#include "fx/texture/texture_components.h"
#include "graph/resource_registry.h"

void shellRegisterComponentTypes()
{
    registryInstallFactory();
    fxSceneRegisterComponents();
    fxTextureRegisterComponents();
    fxInstancingRegisterComponents();
    fxRaytraceRegisterComponents();
    fxGeometryRegisterComponents();
    fxParticlesRegisterComponents();
}
