#version 460
// Surfaces: the G-buffer in the deferred pass, depth alone in the shadow map, grid views for the
// ray-tracing and voxelization debug materials. A renderer's fragment factor chain, when it injects one, runs
// first and leaves its value in modifier_factor for the override hooks (declared below it); without a chain
// the hooks read the neutral 1.
#include <shaders/modifier_factor/modifier_factor_types.glsl>
ModifierFactor modifier_factor = ModifierFactor(1.0, vec3(0.0), vec3(0.0, 1.0, 0.0), vec4(1.0), vec4(0.0), 0u);
#include <shaders/materials/commons_material.glsl>
#ifdef INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
#inline <INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK>
#endif

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

#if !defined(SHADOWMAP_PASS) && !defined(GEOMETRY_PASS)
#define SURFACE_WRITES_COLOUR
#include <shaders/materials/commons_gbuffer.glsl>
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
#endif

// The renderers switch each texture path on only when the surface's record has that texture; programs built for
// a renderer's slot read the emissive texture whenever the record names one.
#if defined(MATERIAL_EVALUATE_ALBEDO_TEXTURE) || defined(MATERIAL_EVALUATE_NORMAL_TEXTURE) ||                       \
    defined(MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE)
#define SURFACE_MATERIAL_TEXTURES
#include <shaders/materials/commons_material_textures.glsl>

// The texture coordinates of the surface: its own, or with triplanar mapping the object-space position scaled by
// the record, projected along the axis the normal faces most.
vec2 surfaceTextureUV(MaterialPropertiesGPU material)
{
    if ((material.flags & MATERIAL_FLAG_TRIPLANAR) == 0u)
        return surface.uv0;
    vec3 p = surface.local_position * material.triplanar_scale;
    vec3 n = abs(surface.local_normal);
    return n.x >= n.y && n.x >= n.z ? p.zy : (n.y >= n.z ? p.xz : p.xy);
}

// A texture of the record at the surface: planar by the coordinates, triplanar as the three axis projections
// blended by the object-space normal.
vec4 surfaceTextureSample(MaterialPropertiesGPU material, int texture_index)
{
    if ((material.flags & MATERIAL_FLAG_TRIPLANAR) == 0u)
        return materialTextureSampleLod(texture_index, surface.uv0, 0.0);
    vec3 p = surface.local_position * material.triplanar_scale;
    vec3 w = pow(abs(normalize(surface.local_normal)), vec3(4.0));
    w /= max(w.x + w.y + w.z, 1e-6);
    return materialTextureSampleLod(texture_index, p.zy, 0.0) * w.x +
           materialTextureSampleLod(texture_index, p.xz, 0.0) * w.y +
           materialTextureSampleLod(texture_index, p.xy, 0.0) * w.z;
}

// Tangent-space normal map without vertex tangents: the frame comes from the screen-space derivatives.
vec3 perturbNormal(vec3 normal, vec3 position, vec2 uv, vec3 mapped)
{
    vec3 dp1 = dFdx(position);
    vec3 dp2 = dFdy(position);
    vec2 duv1 = dFdx(uv);
    vec2 duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, normal);
    vec3 dp1perp = cross(normal, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    return normalize(mat3(t * scale, b * scale, normal) * mapped);
}
#endif

