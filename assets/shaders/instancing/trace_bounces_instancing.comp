// Trace-bounce instancing: one invocation per source instance. A ray leaves the instance (moved by the node's
// position) along its local z axis and reflects off the faces of the partition grid; each of the first
// bounces places an instance at its hit, turned so that its z axis follows the surface normal. Bounces the ray
// does not reach, and every slot of a source index past the source's live count, get a zero-scale instance.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#define RT_GRID_MARKERS
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/commons/noise.glsl>

layout(local_size_x = 64) in;

layout(std140) uniform SourceInstanceParamsBuffer
{
	InstanceParams source_params;
};

layout(std430) readonly buffer SourceInstanceTransformBuffer
{
	vec4 source_transforms[];
};

layout(std430) readonly buffer SourceInstanceColorBuffer
{
	uvec2 source_colors[];
};

layout(std140) uniform InstancingTraceBouncesParamsBuffer
{
	vec4 item_rows[4];
	uint source_count;
};

void write_instance(uint slot, vec3 x_axis, vec3 y_axis, vec3 z_axis, vec3 position, uvec2 colour, uint hash)
{
	instance_transforms[slot * 3u + 0u] = vec4(x_axis.x, y_axis.x, z_axis.x, position.x);
	instance_transforms[slot * 3u + 1u] = vec4(x_axis.y, y_axis.y, z_axis.y, position.y);
	instance_transforms[slot * 3u + 2u] = vec4(x_axis.z, y_axis.z, z_axis.z, position.z);
	instance_colors[slot]               = colour;
	instance_hashes[slot]               = hash;
	instance_flipbook_cards[slot]       = 0u;
}

void main()
{
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
	if (id >= source_count)
		return;
	// Every slot of the set is live; a clamped set holds fewer bounces per source.
	uint bounces = uint(instance_params.buffer_capacity) / source_count;
	uint first = id * bounces;
	// The source's CPU count is what it asked for; only instances below its GPU count exist.
	bool traced = id < uint(max(source_params.instance_count, 0));

	vec3 origin = vec3(0.0);
	vec3 direction = vec3(0.0, 0.0, 1.0);
	uvec2 colour = uvec2(packHalf2x16(vec2(1.0)), packHalf2x16(vec2(1.0)));
	if (traced)
	{
		vec4 r0 = source_transforms[id * 3u + 0u];
		vec4 r1 = source_transforms[id * 3u + 1u];
		vec4 r2 = source_transforms[id * 3u + 2u];
		origin = vec3(r0.w, r1.w, r2.w) + vec3(item_rows[0].w, item_rows[1].w, item_rows[2].w);
		vec3 z = vec3(r0.z, r1.z, r2.z);
		direction = length(z) > 1e-8 ? normalize(z) : vec3(0.0, 0.0, 1.0);
		colour = source_colors[id];
	}

	uint ignore = RT_NO_FACE;
	for (uint b = 0u; b < bounces; ++b)
	{
		RTHit hit;
		if (!traced || !rt_trace(origin, direction, 1e-4, 1e30, ignore, false, hit))
		{
			traced = false;
			write_instance(first + b, vec3(0.0), vec3(0.0), vec3(0.0), origin, colour, hash_u32(first + b));
			continue;
		}
		vec3 position = origin + direction * hit.t;
		vec3 normal = rt_face_normal(hit.face);
		if (dot(normal, direction) > 0.0)
			normal = -normal;
		vec3 side = normalize(abs(normal.x) < 0.9 ? cross(normal, vec3(1.0, 0.0, 0.0)) : cross(normal, vec3(0.0, 0.0, 1.0)));
		write_instance(first + b, side, cross(normal, side), normal, position, colour, hash_u32(first + b));
		origin = position;
		direction = reflect(direction, normal);
		ignore = hit.face;
	}
}
