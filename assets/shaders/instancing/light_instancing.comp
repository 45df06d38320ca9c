// Light instancing: one invocation per instance, every slot below "replicas" written. An invocation draws random
// points of the light's view until one falls where the mask is set and the depth map sees a surface inside the
// depth band; the instance then stands on that surface (lifted by the surface distance along its normal), its
// y axis along the normal. An instance that finds no such point gets zero scale.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>

layout(local_size_x = 64) in;

layout(std140, row_major) uniform InstancingGeneratorParamsBuffer
{
	mat4  light_projection;
	mat4  directional_window;
	mat4  capture_world;
	vec3  capture_position;
	int   seed;
	int   replicas;
	float surface_distance;
	int   modulate_size_by_mask;
	int   only_on_mask_edge;
	float near_plane_scale;
	float far_plane_scale;
};

uniform sampler2D sDepth;
uniform sampler2D sMask;

const uint kAttempts = 32u;

mat4 inverse_projection;

// A point of the depth map (uv from the top left, as the shadow map is stored) in the light's view space.
vec3 light_view_point(vec2 uv, float depth)
{
	vec4 p = inverse_projection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
	return p.xyz / p.w;
}

float depth_at(ivec2 texel)
{
	return texelFetch(sDepth, clamp(texel, ivec2(0), textureSize(sDepth, 0) - 1), 0).r;
}

// The mask at the centre of its texel, so that a set texel reads as it is stored.
float mask_at(ivec2 texel)
{
	ivec2 size = textureSize(sMask, 0);
	return textureLod(sMask, (vec2(clamp(texel, ivec2(0), size - 1)) + 0.5) / vec2(size), 0.0).r;
}

bool on_mask_edge(ivec2 texel)
{
	return mask_at(texel + ivec2(1, 0)) <= 0.0 || mask_at(texel - ivec2(1, 0)) <= 0.0 ||
	       mask_at(texel + ivec2(0, 1)) <= 0.0 || mask_at(texel - ivec2(0, 1)) <= 0.0;
}

// Of the two neighbours along one axis, the one nearer in depth: a silhouette does not tilt the normal.
vec3 surface_step(ivec2 texel, ivec2 axis, vec3 centre)
{
	vec2 size = vec2(textureSize(sDepth, 0));
	float da = depth_at(texel + axis), db = depth_at(texel - axis);
	vec3 a = light_view_point((vec2(texel + axis) + 0.5) / size, da) - centre;
	vec3 b = centre - light_view_point((vec2(texel - axis) + 0.5) / size, db);
	bool use_a = da < 1.0 && (db >= 1.0 || abs(a.z) <= abs(b.z));
	return use_a ? a : (db < 1.0 ? b : vec3(0.0));
}

void main()
{
	uint id = generator_thread_index();
	// The last group reaches past the count.
	if (id >= uint(max(replicas, 0)) || id >= uint(instance_params.buffer_capacity))
		return;
	inverse_projection = inverse(light_projection);
	bool perspective = light_projection[2][3] != 0.0;
	float band_near = light_view_point(vec2(0.5), 0.0).z;
	float band_far = light_view_point(vec2(0.5), 1.0).z;
	float z_low = mix(band_near, band_far, near_plane_scale);
	float z_high = mix(band_near, band_far, far_plane_scale);

	ivec2 depth_size = textureSize(sDepth, 0);
	ivec2 mask_size = textureSize(sMask, 0);
	uint state = hash_u32(uint(seed) * 0x9e3779b9u ^ hash_u32(id));
	InstanceData instance;
	instance_set(instance, mat3(0.0), capture_position);
	for (uint attempt = 0u; attempt < kAttempts; ++attempt)
	{
		vec2 uv = vec2(hash_to_float(state), hash_to_float(state ^ 0x68e31da4u));
		state = hash_u32(state + 0x632be5abu);
		ivec2 mask_texel = ivec2(uv * vec2(mask_size));
		float mask = mask_at(mask_texel);
		if (mask <= 0.0 || (only_on_mask_edge != 0 && !on_mask_edge(mask_texel)))
			continue;
		ivec2 texel = ivec2(uv * vec2(depth_size));
		float depth = depth_at(texel);
		if (depth >= 1.0)
			continue;
		vec3 p = light_view_point((vec2(texel) + 0.5) / vec2(depth_size), depth);
		if (p.z < z_low || p.z > z_high)
			continue;

		vec3 to_light = perspective ? -p : vec3(0.0, 0.0, -1.0);
		vec3 normal = cross(surface_step(texel, ivec2(0, 1), p), surface_step(texel, ivec2(1, 0), p));
		normal = length(normal) > 1e-12 ? normalize(normal) : normalize(to_light);
		if (dot(normal, to_light) < 0.0)
			normal = -normal;

		// The light looks from the capture's place and turn; a scale of its item only shows its shape.
		mat3 turn = mat3(normalize(capture_world[0].xyz), normalize(capture_world[1].xyz),
		                 normalize(capture_world[2].xyz));
		vec3 up = turn * normal;
		vec3 side = normalize(abs(up.x) < 0.9 ? cross(up, vec3(1.0, 0.0, 0.0)) : cross(up, vec3(0.0, 0.0, 1.0)));
		float scale = modulate_size_by_mask != 0 ? mask : 1.0;
		instance_set(instance, mat3(side, up, cross(side, up)) * scale,
		             turn * (p + normal * surface_distance) + capture_position);
		break;
	}
	instance.color = vec4(1.0);
	instance.hash = hash_u32(id ^ uint(seed));
	instance.flipbook_card = 0u;
	generator_write(id, instance);
}
