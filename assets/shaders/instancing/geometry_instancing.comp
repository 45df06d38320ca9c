// Geometry instancing: instances on the faces of a source's surfaces in the frame's transformed geometry.
// The random-face entry draws one face per invocation from all the source's surfaces and a point on it; the
// all-faces entry takes every face of the source's first surface, at its centre. An instance stands on its
// face with its z axis along the interpolated normal, lifted by the surface distance. Faces smaller than the
// minimum size place nothing. With duplicate elimination on, of the instances with the same key only the one
// of the lowest invocation is kept: the key is the position cell, the normal bucket, or both together.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/hashmap.glsl>

layout(local_size_x = 64) in;

layout(std140) uniform InstancingGeneratorParamsBuffer
{
	int   seed;
	int   first_surface;
	int   surface_count;
	float surface_distance;
	vec3  scale;
	int   alpha_to_modifier_factor;
	vec3  position_decimation;
	int   position_based;
	vec3  inverse_decimation; // +inf on an axis that does not split cells
	float normal_decimation;
	float inverse_normal_decimation;
	int   normal_based;
	float min_face_size;
};

layout(std430) GPU_HASHMAP_KEYS_BLOCK(DuplicateEliminationHashMapKeysBuffer, duplicates);

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

// A zero decimation sends an infinite reciprocal: that axis then does not split cells.
int position_cell(float p, float inverse)
{
	return isinf(inverse) || isnan(inverse) ? 0 : int(floor(p * inverse));
}

uint combine_key(uint key, int value)
{
	return hash_u32(key ^ (uint(value) * 0x9e3779b9u));
}

// Whether invocation id is the lowest of its key this frame; always true with elimination off.
bool first_of_its_key(uint id, vec3 position, vec3 normal)
{
	if (position_based == 0 && normal_based == 0)
		return true;
	uint key = 0x2545f491u;
	if (position_based != 0)
	{
		key = combine_key(key, position_cell(position.x, inverse_decimation.x));
		key = combine_key(key, position_cell(position.y, inverse_decimation.y));
		key = combine_key(key, position_cell(position.z, inverse_decimation.z));
	}
	if (normal_based != 0)
	{
		ivec3 bucket = ivec3(round(normal * normal_decimation));
		key = combine_key(combine_key(combine_key(key ^ 0x5bd1e995u, bucket.x), bucket.y), bucket.z);
	}
	if (key == GPU_HASHMAP_EMPTY)
		key = 0u;
	// Once the key is in the map (every run after the first), reads alone decide.
	uint slot;
	GPU_HASHMAP_FIND(duplicates, key, slot);
	if (slot == GPU_HASHMAP_NOT_FOUND)
		GPU_HASHMAP_INSERT(duplicates, key, slot);
	// A map too full to take the key decides nothing: the instance stays.
	if (slot == GPU_HASHMAP_NOT_FOUND)
		return true;
	// The payload keeps the lowest invocation of the key. The answer is final only once every invocation has
	// claimed: the host runs the program once before the runs whose answers count.
	if (duplicates.slots[slot].y < id)
		return false;
	return min(atomicMin(duplicates.slots[slot].y, id), id) == id;
}

// Places the instance of invocation id on the face at barycentric (u, v) and emits it.
void place_on_face(uint id, uint face, vec2 uv)
{
	uint ia = rt_face_vertex_index(face, 0u), ib = rt_face_vertex_index(face, 1u), ic = rt_face_vertex_index(face, 2u);
	RTVertex a = rt_load_vertex(ia), b = rt_load_vertex(ib), c = rt_load_vertex(ic);
	vec3 across = cross(b.position - a.position, c.position - a.position);
	if (0.5 * length(across) < min_face_size)
		return;
	vec3 w = vec3(1.0 - uv.x - uv.y, uv.x, uv.y);
	vec3 normal = a.normal * w.x + b.normal * w.y + c.normal * w.z;
	if (dot(normal, normal) < 1e-12)
		normal = dot(across, across) > 0.0 ? across : vec3(0.0, 0.0, 1.0);
	normal = normalize(normal);
	vec3 position = a.position * w.x + b.position * w.y + c.position * w.z + normal * surface_distance;
	if (!first_of_its_key(id, position, normal))
		return;
	vec4 colour = a.colour * w.x + b.colour * w.y + c.colour * w.z;

	vec3 side = normalize(abs(normal.x) < 0.9 ? cross(normal, vec3(1.0, 0.0, 0.0)) : cross(normal, vec3(0.0, 0.0, 1.0)));
	InstanceData instance;
	instance_set(instance, mat3(side * scale.x, cross(normal, side) * scale.y, normal * scale.z), position);
	instance.color = vec4(colour.rgb, 1.0);
	instance.hash = hash_u32(id ^ uint(seed) * 0x27d4eb2du);
	instance.flipbook_card = 0u;

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(position, id);
	modifier_factor.normal = normal;
	modifier_factor.color = colour;
	if (alpha_to_modifier_factor != 0)
		modifier_factor.factor = colour.a;

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

	generator_emit(instance);
}

#ifdef MAIN_RANDOM_FACE_AS_SOURCE
void MAIN_RANDOM_FACE_AS_SOURCE()
{
	uint id = generator_thread_index();
	if (id >= uint(instance_params.buffer_capacity) || surface_count <= 0)
		return;
	uint faces = rt_surface_face_count(first_surface, surface_count);
	if (faces == 0u)
		return;
	uint draw = hash_u32(id * 3u + uint(seed) * 0x9e3779b9u);
	uint face = rt_surface_face(first_surface, draw % faces);
	vec2 uv = vec2(hash_to_float(draw ^ 0x68e31da4u), hash_to_float(draw ^ 0xb5297a4du));
	if (uv.x + uv.y > 1.0)
		uv = 1.0 - uv;
	place_on_face(id, face, uv);
}
#endif

#ifdef MAIN_STATIC_FACE_AS_SOURCE
void MAIN_STATIC_FACE_AS_SOURCE()
{
	uint id = generator_thread_index();
	if (surface_count <= 0 || id >= rt_location(uint(first_surface), RT_LOCATION_FACE_COUNT))
		return;
	place_on_face(id, rt_location(uint(first_surface), RT_LOCATION_FIRST_FACE) + id, vec2(1.0 / 3.0));
}
#endif
