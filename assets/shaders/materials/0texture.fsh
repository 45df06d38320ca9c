#version 460
// Surfaces: the material's colour in the deferred pass, depth alone in the shadow map, grid views for the
// ray-tracing and voxelization debug materials.
#include <shaders/materials/commons_material.glsl>

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

#if !defined(SHADOWMAP_PASS) && !defined(GEOMETRY_PASS)
#define SURFACE_WRITES_COLOUR
layout(location = 0) out vec4 outColor;
#endif

#if defined(VISUALIZE_RAYTRACE_GRID) || defined(VISUALIZE_VOXELIZATION_GRID)
// Cell edges of a unit grid in world space.
vec4 gridColour(vec3 position)
{
    vec3 cell = fract(position);
    vec3 edge = step(vec3(0.95), max(cell, 1.0 - cell));
    return vec4(mix(vec3(0.1), vec3(1.0, 0.8, 0.2), max(edge.x, max(edge.y, edge.z))), 1.0);
}
#endif

void main()
{
    vec4 albedo = surface.colour;
    vec3 normal = normalize(surface.world_normal);
#ifdef MATERIAL_PROPERTIES_BINDING
    MaterialPropertiesGPU material = drawMaterial();
    albedo *= vec4(material.diffuse, 1.0 - material.transparency);
#ifdef MATERIAL_OVERRIDE_DISCARD
    if (getMaterialDiscard(material, surface.world_position, surface.local_position, normal, surface.local_normal))
        discard;
#endif
#ifdef MATERIAL_OVERRIDE_ALBEDO
    albedo = getMaterialAlbedo(material, albedo, surface.world_position, surface.local_position, normal,
                               surface.local_normal);
#endif
#endif

#if defined(SURFACE_WRITES_COLOUR) && (defined(VISUALIZE_RAYTRACE_GRID) || defined(VISUALIZE_VOXELIZATION_GRID))
    outColor = gridColour(surface.world_position);
#elif defined(SURFACE_WRITES_COLOUR)
    // Simple head light until the G-buffer encoding takes over.
    float facing = abs(dot(normal, normalize(transform_params.vCameraPosition - surface.world_position)));
    outColor = vec4(albedo.rgb * (0.25 + 0.75 * facing), albedo.a);
#endif
}
