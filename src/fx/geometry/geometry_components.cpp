/*
 * Hands the static descriptors of the nine geometry nodes to the component registry in one call,
 * then lets the vertex modifiers register theirs the same way.
 */
#include "fx/geometry/geometry_components.h"

#include "fx/geometry/geometry_animation_baker.h"
#include "fx/geometry/geometry_copy_deform.h"
#include "fx/geometry/geometry_create_attribute.h"
#include "fx/geometry/geometry_instantiate.h"
#include "fx/geometry/geometry_mirror.h"
#include "fx/geometry/geometry_rebuild_normals.h"
#include "fx/geometry/geometry_separate.h"
#include "fx/geometry/geometry_subdivide.h"
#include "fx/geometry/geometry_trace_bounces.h"
#include "fx/geometry/vertex_modifiers.h"
#include "graph/component_registry.h"

void fxGeometryRegisterComponents()
{
    // The list holds addresses of static class members, so what it points to outlives this call.
    componentRegistryRegister(
        {&geometrymirrorfx::descriptor, &geometrysubdividefx::descriptor, &geometryrebuildnormalsfx::descriptor,
         &geometrycreateattributefx::descriptor, &geometryseparatefx::descriptor, &geometryanimationbakerfx::descriptor,
         &geometrytracebouncesfx::descriptor, &geometryinstantiatefx::descriptor, &geometrycopydeformfx::descriptor});
    fxVertexModifiersRegisterComponents();
}
