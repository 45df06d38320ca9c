// What the ray tracer's screen passes share: the "RTSetupBuffer" camera block, the G-buffer reads of a pixel,
// the rays a pixel sends, and the shading of a hit by the frame's lights with a shadow ray each. Hits are
// found through the partition's grid walk (raytrace_commons.glsl).
#ifndef RAYTRACE_SHADING_GLSL
#define RAYTRACE_SHADING_GLSL

// The material records: from commons_material.glsl in programs built with MATERIAL_PROPERTIES_BINDING, else
// from commons_material_textures.glsl. Includes are resolved once, whatever the conditions around them: the
// lights come before commons_material.glsl, which includes them only with LIGHT_PROPERTIES_BINDING.
#define RT_GRID_MARKERS
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>
#include <shaders/materials/commons_lights.glsl>
#include <shaders/materials/commons_material.glsl>
#include <shaders/materials/commons_material_textures.glsl>

// "RTSetupBuffer" (228 bytes).
layout(std140, row_major) uniform RTSetupBuffer
{
    mat4 rt_projection;
    mat4 rt_camera_world;
    vec3 rt_camera_position;
    uint rt_one;
    vec4 rt_fov_params;
    vec4 rt_clip_params;
    vec2 rt_jitter;
    vec2 rt_render_size;
    float rt_primary_range;
    float rt_secondary_range;
    float rt_roughness_clamp;
    float rt_envmap_intensity;
    uint rt_light_count;
    float rt_start_distance;
    int rt_pass_selector; // -1 both, 33 reflection, 32 transparency
    int rt_reflection;
    int rt_gradient_index;
};

uniform samplerCube s_reflection;
uniform sampler2D sTextureDepth;

// Face ids travel in the w of the hit images; all bits set means no hit.
#define RT_HIT_NONE 0xffffffffu

// Offsets along the normal so that rays do not meet the face they leave, relative to the scene's scale.
float rt_surface_offset(vec3 p) { return 1e-3 * max(1.0, max(abs(p.x), max(abs(p.y), abs(p.z)))); }

// World position of a pixel centre from its stored depth.
vec3 rt_pixel_world_position(ivec2 pixel, float depth)
{
    vec2 uv = (vec2(pixel) + 0.5) / rt_render_size;
    vec3 view = deferredViewPosition(uv, depth, rt_fov_params, rt_clip_params, rt_jitter);
    return (rt_camera_world * vec4(view, 1.0)).xyz;
}

MaterialPropertiesGPU rt_material(int index) { return materials[clamp(index, 0, MAX_MATERIALS - 1)]; }

// What a traced ray brings back from its first hit, or from the environment when it meets nothing.
struct RTSurface
{
    bool hit;
    uint face;
    vec3 position;
    vec3 normal;
    vec3 albedo;
    vec3 emissive;
    float metalness;
    float roughness;
    float transparency;
    uint flags;
};

RTSurface rt_surface_of(RTHit hit, vec3 direction)
{
    RTSurface s;
    s.hit = true;
    s.face = hit.face;
    RTVertex v = rt_hit_vertex(hit);
    MaterialPropertiesGPU m = rt_material(rt_hit_material(hit));
    s.position = v.position;
    s.normal = dot(v.normal, direction) > 0.0 ? -v.normal : v.normal;
    vec4 texel = m.albedo_texture >= 0 ? materialTextureSampleLod(m.albedo_texture, v.uv, 0.0) : vec4(1.0);
    s.albedo = m.diffuse * v.colour.rgb * texel.rgb;
    s.emissive = m.emissive * m.emissive_factor;
    s.metalness = m.metalness;
    s.roughness = max(m.roughness, rt_roughness_clamp);
    s.transparency = m.transparency;
    s.flags = m.flags;
    return s;
}

vec3 rt_environment(vec3 direction) { return textureLod(s_reflection, direction, 0.0).rgb * rt_envmap_intensity; }

// Direct light at a hit: every light of the frame, each tested with a shadow ray through the grid.
vec3 rt_direct_light(RTSurface s, vec3 towards_eye)
{
    SurfacePoint p;
    p.position = s.position;
    p.normal = s.normal;
    p.view = towards_eye;
    p.albedo = s.albedo;
    p.metalness = s.metalness;
    p.roughness = s.roughness;
    vec3 sum = s.emissive;
    uint count = min(rt_light_count, uint(MAX_LIGHTS));
    vec3 origin = s.position + s.normal * rt_surface_offset(s.position);
    for (uint i = 0u; i < count; i++)
    {
        LightPropertiesGPU light = lights[i];
        vec3 to_light;
        vec3 radiance = lightIncoming(light, s.position, to_light);
        if (dot(radiance, radiance) <= 0.0 || dot(to_light, s.normal) <= 0.0)
            continue;
        float reach = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? rt_secondary_range
                                                                   : distance(light.position, s.position);
        RTHit blocker;
        if (rt_trace(origin, to_light, 0.0, reach, s.face, true, blocker))
            continue;
        sum += shadeLight(p, to_light, radiance, light.roughness_modifier);
    }
    return sum;
}

