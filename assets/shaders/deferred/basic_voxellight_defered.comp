#version 460
// Indirect light from the voxel grid: per pixel, cones over the hemisphere of the surface normal gather the
// light the voxelized surfaces send back (diffuse) and one cone along the mirrored view direction, as wide as
// the surface is rough, the light it reflects (specular). What the cones run into also gives the occlusion:
// r diffuse, g specular, 1 open. The light is smoothed with the previous frame's around where the surface was
// before the temporal resolves that follow smooth both.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>
#include <shaders/materials/commons_material.glsl>
#include <shaders/geometry_partitioning/voxel_cone_tracing.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

uniform GlobalVariablesBuffer
{
    float globals_a;
    float globals_time;
    float globals_b;
    uint globals_frame;
};

// "VoxelLightingParams" (48 bytes).
uniform VoxelLightingParams
{
    float vx_smoothing_position;
    float vx_smoothing_normal;
    float vx_smoothing_color;
    float vx_light_falloff;
    float vx_occlusion_falloff;
    float vx_trace_distance_scale;
    float vx_trace_max_range;
    float vx_reprojection_tolerance;
    int vx_reserved32;
    int vx_diffuse;
    int vx_specular;
    int vx_reserved44;
};

// Bound with nearest sampling of the base level, as the other G-buffer reads.
uniform usampler2D imNormalMaterial;
uniform usampler2D imMetalnessRoughnessMaterialTags;
uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;
uniform sampler2D sTargetLightingPrevious;
writeonly uniform image2D imTargetLighting;
writeonly uniform image2D imTargetOcclusion;

// Diffuse cones: one along the normal and four around it, 60 degrees wide, weighted by cosine.
const int kDiffuseCones = 5;
const float kDiffuseAperture = 0.577;