#if defined(VISUALIZE_RAYTRACE_GRID)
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
#ifdef INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK
    {
        VertexInput vtx_input;
        vtx_input.pos = surface.local_position;
        vtx_input.normal = surface.local_normal;
        vtx_input.color = surface.colour;
        vtx_input.uv0 = surface.uv0;
        vtx_input.uv1 = vec2(0.0);
        vtx_input.vLocalPos = surface.local_position;
        vtx_input.vCameraRelativeWorldPos = surface.world_position - transform_params.vCameraPosition;
        vtx_input.vertex_id = surface.instance;
        CoordinateSystemTrasforms cs_transforms;
        cs_transforms.mat_local_to_model = transform_params.mModel;
        cs_transforms.mat_local_to_instance = mat_identity();
        cs_transforms.mat_local_to_model_inv = transform_params.mModelInverse;
        modifier_factor = modifier_factor_init(vtx_input.pos, surface.instance);
        modifier_factor.normal = vtx_input.normal;
        modifier_factor.color = vtx_input.color;
        modifier_factor.custom = surface.custom;
#inline <INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    }
#endif
    vec4 albedo = surface.colour;
    vec3 normal = normalize(surface.world_normal);
    vec3 emissive = vec3(0.0);
    // Without a material record a surface is a rough dielectric.
    float roughness = 0.8;
    float metalness = 0.0;
    int material_index = 0;
#ifdef MATERIAL_PROPERTIES_BINDING
    MaterialPropertiesGPU material = drawMaterial();
    material_index = base_material_index;
    albedo *= vec4(material.diffuse, 1.0 - material.transparency);
    emissive = material.emissive * material.emissive_factor;
    roughness = material.roughness;
    metalness = material.metalness;
#ifdef MATERIAL_EVALUATE_FLAT
#if MATERIAL_EVALUATE_FLAT
    // One normal per triangle, on the side the vertex normals point to.
    vec3 face = normalize(cross(dFdx(surface.world_position), dFdy(surface.world_position)));
    normal = dot(face, normal) < 0.0 ? -face : face;
#endif
#endif
#ifdef MATERIAL_EVALUATE_ALBEDO_TEXTURE
#if MATERIAL_EVALUATE_ALBEDO_TEXTURE
    albedo *= surfaceTextureSample(material, material.albedo_texture);
#endif
#endif
#ifdef MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE
#if MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE
    // Roughness in green, metalness in blue.
    vec4 metallic_roughness = surfaceTextureSample(material, material.metalic_roughness_texture);
    roughness *= metallic_roughness.g;
    metalness *= metallic_roughness.b;
#endif
#endif
#ifdef MATERIAL_EVALUATE_NORMAL_TEXTURE
#if MATERIAL_EVALUATE_NORMAL_TEXTURE
    vec3 mapped = surfaceTextureSample(material, material.normal_texture).xyz * 2.0 - 1.0;
    mapped.xy *= material.normal_factor;
    normal = perturbNormal(normal, surface.world_position, surfaceTextureUV(material), normalize(mapped));
#endif
#endif
#if defined(SURFACE_MATERIAL_TEXTURES) && defined(SURFACE_WRITES_COLOUR)
    // The emitted light is the record's colour and factor over the texture; passes without colour leave it.
    if (material.emissive_texture >= 0)
        emissive *= surfaceTextureSample(material, material.emissive_texture).rgb;
#endif
#ifdef MATERIAL_OVERRIDE_DISCARD
    if (getMaterialDiscard(material, surface.world_position, surface.local_position, normal, surface.local_normal))
        discard;
#endif
#ifdef MATERIAL_OVERRIDE_ALBEDO
    albedo = getMaterialAlbedo(material, albedo, surface.world_position, surface.local_position, normal,
                               surface.local_normal);
#endif
#ifdef MATERIAL_OVERRIDE_EMISSIVE
    emissive = getMaterialEmissive(material, emissive, surface.world_position, surface.local_position, normal,
                                   surface.local_normal);
#endif
#ifdef MATERIAL_OVERRIDE_ROUGHNESS
    roughness = getMaterialRoughness(material, roughness, surface.world_position, surface.local_position, normal,
                                     surface.local_normal);
#endif
#ifdef MATERIAL_OVERRIDE_METALNESS
    metalness = getMaterialMetalness(material, surface.world_position, surface.local_position, normal,
                                     surface.local_normal);
#endif
#ifdef MATERIAL_OVERRIDE_NORMAL
    normal = normalize(getMaterialNormal(material, normal, surface.world_position, surface.local_position, normal,
                                         surface.local_normal));
#endif
    // Double-sided surfaces light their back faces from the side the camera sees: a normal turned away from the
    // viewer is turned toward it.
    if ((material.flags & MATERIAL_FLAG_DOUBLESIDED) != 0u &&
        dot(normal, transform_params.vCameraPosition - surface.world_position) < 0.0)
        normal = -normal;
#endif

#ifdef MATERIAL_INFINITE_PLANE
    // Beyond the far plane the depth clamps to the clear value, which the lighting takes for the sky: the ground
    // stays just in front of it up to the horizon.
    gl_FragDepth = min(gl_FragCoord.z, 0.99999994);
#endif

#ifdef SURFACE_WRITES_COLOUR
#if defined(VISUALIZE_RAYTRACE_GRID)
    albedo = gridColour(surface.world_position);
#endif
    outAlbedo = albedo;
    outNormal = gbufferEncodeNormal(normal);
    outMaterial = gbufferEncodeMaterial(metalness, roughness, material_index, base_tag_mask);
    outEmissive = vec4(emissive, 1.0);
#endif
}