// The first face a ray sent off a drawn surface (its material slot, else -1) meets. A renderer may hand the partition
// a coarser mesh than it draws ("simplified for reflections"), whose faces lie up to a facet's depth off the drawn
// ones: below them where the surface bulges, above them where it is hollow. A ray sent into the surface (into) may
// first meet the near side of that copy from the front; a ray sent away from it, the copy from behind, where the
// surface is hollow (the inside of a ring). Such faces of the slot are passed: the ray has not left the surface yet.
// The near side is one layer, but a ray through an edge or a corner meets two of its faces.
bool rt_trace_off_surface(vec3 origin, vec3 direction, float range, uint ignore_face, int slot, bool into,
                          out RTHit hit)
{
    float t_min = 0.0;
    for (int passed = 0; passed < 2; passed++)
    {
        if (!rt_trace(origin, direction, t_min, range, ignore_face, false, hit))
            return false;
        bool from_behind = dot(rt_hit_vertex(hit).normal, direction) >= 0.0;
        if (slot < 0 || rt_hit_material(hit) != slot || from_behind == into)
            return true;
        t_min = hit.t;
        ignore_face = hit.face;
    }
    return rt_trace(origin, direction, t_min, range, ignore_face, false, hit);
}

// Shaded colour seen along a ray, following mirror reflections and straight transmission for up to bounces
// hits; what is left when the bounces run out, or a ray misses, comes from the environment. The first trace
// leaves the drawn surface of slot (-1: none), into it or away from it, as rt_trace_off_surface.
vec3 rt_trace_colour(vec3 origin, vec3 direction, float range, uint ignore_face, int slot, bool into, int bounces)
{
    vec3 colour = vec3(0.0);
    vec3 weight = vec3(1.0);
    for (int bounce = 0; bounce < bounces; bounce++)
    {
        RTHit hit;
        if (!rt_trace_off_surface(origin, direction, range, ignore_face, bounce == 0 ? slot : -1, into, hit))
        {
            colour += weight * rt_environment(direction);
            return colour;
        }
        RTSurface s = rt_surface_of(hit, direction);
        float opaque = 1.0 - clamp(s.transparency, 0.0, 1.0);
        colour += weight * opaque * rt_direct_light(s, -direction);
        if ((s.flags & MATERIAL_FLAG_TERMINATE_RAYTRACING) != 0u)
            return colour;
        bool reflects = (s.flags & MATERIAL_FLAG_REFLECT) != 0u;
        if (s.transparency > 0.0)
        {
            // Straight through, as the primary pass treats glass.
            weight *= s.transparency;
            origin = s.position + direction * rt_surface_offset(s.position);
        }
        else if (reflects)
        {
            weight *= opaque * fresnelSchlick(mix(vec3(0.04), s.albedo, s.metalness), dot(s.normal, -direction)) *
                      (1.0 - s.roughness);
            direction = reflect(direction, s.normal);
            origin = s.position + s.normal * rt_surface_offset(s.position);
        }
        else
            return colour;
        ignore_face = s.face;
        range = rt_secondary_range;
        if (max(weight.r, max(weight.g, weight.b)) < 1e-3)
            return colour;
    }
    return colour;
}

// The G-buffer surface of a pixel.
layout(r32ui) readonly uniform uimage2D imNormalMaterial;
layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;

struct RTPixel
{
    bool surface; // false: background
    vec3 position;
    vec3 normal;
    vec3 towards; // from the eye towards the surface
    MaterialPropertiesGPU material;
    int material_index;
    float metalness;
    float roughness;
};

RTPixel rt_read_pixel(ivec2 pixel)
{
    RTPixel p;
    float depth = texelFetch(sTextureDepth, pixel, 0).r;
    p.surface = !gbufferIsBackground(depth);
    uvec4 tags = imageLoad(imMetalnessRoughnessMaterialTags, pixel);
    p.material_index = gbufferMaterialIndex(tags);
    p.material = rt_material(p.material_index);
    p.metalness = gbufferMetalness(tags);
    p.roughness = max(gbufferRoughness(tags), rt_roughness_clamp);
    p.normal = gbufferDecodeNormal(imageLoad(imNormalMaterial, pixel).x);
    p.position = rt_pixel_world_position(pixel, depth);
    p.towards = normalize(p.position - rt_camera_position);
    return p;
}

// The ray a pixel sends: reflection off its surface, or straight on through it (starting inside the surface). It
// starts "start surface distance" (thousandths of a world unit) off the surface, so that it clears the error of the
// position read back from depth; never closer than the offset every traced hit keeps.
void rt_pixel_ray(RTPixel p, bool reflection, out vec3 origin, out vec3 direction)
{
    float start = max(rt_start_distance * 1e-3, rt_surface_offset(p.position));
    if (reflection)
    {
        direction = reflect(p.towards, p.normal);
        origin = p.position + p.normal * start;
    }
    else
    {
        direction = p.towards;
        origin = p.position + p.towards * start;
    }
}

// How much of the reflected light the surface passes on.
vec3 rt_reflection_weight(RTPixel p, vec3 albedo)
{
    vec3 f0 = mix(vec3(0.04), albedo, p.metalness);
    return fresnelSchlick(f0, dot(p.normal, -p.towards)) * (1.0 - p.roughness);
}

#endif