// The fresh light averaged with the previous frame's light in the 3 x 3 texels around where this surface was then.
// A texel counts less the further its depth lies from the surface's (position factor) and the less the normal
// there matches (normal factor); a texel whose depth differs by more than the tolerance, in percent of the
// distance, showed another surface and does not count at all.
vec3 smoothedLight(vec3 fresh, vec3 world, vec3 normal, ivec2 pixel, ivec2 size)
{
    vec4 view = deferred_params.mViewPrevious * vec4(world, 1.0);
    vec4 clip = deferred_params.mProjectionPrevious * view;
    if (clip.w <= 1e-6)
        return fresh;
    vec2 previous_uv = deferredUVFromClip(clip.xy / clip.w);
    if (any(lessThan(previous_uv, vec2(0.0))) || any(greaterThan(previous_uv, vec2(1.0))))
        return fresh;
    float surface_distance = max(abs(view.z), 1e-3);
    ivec2 centre = ivec2(previous_uv * vec2(size));
    vec3 sum = fresh;
    float weights = 1.0;
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
        {
            ivec2 offset = ivec2(x, y);
            ivec2 texel = clamp(centre + offset, ivec2(0), size - 1);
            float depth = texelFetch(sTextureDepthPrevious, texel, 0).r;
            if (gbufferIsBackground(depth))
                continue;
            float apart =
                abs(deferredViewDepth(depth, deferred_params.vClipParams) - surface_distance) / surface_distance;
            if (apart * 100.0 >= vx_reprojection_tolerance)
                continue;
            ivec2 beside = clamp(pixel + offset, ivec2(0), size - 1);
            vec3 other = gbufferDecodeNormal(texelFetch(imNormalMaterial, beside, 0).r);
            float alike = pow(max(dot(normal, other), 1e-4), vx_smoothing_normal * 8.0);
            float weight = exp(-vx_smoothing_position * apart) * alike;
            vec3 history = texelFetch(sTargetLightingPrevious, texel, 0).rgb;
            if (any(isnan(history)) || any(isinf(history)))
                continue;
            sum += history * weight;
            weights += weight;
        }
    return sum / weights;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(imTargetLighting);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    float depth = textureLod(sTextureDepth, uv, 0.0).r;
    if (gbufferIsBackground(depth) || !voxel_grid_valid())
    {
        imageStore(imTargetLighting, pixel, vec4(0.0));
        imageStore(imTargetOcclusion, pixel, vec4(1.0));
        return;
    }
    vec3 view = deferredDispatchViewPosition(uv, depth);
    vec3 world = (deferred_params.mViewInverse * vec4(view, 1.0)).xyz;
    vec3 normal = gbufferDecodeNormal(texelFetch(imNormalMaterial, pixel, 0).r);
    uvec4 material = texelFetch(imMetalnessRoughnessMaterialTags, pixel, 0);
    uint flags = materials[min(material.z, uint(MAX_MATERIALS - 1))].flags;
    float roughness = gbufferRoughness(material);

    // Start two and a half cells off the surface: the filtered texels around a nearer start take in the
    // surface's own cells, which would light and occlude it.
    VoxelGrid grid = voxel_grid();
    float cell = grid.cell;
    vec3 origin = world + normal * (2.5 * cell);
    float range = max(vx_trace_max_range, 1.0);
    float step_scale = vx_trace_distance_scale;
    // Interleaved gradient noise, moved every frame.
    vec2 noise_pixel = vec2(pixel) + 5.588238 * float(globals_frame & 63u);
    float offset = fract(52.9829189 * fract(0.06711056 * noise_pixel.x + 0.00583715 * noise_pixel.y));

    vec3 diffuse = vec3(0.0);
    float diffuse_occlusion = 0.0;
    if (vx_diffuse != 0 && (flags & MATERIAL_FLAG_DIFFUSE_VX) != 0u)
    {
        vec3 helper = abs(normal.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
        vec3 tangent = normalize(cross(helper, normal));
        vec3 bitangent = cross(normal, tangent);
        float weights = 0.0;
        for (int i = 0; i < kDiffuseCones; i++)
        {
            vec3 direction = normal;
            if (i > 0)
            {
                float angle = float(i - 1) * (6.2831853 / float(kDiffuseCones - 1));
                direction = normalize(normal + 0.9 * (cos(angle) * tangent + sin(angle) * bitangent));
            }
            float weight = max(dot(direction, normal), 0.0);
            vec4 cone = voxel_cone_trace(grid, origin, direction, kDiffuseAperture, range, vx_light_falloff,
                                         vx_occlusion_falloff, step_scale, offset);
            diffuse += cone.rgb * weight;
            diffuse_occlusion += cone.a * weight;
            weights += weight;
        }
        diffuse /= max(weights, 1e-4);
        diffuse_occlusion /= max(weights, 1e-4);
    }

    vec3 specular = vec3(0.0);
    float specular_occlusion = 0.0;
    if (vx_specular != 0 && (flags & MATERIAL_FLAG_SPECULAR_VX) != 0u)
    {
        vec3 to_surface = normalize(world - deferred_params.vCameraPosition);
        vec3 direction = reflect(to_surface, normal);
        float aperture = clamp(roughness * roughness, 0.1, 1.0);
        vec4 cone = voxel_cone_trace(grid, origin, direction, aperture, range, vx_light_falloff,
                                     vx_occlusion_falloff, step_scale, offset);
        specular = cone.rgb * (1.0 - roughness);
        specular_occlusion = cone.a;
    }

    vec3 light = smoothedLight((diffuse + specular) * vx_smoothing_color, world, normal, pixel, size);
    if (any(isnan(light)) || any(isinf(light)))
        light = vec3(0.0);
    imageStore(imTargetLighting, pixel, vec4(light, 1.0));
    imageStore(imTargetOcclusion, pixel,
               vec4(clamp(1.0 - diffuse_occlusion, 0.0, 1.0), clamp(1.0 - specular_occlusion, 0.0, 1.0), 0.0, 1.0));
}
