#version 460
// Ground-truth ambient occlusion: per pixel, two screen-space slices; in each, the horizons on both sides
// are found in the view-space depth pyramid and the cosine-weighted visible arc between them is integrated
// against the normal projected into the slice. 1 is unoccluded. One group shades one 16 x 16 block of those the
// depth pyramid listed; the others keep the unoccluded clear.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

#define GTAO_SLICES 2
#define GTAO_STEPS 6
#define GTAO_PI 3.14159265
#define GTAO_HALF_PI 1.57079633

// "GTAOParamsBuffer" (16 bytes).
uniform GTAOParamsBuffer
{
    float gtao_radius;
    float gtao_reserved0;
    float gtao_reserved1;
    float gtao_reserved2;
};

uniform GlobalVariablesBuffer
{
    float globals_a;
    float globals_time;
    float globals_b;
    uint globals_frame;
};

// The blocks to shade, x in the low 16 bits, after the dispatch's three group counts.
layout(std430) readonly buffer GTAOBlockListBuffer
{
    uint gtao_groups[3];
    uint gtao_blocks[];
};

uniform sampler2D sTextureDepthPyramid;
uniform usampler2D sNormalMaterial;
writeonly uniform image2D imTarget;

const float kFalloffRange = 0.615;

ivec2 pyramid_size;

vec3 viewPositionAt(vec2 uv, int mip)
{
    // Samples beyond the edge repeat the edge rather than reading the border as depth 0.
    // Positions are rebuilt at the centre of the texel the depth comes from, so that sloped surfaces do not
    // occlude themselves. The depth is fetched from the texel a nearest lookup at that centre reads: a sampled
    // lookup with a varying level costs several times as much on a CPU driver.
    vec2 texels = vec2(textureSize(sTextureDepthPyramid, mip));
    uv = (floor(clamp(uv, vec2(0.0), vec2(0.9999)) * texels) + 0.5) / texels;
    ivec2 level_size = max(pyramid_size >> mip, ivec2(1));
    // A centre lies below 1: the texel is inside the level.
    float z = texelFetch(sTextureDepthPyramid, ivec2(uv * vec2(level_size)), mip).r;
    vec2 clip = deferredClipXY(uv) - deferred_params.vJitter;
    return vec3(clip.x * deferred_params.vFovParams.z * z, clip.y * deferred_params.vFovParams.w * z, z);
}

// Interleaved gradient noise, moved every frame so that the temporal resolve averages the slices.
float noise(vec2 pixel)
{
    pixel += 5.588238 * float(globals_frame & 63u);
    return fract(52.9829189 * fract(0.06711056 * pixel.x + 0.00583715 * pixel.y));
}

void main()
{
    uint block = gtao_blocks[gl_WorkGroupID.x];
    ivec2 pixel = ivec2(block & 0xffffu, block >> 16) * 16 + ivec2(gl_LocalInvocationID.xy);
    ivec2 size = imageSize(imTarget);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    pyramid_size = textureSize(sTextureDepthPyramid, 0);
    vec3 position = viewPositionAt(uv, 0);
    if (position.z <= 0.0 || position.z >= deferred_params.vClipParams.y * 0.999)
    {
        imageStore(imTarget, pixel, vec4(1.0));
        return;
    }
    vec3 world_normal = gbufferDecodeNormal(texelFetch(sNormalMaterial, pixel, 0).r);
    // The camera is rigid: the view rotation is the transpose of the camera's.
    vec3 normal = normalize(world_normal * mat3(deferred_params.mViewInverse));
    vec3 view = normalize(-position);

    float radius = max(gtao_radius, 1e-3);
    float falloff_range = kFalloffRange * radius;
    float falloff_mul = -1.0 / falloff_range;
    float falloff_add = (radius - falloff_range) / falloff_range + 1.0;
    // The radius in pixels at this depth.
    float pixel_radius = radius * 0.5 * float(size.y) / (position.z * deferred_params.vFovParams.w);
    if (pixel_radius < 1.0)
    {
        imageStore(imTarget, pixel, vec4(1.0));
        return;
    }

    float jitter = noise(vec2(pixel));
    float visibility = 0.0;
    for (int slice = 0; slice < GTAO_SLICES; slice++)
    {
        float phi = (float(slice) + jitter) * GTAO_PI / float(GTAO_SLICES);
        vec3 direction = vec3(cos(phi), sin(phi), 0.0);
        vec2 omega = vec2(direction.x, -direction.y) / vec2(size); // one pixel along the slice, in uv
        vec3 ortho_direction = direction - dot(direction, view) * view;
        vec3 axis = normalize(cross(ortho_direction, view));
        vec3 projected_normal = normal - axis * dot(normal, axis);
        float projected_length = length(projected_normal);
        if (projected_length < 1e-4)
            continue;
        float sign_n = sign(dot(ortho_direction, projected_normal));
        float cos_n = clamp(dot(projected_normal, view) / projected_length, 0.0, 1.0);
        float n = sign_n * acos(cos_n);
        float low0 = cos(n + GTAO_HALF_PI), low1 = cos(n - GTAO_HALF_PI);
        float horizon0 = low0, horizon1 = low1;
        for (int s = 0; s < GTAO_STEPS; s++)
        {
            float t = (float(s) + fract(jitter + float(s) * 0.618)) / float(GTAO_STEPS);
            float distance = max(t * t * pixel_radius, float(s) + 1.0);
            int mip = int(clamp(log2(distance) - 3.0, 0.0, 4.0));
            vec2 offset = omega * distance;
            vec3 delta0 = viewPositionAt(uv + offset, mip) - position;
            vec3 delta1 = viewPositionAt(uv - offset, mip) - position;
            float length0 = length(delta0), length1 = length(delta1);
            float cos0 = dot(delta0 / max(length0, 1e-6), view);
            float cos1 = dot(delta1 / max(length1, 1e-6), view);
            float weight0 = clamp(length0 * falloff_mul + falloff_add, 0.0, 1.0);
            float weight1 = clamp(length1 * falloff_mul + falloff_add, 0.0, 1.0);
            horizon0 = max(horizon0, mix(low0, cos0, weight0));
            horizon1 = max(horizon1, mix(low1, cos1, weight1));
        }
        float h0 = -acos(clamp(horizon1, -1.0, 1.0));
        float h1 = acos(clamp(horizon0, -1.0, 1.0));
        h0 = n + clamp(h0 - n, -GTAO_HALF_PI, GTAO_HALF_PI);
        h1 = n + clamp(h1 - n, -GTAO_HALF_PI, GTAO_HALF_PI);
        float arc0 = (cos_n + 2.0 * h0 * sin(n) - cos(2.0 * h0 - n)) / 4.0;
        float arc1 = (cos_n + 2.0 * h1 * sin(n) - cos(2.0 * h1 - n)) / 4.0;
        visibility += projected_length * (arc0 + arc1);
    }
    visibility = clamp(visibility / float(GTAO_SLICES), 0.0, 1.0);
    imageStore(imTarget, pixel, vec4(visibility));
}
