#version 460
// A signed-distance shape marched inside the node's unit cube: a sphere wrapped by a torus, softly joined.
// The Deferred pass writes the G-buffer (and the hit's depth with RAYMARCH_OUTPUT_DEPTH); the Shadowmap pass
// writes the depth alone. The march runs in the cube's local space, -0.5 .. 0.5 on each axis. Texture1 colours
// the shape seen from above, Texture2 from the front, and Gradient1 tints it from the bottom of the box to the top.
#note rename Param1 Blend
#note rename param2 Ring Twist
#include <shaders/materials/commons_curves.glsl>
#include <shaders/materials/commons_instancing.glsl>
#include <shaders/materials/commons_material.glsl>

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

uniform RaymarchParamsBuffer
{
    vec3 function_scale;
    int show_bounding_box;
    vec3 function_origin;
    int clamp_to_volume;
    vec4 function_params;
    int use_instance_origin;
    int image1_flip_y;
    int image2_flip_y;
    int gradient1_row;
    vec4 camera_depth_planes; // near, far, 2 near far, far - near
    int trace_inside;
    int raymarch_unused0;
    int raymarch_unused1;
    int raymarch_unused2;
    vec4 camera_frustum;
    vec2 camera_projection_offset;
    vec2 gbuffer_size;
};

uniform sampler2D sImage1;
uniform sampler2D sImage2;

#if defined(DEFERRED_PASS) && !defined(RAYMARCH_OUTPUT_DEPTH)
uniform sampler2D sDepth;
#endif

#if !defined(SHADOWMAP_PASS)
#include <shaders/materials/commons_gbuffer.glsl>
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
#endif

// Steps of the march before it gives up; a line "RAYMARCH_STEPS 128" in the node's defines raises the budget.
#ifndef RAYMARCH_STEPS
#define RAYMARCH_STEPS 64
#endif

float sdTorus(vec3 p, vec2 t)
{
    vec2 q = vec2(length(p.xz) - t.x, p.y);
    return length(q) - t.y;
}

float smoothUnion(float a, float b, float k)
{
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

float shape(vec3 local)
{
    vec3 p = (local - function_origin) / max(function_scale, vec3(1e-4));
    if (function_params.y != 0.0)
    {
        float twist = function_params.y * p.y;
        p.xz = mat2(cos(twist), -sin(twist), sin(twist), cos(twist)) * p.xz;
    }
    float blend = 0.02 + 0.1 * clamp(function_params.x, 0.0, 4.0);
    float d = smoothUnion(length(p) - 0.22, sdTorus(p.xzy, vec2(0.3, 0.07)), blend);
    d *= min(function_scale.x, min(function_scale.y, function_scale.z));
    if (clamp_to_volume != 0)
    {
        vec3 q = abs(local) - vec3(0.5);
        d = max(d, length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0));
    }
    return d;
}

// Four samples on a tetrahedron: the gradient at a third less cost than central differences.
vec3 shapeNormal(vec3 p)
{
    const vec2 k = vec2(1.0, -1.0);
    const float h = 1e-3;
    return normalize(k.xyy * shape(p + k.xyy * h) + k.yyx * shape(p + k.yyx * h) + k.yxy * shape(p + k.yxy * h) +
                     k.xxx * shape(p + k.xxx * h));
}

// Where the ray enters and leaves the cube.
vec2 boxSpan(vec3 origin, vec3 direction)
{
    vec3 inverse = 1.0 / direction;
    vec3 a = (vec3(-0.5) - origin) * inverse;
    vec3 b = (vec3(0.5) - origin) * inverse;
    vec3 near = min(a, b);
    vec3 far = max(a, b);
    return vec2(max(max(near.x, near.y), near.z), min(min(far.x, far.y), far.z));
}

void main()
{
    mat4 to_local = transform_params.mModelInverse;
    mat4 to_world = transform_params.mModel;
    // Each instance marches its own copy of the shape around its origin; otherwise all instances show the one shape
    // of the node, each through its own box.
    if (use_instance_origin != 0)
    {
        to_world = transform_params.mModel * instanceTransform(surface.instance);
        to_local = inverse(to_world);
    }
    // An orthographic view (a directional light's shadow map) marches along the view's forward axis.
    bool orthographic = transform_params.mProjection[3][3] == 1.0;
    vec3 origin;
    vec3 direction;
    if (orthographic)
    {
        vec3 forward = normalize(vec3(transform_params.mCameraWorld[0][2], transform_params.mCameraWorld[1][2],
                                      transform_params.mCameraWorld[2][2]));
        direction = normalize((to_local * vec4(forward, 0.0)).xyz);
        origin = surface.local_position - direction * 2.0;
    }
    else
    {
        origin = (to_local * vec4(transform_params.vCameraPosition, 1.0)).xyz;
        direction = normalize(surface.local_position - origin);
    }
    vec2 span = boxSpan(origin, direction);
    float t = max(span.x, 0.0);
    float end = span.y;
    bool hit = false;
    for (int i = 0; i < RAYMARCH_STEPS && t < end; ++i)
    {
        float d = shape(origin + direction * t);
        if (d < 1e-3)
        {
            hit = true;
            break;
        }
        t += d * 0.9;
    }
    vec3 local = origin + direction * t;
    if (!hit)
    {
        if (show_bounding_box == 0)
            discard;
        local = surface.local_position;
    }

    vec3 world = (to_world * vec4(local, 1.0)).xyz;
    vec4 clip = transform_params.mProjection * transform_params.mView * vec4(world, 1.0);
    float depth = clip.z / clip.w;
#if defined(SHADOWMAP_PASS) || defined(RAYMARCH_OUTPUT_DEPTH)
    gl_FragDepth = depth;
#elif defined(DEFERRED_PASS)
    // Without a depth of its own the shape hides behind what the scene drew closer.
    if (texelFetch(sDepth, ivec2(gl_FragCoord.xy), 0).r < depth)
        discard;
#endif

#if !defined(SHADOWMAP_PASS)
    MaterialPropertiesGPU material = drawMaterial();
    mat3 to_world_normal = use_instance_origin != 0 ? transpose(mat3(to_local)) : mat3(transform_params.mNormal);
    vec3 normal = hit ? normalize(to_world_normal * shapeNormal(local)) : normalize(surface.world_normal);
    vec2 uv = local.xz + 0.5;
    if (image1_flip_y != 0)
        uv.y = 1.0 - uv.y;
    vec2 front_uv = local.xy + 0.5;
    if (image2_flip_y != 0)
        front_uv.y = 1.0 - front_uv.y;
    vec3 albedo = material.diffuse * texture(sImage1, uv).rgb * texture(sImage2, front_uv).rgb;
    if (gradient1_row >= 0)
        albedo *= gradient_sample(gradient1_row, local.y + 0.5).rgb;
    if (!hit)
        albedo = vec3(1.0, 0.8, 0.2);
    outAlbedo = vec4(albedo, 1.0);
    outNormal = gbufferEncodeNormal(normal);
    outMaterial = gbufferEncodeMaterial(material.metalness, material.roughness, base_material_index, base_tag_mask);
    outEmissive = vec4(material.emissive * material.emissive_factor, 1.0);
#endif
}
