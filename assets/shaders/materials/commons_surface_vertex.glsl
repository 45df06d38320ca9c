// The vertex stage shared by the surface materials: from a local vertex and its placement to the stage outputs.
#ifndef COMMONS_SURFACE_VERTEX_GLSL
#define COMMONS_SURFACE_VERTEX_GLSL

#include <shaders/materials/commons_material.glsl>

layout(location = 0) out SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

#ifdef MATERIAL_INFINITE_PLANE
// The plane follows the camera across the ground and reaches far beyond it.
const float kInfinitePlaneScale = 1000.0;
#endif

void emitSurfaceVertex(vec3 localPosition, vec3 localNormal, vec4 colour, vec2 uv, mat4 placement, uint instance)
{
    mat4 world = transform_params.mModel * placement;
    vec3 worldPosition = (world * vec4(localPosition, 1.0)).xyz;
#ifdef MATERIAL_INFINITE_PLANE
    // The ring's inner corners meet under the camera, which closes its hole; the outer ones go far out. The
    // mirror in x turns the ring's downward-facing triangles up, towards the cameras that look at the ground.
    bool inner = max(abs(localPosition.x), abs(localPosition.z)) <= 1.0001;
    vec3 planePosition = inner ? vec3(0.0) : vec3(-localPosition.x, 0.0, localPosition.z) * kInfinitePlaneScale;
    worldPosition = (world * vec4(planePosition, 1.0)).xyz;
    worldPosition.xz += transform_params.vCameraPosition.xz;
    uv = worldPosition.xz;
#endif
    surface.world_position = worldPosition;
    surface.world_normal = normalize(mat3(transform_params.mNormal) * mat3(placement) * localNormal);
    surface.local_position = localPosition;
    surface.local_normal = localNormal;
    surface.colour = colour;
    surface.uv0 = uv;
    surface.custom = vec4(0.0);
    surface.instance = instance;
    gl_Position = transform_params.mProjection * transform_params.mView * vec4(worldPosition, 1.0);
}

#endif
