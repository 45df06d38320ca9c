// The frame's light records, the lights' sampler arrays and the shading of one light (GGX specular with
// Smith visibility and Schlick Fresnel, Lambert diffuse).
#ifndef COMMONS_LIGHTS_GLSL
#define COMMONS_LIGHTS_GLSL

#include <shaders/materials/commons.glsl>

layout(scalar, row_major) uniform LightPropertiesBuffer
{
    LightPropertiesGPU lights[MAX_LIGHTS];
};

#define PI 3.14159265

#ifdef LIGHT_SAMPLERS
// Shadow maps (and reduced maps) at the elements the records name; unfilled elements read as far depth.
#define LIGHT_SHADOWMAP_SLOTS 8
#define LIGHT_PROJECTOR_SLOTS 4
uniform sampler2D LightShadowmapSamplers[LIGHT_SHADOWMAP_SLOTS];
uniform sampler2D LightProjectorSamplers[LIGHT_PROJECTOR_SLOTS];

// Sampler arrays are indexed with constants only.
vec3 lightProjectorSample(int slot, vec2 uv)
{
    switch (slot)
    {
    case 0: return textureLod(LightProjectorSamplers[0], uv, 0.0).rgb;
    case 1: return textureLod(LightProjectorSamplers[1], uv, 0.0).rgb;
    case 2: return textureLod(LightProjectorSamplers[2], uv, 0.0).rgb;
    case 3: return textureLod(LightProjectorSamplers[3], uv, 0.0).rgb;
    }
    return vec3(1.0);
}

// Where a world position falls in the light's shadow map: uv, the depth it would store there and the clip w
// (the distance along the light's axis for a perspective map, 1 for an orthographic one).
vec4 lightShadowClip(LightPropertiesGPU light, vec3 world_position)
{
    vec4 clip = light.shadow_view_matrices[0] * vec4(world_position, 1.0);
    vec3 ndc = clip.xyz / max(abs(clip.w), 1e-6) * sign(clip.w);
    return vec4(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5, ndc.z, clip.w);
}

vec3 lightShadowCoords(LightPropertiesGPU light, vec3 world_position)
{
    return lightShadowClip(light, world_position).xyz;
}

// The distance along the light's axis of a depth its projection stored, perspective or orthographic: depths
// are compared in scene units, as a constant offset in stored depth grows with the distance in a perspective map.
float lightShadowDistance(LightPropertiesGPU light, float depth)
{
    mat4 p = light.shadow_matrices[0];
    return (p[3][2] - depth * p[3][3]) / (depth * p[2][3] - p[2][2]);
}

// The shadow of one light from its own shadow map; 1 lit, 0 shadowed, 3 x 3 percentage-closer filtering.
// Positions are pushed along the normal by 1.5 shadow-map texels, which keeps the taps around the point off the
// surface it lies on; a quarter texel more covers rounding. The surface's own bias (scene units, the material's
// "shadowmap bias") moves the test towards the light when positive. Nothing else separates a receiver from
// what it touches, so a contact shadow starts at the contact.
float lightShadowFromMap(sampler2D shadowmap, LightPropertiesGPU light, vec3 world_position, vec3 normal, float bias)
{
    ivec2 size = max(textureSize(shadowmap, 0), ivec2(1));
    float texel_world = 2.0 * abs(lightShadowClip(light, world_position).w) /
                        max(abs(light.shadow_matrices[0][0][0]), 1e-6) / float(size.x);
    vec4 coords = lightShadowClip(light, world_position + normal * texel_world * 1.5);
    if (any(lessThan(coords.xy, vec2(0.0))) || any(greaterThan(coords.xy, vec2(1.0))) || coords.z >= 1.0)
        return 1.0;
    float reference = lightShadowDistance(light, coords.z) - texel_world * 0.25 - bias;
    vec2 texel = 1.0 / vec2(size);
    float lit = 0.0;
    // The maps are bound with a nearest, clamped sampler: each tap fetches the texel such a lookup reads, which
    // costs a CPU driver less than the lookup.
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
        {
            ivec2 tap = clamp(ivec2((coords.xy + vec2(x, y) * texel) * vec2(size)), ivec2(0), size - 1);
            lit += reference <= lightShadowDistance(light, texelFetch(shadowmap, tap, 0).r) ? 1.0 : 0.0;
        }
    return lit / 9.0;
}

// The shadow of each light (1 lit, 0 shadowed; 1 without a shadow map). The program is built for the frame's
// lights: LIGHT_SHADOW_OWNER_<element> names the light whose shadow map is at that element. Each map is then
// read at a constant element with its light's record at fixed offsets, and elements without a light add no
// code: devices that run every branch for every pixel would otherwise filter each element.
#ifdef LIGHT_SHADOW_OWNERS
#define LIGHT_SHADOW_OF(slot, owner)                                                                             \
    shadows[owner] = lightShadowFromMap(LightShadowmapSamplers[slot], lights[owner], world_position, normal, bias);
