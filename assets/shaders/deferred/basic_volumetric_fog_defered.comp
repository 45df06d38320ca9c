#version 460
// Volumetric fog inside the voxel grid's box: per pixel, a march from the camera to the surface (or through the
// box for the background) through a noisy medium lit by the light the voxel grid holds. a what is left of the
// surface's light (transmittance), rgb the mean light of the fog that took its place: the light scattered towards
// the camera is rgb (1 - a), so that white (1, 1, 1, 1) is no fog. The previous frame's result, taken where the
// surface was when that frame showed the same surface there, is blended in by the temporal accumulation factor.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>
#include <shaders/commons/noise.glsl>
#include <shaders/geometry_partitioning/voxel_cone_tracing.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

// "VoxelFogParams" (88 bytes).
uniform VoxelFogParams
{
    float fog_smoothing_position;
    float fog_smoothing_normal;
    float fog_smoothing_color;
    float fog_light_falloff;
    float fog_occlusion_falloff;
    float fog_trace_distance_scale;
    float fog_trace_max_range;
    float fog_reprojection_tolerance;
    float fog_scattering;
    float fog_sampling_mip;
    float fog_trace_step;
    int fog_reserved44;
    vec3 fog_noise_offset;
    int fog_reserved60;
    vec3 fog_tint;
    float fog_noise_base;
    float fog_noise_strength;
    float fog_temporal_accumulation;
};

uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;
uniform sampler2D sTargetPrevious;
writeonly uniform image2D imTarget;

// The medium's density per cell travelled; Scattering 10 with an even density of 1 leaves about 8% after 256 cells.
const float kExtinctionPerCell = 0.001;
const int kMaxSteps = 32;

// At a point given in grid cells: even at "Noise Base", plus "Noise Strength" of a noise whose features span
// about 20 cells.
float density(vec3 cells)
{
    vec3 grid = cells * 0.05;
    float n = fog_noise_strength > 0.0 ? simplex_noise(grid + fog_noise_offset) * 0.5 + 0.5 : 0.0;
    return max(fog_noise_base + fog_noise_strength * n, 0.0);
}

// Whether the previous frame showed this pixel's surface (or the background) at that texel: a depth further from it
// than the tolerance, in percent of its distance, was another surface, whose fog is no history of this one.
bool sameSurfaceAt(ivec2 texel, float previous_distance, bool background)
{
    ivec2 last = textureSize(sTextureDepthPrevious, 0) - 1;
    float depth = texelFetch(sTextureDepthPrevious, clamp(texel, ivec2(0), last), 0).r;
    if (background || gbufferIsBackground(depth))
        return background && gbufferIsBackground(depth);
    float distance = max(previous_distance, 1e-3);
    float apart = abs(deferredViewDepth(depth, deferred_params.vClipParams) - distance) / distance;
    return apart * 100.0 < fog_reprojection_tolerance;
}

// The previous frame's fog at previous_uv, filtered from the four texels around it that showed this pixel's surface:
// a texel of a nearer object that has moved on since would leave that object's fog behind it, an echo of its outline
// that fades over the next frames. False when none of them did.
bool historyAt(vec2 previous_uv, float previous_distance, bool background, out vec4 history)
{
    ivec2 size = textureSize(sTargetPrevious, 0);
    vec2 position = previous_uv * vec2(size) - 0.5;
    ivec2 base = ivec2(floor(position));
    vec2 f = position - vec2(base);
    vec4 sum = vec4(0.0);
    float weight = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        ivec2 offset = ivec2(k & 1, k >> 1);
        ivec2 texel = clamp(base + offset, ivec2(0), size - 1);
        float w = mix(1.0 - f.x, f.x, float(offset.x)) * mix(1.0 - f.y, f.y, float(offset.y));
        if (w <= 0.0 || !sameSurfaceAt(texel, previous_distance, background))
            continue;
        vec4 value = texelFetch(sTargetPrevious, texel, 0);
        if (any(isnan(value)) || any(isinf(value)))
            continue;
        sum += value * w;
        weight += w;
    }
    history = weight > 1e-4 ? sum / weight : vec4(0.0);
    return weight > 1e-4;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(imTarget);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    float depth = textureLod(sTextureDepth, uv, 0.0).r;
    bool background = gbufferIsBackground(depth);

    vec3 camera = deferred_params.vCameraPosition;
    vec3 view = deferredDispatchViewPosition(uv, background ? 0.999999 : depth);
    vec3 target = (deferred_params.mViewInverse * vec4(view, 1.0)).xyz;
    vec3 ray = target - camera;
    float surface = length(ray);
    vec4 result = vec4(0.0, 0.0, 0.0, 1.0);
    if (voxel_grid_valid() && surface > 1e-6)
    {
        vec3 direction = ray / surface;
        // The part of the ray inside the grid box, before the surface and the trace range.
        vec3 inverse = 1.0 / (abs(direction) + 1e-12) * sign(direction + 1e-30);
        VoxelGrid grid = voxel_grid();
        vec3 t0 = (grid.minimum - camera) * inverse;
        vec3 t1 = (rt_grid_max() - camera) * inverse;
        vec3 near_t = min(t0, t1), far_t = max(t0, t1);
        float cell = grid.cell;
        float enter = max(max(near_t.x, max(near_t.y, near_t.z)), 0.0);
        float leave = min(min(far_t.x, min(far_t.y, far_t.z)), min(background ? 1e30 : surface,
                                                                    max(fog_trace_max_range, 1.0) * cell));
        if (leave > enter)
        {
            float cells = (leave - enter) / cell;
            int steps = clamp(int(ceil(cells * max(fog_trace_step, 1.0) / float(RT_GRID_CELLS))), 1, kMaxSteps);
            float dt = (leave - enter) / float(steps);
            // A per-pixel offset along the step hides the banding; the accumulation averages it away.
            float jitter = hash_to_float(uint(pixel.x) * 1973u + uint(pixel.y) * 9277u);
            float transmittance = 1.0;
            vec3 scattered = vec3(0.0);
            for (int i = 0; i < steps; i++)
            {
                vec3 p = camera + direction * (enter + (float(i) + jitter) * dt);
                vec3 cells = voxel_grid_cells(grid, p);
                float sigma = kExtinctionPerCell * fog_scattering * density(cells) * (dt / cell);
                // The fog glows with the light of the surfaces around it.
                vec3 uvw = cells / float(RT_GRID_CELLS);
                vec3 light = voxel_surface_light(uvw, fog_sampling_mip) * fog_smoothing_color;
                float absorbed = 1.0 - exp(-sigma);
                scattered += transmittance * absorbed * light * fog_tint;
                transmittance *= 1.0 - absorbed;
            }
            result = vec4(scattered / max(1.0 - transmittance, 1e-4), transmittance);
        }
    }

    // The history where this pixel's surface was; none off screen or where another surface stood.
    float blend = clamp(fog_temporal_accumulation, 0.0, 1.0);
    if (blend > 0.0)
    {
        vec4 view_previous = deferred_params.mViewPrevious * vec4(target, 1.0);
        vec4 clip = deferred_params.mProjectionPrevious * view_previous;
        vec2 previous_uv = clip.w > 1e-6 ? deferredUVFromClip(clip.xy / clip.w) : vec2(-1.0);
        vec4 history;
        if (all(greaterThanEqual(previous_uv, vec2(0.0))) && all(lessThanEqual(previous_uv, vec2(1.0))) &&
            historyAt(previous_uv, abs(view_previous.z), background, history))
            result = mix(result, history, blend);
    }
    imageStore(imTarget, pixel, result);
}