void lightShadows(vec3 world_position, vec3 normal, float bias, int count, out float shadows[MAX_LIGHTS])
{
    for (int i = 0; i < MAX_LIGHTS; i++)
        shadows[i] = 1.0;
#ifdef LIGHT_SHADOW_OWNER_0
    LIGHT_SHADOW_OF(0, LIGHT_SHADOW_OWNER_0)
#endif
#ifdef LIGHT_SHADOW_OWNER_1
    LIGHT_SHADOW_OF(1, LIGHT_SHADOW_OWNER_1)
#endif
#ifdef LIGHT_SHADOW_OWNER_2
    LIGHT_SHADOW_OF(2, LIGHT_SHADOW_OWNER_2)
#endif
#ifdef LIGHT_SHADOW_OWNER_3
    LIGHT_SHADOW_OF(3, LIGHT_SHADOW_OWNER_3)
#endif
#ifdef LIGHT_SHADOW_OWNER_4
    LIGHT_SHADOW_OF(4, LIGHT_SHADOW_OWNER_4)
#endif
#ifdef LIGHT_SHADOW_OWNER_5
    LIGHT_SHADOW_OF(5, LIGHT_SHADOW_OWNER_5)
#endif
#ifdef LIGHT_SHADOW_OWNER_6
    LIGHT_SHADOW_OF(6, LIGHT_SHADOW_OWNER_6)
#endif
#ifdef LIGHT_SHADOW_OWNER_7
    LIGHT_SHADOW_OF(7, LIGHT_SHADOW_OWNER_7)
#endif
}
#undef LIGHT_SHADOW_OF
#else
// The light whose shadow map is at a slot, or -1.
int lightShadowmapOwner(int slot, int count)
{
    int owner = -1;
    for (int i = 0; i < count; i++)
        if ((lights[i].flags & LIGHT_FLAG_CASTS_SHADOWS) != 0u && lights[i].shadowmap_slots.x == slot)
            owner = i;
    return owner;
}

// Lavapipe runs a loop's body once even when no pixel enters it: every element costs a filter here.
#define LIGHT_SHADOW_FROM_SLOT(slot)                                                                             \
    for (int owner = lightShadowmapOwner(slot, count); owner >= 0; owner = -1)                                   \
        shadows[owner] = lightShadowFromMap(LightShadowmapSamplers[slot], lights[owner], world_position, normal, bias);

// Without owners named, every element is searched for its light. Programs for frames without shadow maps use
// this: lavapipe crashes on a lighting program that never reads the shadow-map array.
void lightShadows(vec3 world_position, vec3 normal, float bias, int count, out float shadows[MAX_LIGHTS])
{
    for (int i = 0; i < MAX_LIGHTS; i++)
        shadows[i] = 1.0;
    LIGHT_SHADOW_FROM_SLOT(0)
    LIGHT_SHADOW_FROM_SLOT(1)
    LIGHT_SHADOW_FROM_SLOT(2)
    LIGHT_SHADOW_FROM_SLOT(3)
    LIGHT_SHADOW_FROM_SLOT(4)
    LIGHT_SHADOW_FROM_SLOT(5)
    LIGHT_SHADOW_FROM_SLOT(6)
    LIGHT_SHADOW_FROM_SLOT(7)
}
#undef LIGHT_SHADOW_FROM_SLOT
#endif
#endif

vec3 fresnelSchlick(vec3 f0, float cos_theta) { return f0 + (1.0 - f0) * pow(1.0 - clamp(cos_theta, 0.0, 1.0), 5.0); }

float ggxDistribution(float n_dot_h, float alpha)
{
    float a2 = alpha * alpha;
    float d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
    return a2 / max(PI * d * d, 1e-7);
}

// Height-correlated Smith visibility: G / (4 n.l n.v).
float smithVisibility(float n_dot_v, float n_dot_l, float alpha)
{
    float a2 = alpha * alpha;
    float v = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - a2) + a2);
    float l = n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - a2) + a2);
    return 0.5 / max(v + l, 1e-6);
}

struct SurfacePoint
{
    vec3 position;
    vec3 normal;
    vec3 view; // towards the eye
    vec3 albedo;
    float metalness;
    float roughness;
};

// Radiance arriving from the light (before shadows) and the direction towards it.
vec3 lightIncoming(LightPropertiesGPU light, vec3 position, out vec3 to_light)
{
    vec3 radiance = light.colour.rgb * light.intensity;
    if ((light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u)
    {
        to_light = -light.direction;
        return radiance;
    }
    vec3 d = light.position - position;
    float distance_squared = max(dot(d, d), 1e-4);
    to_light = d * inversesqrt(distance_squared);
    // Inverse square, brought smoothly to zero at the range.
    float range = max(light.range, 1e-3);
    float ratio = distance_squared / (range * range);
    float window = clamp(1.0 - ratio * ratio, 0.0, 1.0);
    radiance *= window * window / (distance_squared + 1.0);
    if ((light.flags & LIGHT_FLAG_SPOT) != 0u)
    {
        float cos_angle = dot(-to_light, light.direction);
        float edge = max((1.0 - light.cos_half_angle) * 0.2, 1e-4);
        radiance *= smoothstep(light.cos_half_angle, light.cos_half_angle + edge, cos_angle);
    }
    return radiance;
}

// Reflected radiance of a surface point under one light of the given incoming radiance.
vec3 shadeLight(SurfacePoint s, vec3 to_light, vec3 radiance, float roughness_modifier)
{
    float n_dot_l = dot(s.normal, to_light);
    if (n_dot_l <= 0.0)
        return vec3(0.0);
    float roughness = clamp(s.roughness * roughness_modifier, 0.04, 1.0);
    float alpha = roughness * roughness;
    vec3 h = normalize(to_light + s.view);
    float n_dot_v = max(dot(s.normal, s.view), 1e-4);
    float n_dot_h = max(dot(s.normal, h), 0.0);
    vec3 f0 = mix(vec3(0.04), s.albedo, s.metalness);
    vec3 f = fresnelSchlick(f0, dot(h, s.view));
    vec3 specular = f * ggxDistribution(n_dot_h, alpha) * smithVisibility(n_dot_v, n_dot_l, alpha);
    vec3 diffuse = (1.0 - f) * (1.0 - s.metalness) * s.albedo / PI;
    return (diffuse + specular) * radiance * n_dot_l;
}

#endif
