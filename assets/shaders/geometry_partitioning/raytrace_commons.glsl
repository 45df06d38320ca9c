#ifndef RAYTRACE_COMMONS_GLSL
#define RAYTRACE_COMMONS_GLSL

// The one place that owns the ray-trace partition's layouts: transformed vertices, faces, the per-instance
// location records, the box words, the cell encoding of the 256^3 grid and its markers, the per-cell face
// runs, and the grid walk that traces rays through them. The submission, partition and ray-tracing programs
// all read and write the partition through these helpers.
//
// Frame order: the transformation draw writes vertices; per surface the prolog fills a location record, the
// surface pass writes faces and indices, the box pass grows the instance's and the frame's box; the build
// then fixes the grid box, counts faces per cell (markers, tails), allocates runs and fills them.

#define RT_GRID_CELLS 256
#define RT_GRID_CELLS_U 256u

// ---- Cells: x fastest, then y, then z.
uint rt_cell_index(ivec3 c) { return uint(c.x) + RT_GRID_CELLS_U * (uint(c.y) + RT_GRID_CELLS_U * uint(c.z)); }

bool rt_cell_inside(ivec3 c) { return all(greaterThanEqual(c, ivec3(0))) && all(lessThan(c, ivec3(RT_GRID_CELLS))); }

// ---- Voxel words: one per cell, at rt_cell_index, in "VoxelLightBuffer" and "VoxelOcclusionBuffer". The
// voxelization fragments add to them and mark the cell's block of 8 x 8 x 8 cells in "VoxelBlocksBuffer"; the
// texture copy visits only marked blocks and blocks that held content at their last copy, and resets every word
// it reads to 0 for the next frame.
//   colour: the sums of the red (bits 0-15) and green (bits 16-31) bytes of the lit colours of the fragments
//           that reached the cell.
//   occlusion: the largest opacity (0-255) of those fragments in bits 0-7, their count in bits 8-15 and the sum
//           of their blue bytes in bits 16-31. 0 = not reached.
// Sums and counts stop at their largest value. Every field is a sum, a bound or a largest value, so the words end
// the same whatever order the device runs the fragments in; the colour is the sums over the count.
// In the textures, VoxelColors holds the colour with alpha 1 where a cell was reached and VoxelOccupancy the
// opacity; their mips 1-4 average 2 x 2 x 2 texels, the colour weighted by alpha.
vec4 rt_voxel_colour(uint colour_word, uint occlusion_word)
{
	uint count = (occlusion_word >> 8) & 0xffu;
	if (count == 0u)
		return vec4(0.0);
	vec3 sums = vec3(colour_word & 0xffffu, colour_word >> 16, occlusion_word >> 16);
	return vec4(min(sums / (255.0 * float(count)), vec3(1.0)), 1.0);
}

float rt_voxel_occlusion(uint word) { return float(word & 0xffu) / 255.0; }

// The words of "VoxelBlocksBuffer", one per block of 8 x 8 x 8 cells (x fastest, then y, then z).
#define RT_VOXEL_BLOCKS_U (RT_GRID_CELLS_U / 8u)
#define RT_VOXEL_BLOCK_FILLED 1u  // the block's last copy wrote a reached cell
#define RT_VOXEL_BLOCK_REACHED 2u // voxelization fragments reached the block since its last copy

uint rt_voxel_block_of(ivec3 cell)
{
	uvec3 b = uvec3(cell) >> 3u;
	return b.x + RT_VOXEL_BLOCKS_U * (b.y + RT_VOXEL_BLOCKS_U * b.z);
}

uvec3 rt_voxel_block_origin(uint block)
{
	return uvec3(block % RT_VOXEL_BLOCKS_U, (block / RT_VOXEL_BLOCKS_U) % RT_VOXEL_BLOCKS_U,
	             block / (RT_VOXEL_BLOCKS_U * RT_VOXEL_BLOCKS_U)) * 8u;
}

// A mip texel from the sum of its eight sources, each colour premultiplied by its alpha.
vec4 rt_voxel_mip_colour(vec4 premultiplied_sum)
{
	return vec4(premultiplied_sum.a > 0.0 ? premultiplied_sum.rgb / premultiplied_sum.a : vec3(0.0),
	            premultiplied_sum.a / 8.0);
}

// Programs that only turn voxel words into textures define RT_VOXEL_WORDS_ONLY and declare no partition buffer.
#ifndef RT_VOXEL_WORDS_ONLY

#include <shaders/geometry_partitioning/raytrace_buffers.glsl>

// ---- Vertices: RT_VERTEX_VEC4S uvec4 per vertex, world space.
//   [0] xyz position (float bits), w normal (octahedral, snorm 2 x 16)
//   [1] xy uv0 (float bits), z colour (unorm 4 x 8), w 0
#define RT_VERTEX_VEC4S 2u

struct RTVertex
{
	vec3 position;
	vec3 normal;
	vec2 uv;
	vec4 colour;
};

vec2 rt_oct_encode(vec3 n)
{
	n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
	vec2 e = n.xy;
	if (n.z < 0.0)
		e = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
	return e;
}

vec3 rt_oct_decode(vec2 e)
{
	vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
	float t = max(-n.z, 0.0);
	n.x += n.x >= 0.0 ? -t : t;
	n.y += n.y >= 0.0 ? -t : t;
	return normalize(n);
}

uint rt_vertex_capacity() { return uint(transformed_geometry.length()) / RT_VERTEX_VEC4S; }

void rt_store_vertex(uint index, RTVertex v)
{
	if (index >= rt_vertex_capacity())
		return;
	transformed_geometry[index * RT_VERTEX_VEC4S] =
		uvec4(floatBitsToUint(v.position), packSnorm2x16(rt_oct_encode(v.normal)));
	transformed_geometry[index * RT_VERTEX_VEC4S + 1u] =
		uvec4(floatBitsToUint(v.uv), packUnorm4x8(clamp(v.colour, 0.0, 1.0)), 0u);
}

RTVertex rt_load_vertex(uint index)
{
	uvec4 a = transformed_geometry[index * RT_VERTEX_VEC4S];
	uvec4 b = transformed_geometry[index * RT_VERTEX_VEC4S + 1u];
	RTVertex v;
	v.position = uintBitsToFloat(a.xyz);
	v.normal = rt_oct_decode(unpackSnorm2x16(a.w));
	v.uv = uintBitsToFloat(b.xy);
	v.colour = unpackUnorm4x8(b.z);
	return v;
}

vec3 rt_vertex_position(uint index) { return uintBitsToFloat(transformed_geometry[index * RT_VERTEX_VEC4S].xyz); }

// ---- Location records: 16 words per surface instance, at instance * 16 of the location buffer.
#define RT_LOCATION_FACE_COUNT 0u
#define RT_LOCATION_FACE_END 1u     // last face: first face + face count - 1 (read by the editor)
#define RT_LOCATION_VERTEX_END 2u   // one past the renderer's last vertex (read by the editor)
#define RT_LOCATION_FIRST_VERTEX 3u // the renderer's first vertex; all its surfaces share its vertices
#define RT_LOCATION_REFLECT 4u
#define RT_LOCATION_VOXELIZE 5u
#define RT_LOCATION_MATERIAL 6u
#define RT_LOCATION_FIRST_FACE 7u
#define RT_LOCATION_MIN_CELL 8u // 3 words; the instance's world box (RT ordered floats) until the build
#define RT_LOCATION_VERTICES_PER_INSTANCE 11u
#define RT_LOCATION_MAX_CELL 12u // 3 words, as the minimum
#define RT_LOCATION_INSTANCES 15u

uint rt_location(uint instance, uint word) { return transformed_locations[instance * 4u + word / 4u][word % 4u]; }

void rt_set_location(uint instance, uint word, uint value)
{
	transformed_locations[instance * 4u + word / 4u][word % 4u] = value;
}

// ---- "TransformGeometryParamsBuffer" (144 bytes), for programs that define RT_TRANSFORM_GEOMETRY_PARAMS.
#ifdef RT_TRANSFORM_GEOMETRY_PARAMS
uniform TransformGeometryParamsBuffer
{
	uvec4 tg_format;            // 3, 2, 2, 0
	uvec4 tg_limits;            // x vertices, y face-list nodes
	uint tg_instance;           // the instance a submission fills; the frame's instance count otherwise
	uint tg_surface_since_transform;
	uint tg_voxelize;
	uint tg_reflect;
	uint tg_material;
	uint tg_reserved52;
	uint tg_reserved56;
	uint tg_has_normals;
	uint tg_bounding_box_pass;
	uint tg_automatic_bounds;
	uint tg_reserved72;
	uint tg_needs_box;
	vec4 tg_bounds[4]; // the partition's bounds in the box pass; a submission's surface index in [0].x bits
};

uint tg_surface() { return floatBitsToUint(tg_bounds[0].x); }
uint rt_vertex_limit() { return min(rt_vertex_capacity(), tg_limits.x); }
#endif

// Older readers name surfaces by their instance index.
uvec4 rt_surface_location(int surface) { return transformed_locations[uint(surface) * 4u]; }

// Faces of the surfaces first .. first + count - 1; 0 for none.
uint rt_surface_face_count(int first_surface, int surface_count)
{
	uint faces = 0u;
	for (int s = 0; s < surface_count; s++)
		faces += rt_location(uint(first_surface + s), RT_LOCATION_FACE_COUNT);
	return faces;
}

// The global index of the n-th face of that run of surfaces.
uint rt_surface_face(int first_surface, uint n)
{
	uint s = uint(first_surface);
	uint count = rt_location(s, RT_LOCATION_FACE_COUNT);
	for (int guard = 0; n >= count && count > 0u && guard < 8192; guard++)
	{
		n -= count;
		count = rt_location(++s, RT_LOCATION_FACE_COUNT);
	}
	return rt_location(s, RT_LOCATION_FIRST_FACE) + n;
}

// Floats as unsigned words that order like the floats; 0 is below every float, so zeroed words mean "empty".
uint rt_ordered(float f)
{
	uint u = floatBitsToUint(f);
	return (u & 0x80000000u) != 0u ? ~u : u | 0x80000000u;
}

float rt_unordered(uint u) { return uintBitsToFloat((u & 0x80000000u) != 0u ? u & 0x7fffffffu : ~u); }

#ifndef RT_BUFFERS_TRANSFORM_ONLY

// ---- Faces: three global vertex indices each in the index buffer, the owning instance in the face buffer.
uint rt_face_capacity()
{
	return min(uint(transformed_faces.length()), uint(transformed_indices.length()) / 3u);
}

uint rt_face_instance(uint face) { return transformed_faces[face]; }

uint rt_face_vertex_index(uint face, uint corner) { return transformed_indices[face * 3u + corner]; }

vec3 rt_vertex(uint index) { return rt_vertex_position(transformed_indices[index]); }

void rt_face_vertices(uint face, out vec3 a, out vec3 b, out vec3 c)
{
	a = rt_vertex_position(rt_face_vertex_index(face, 0u));
	b = rt_vertex_position(rt_face_vertex_index(face, 1u));
	c = rt_vertex_position(rt_face_vertex_index(face, 2u));
}

vec3 rt_face_normal(uint face)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	vec3 n = cross(b - a, c - a);
	return dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 1.0, 0.0);
}

// Uniform over the triangle for u, v in [0, 1).
vec3 rt_face_sample(uint face, vec2 uv)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	if (uv.x + uv.y > 1.0)
		uv = 1.0 - uv;
	return a + (b - a) * uv.x + (c - a) * uv.y;
}

vec3 rt_closest_point_on_face(uint face, vec3 p)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	vec3 ab = b - a, ac = c - a, ap = p - a;
	float d1 = dot(ab, ap), d2 = dot(ac, ap);
	if (d1 <= 0.0 && d2 <= 0.0)
		return a;
	vec3 bp = p - b;
	float d3 = dot(ab, bp), d4 = dot(ac, bp);
	if (d3 >= 0.0 && d4 <= d3)
		return b;
	vec3 cp = p - c;
	float d5 = dot(ab, cp), d6 = dot(ac, cp);
	if (d6 >= 0.0 && d5 <= d6)
		return c;
	float vc = d1 * d4 - d3 * d2;
	if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
		return a + ab * (d1 / (d1 - d3));
	float vb = d5 * d2 - d1 * d6;
	if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
		return a + ac * (d2 / (d2 - d6));
	float va = d3 * d6 - d5 * d4;
	if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
		return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
	float denom = 1.0 / (va + vb + vc);
	return a + ab * (vb * denom) + ac * (vc * denom);
}

// ---- Box words of "BBoxBuffer" (56 words).
#define RT_BBOX_MIN_ACCUMULATOR 0u // 3 words: ~rt_ordered of the smallest coordinate, 0 = empty
#define RT_BBOX_MAX_ACCUMULATOR 4u // 3 words: rt_ordered of the largest coordinate, 0 = empty
#define RT_BBOX_GRID_MIN 32u       // 3 floats: the grid box (bytes 128-139)
#define RT_BBOX_GRID_MAX 36u       // 3 floats (bytes 144-155)
#define RT_BBOX_CELLS_PER_UNIT 40u // 3 floats: cells per world unit along each axis
#define RT_BBOX_NODE_LIMIT 44u     // face-list nodes the frame's submissions allow

vec3 rt_bbox_vec3(uint word)
{
	return uintBitsToFloat(uvec3(bbox_words[word], bbox_words[word + 1u], bbox_words[word + 2u]));
}

vec3 rt_grid_min() { return rt_bbox_vec3(RT_BBOX_GRID_MIN); }
vec3 rt_grid_max() { return rt_bbox_vec3(RT_BBOX_GRID_MAX); }
vec3 rt_grid_cells_per_unit() { return rt_bbox_vec3(RT_BBOX_CELLS_PER_UNIT); }

// Grid coordinates: cells along each axis from the grid box's minimum corner.
vec3 rt_world_to_grid(vec3 p) { return (p - rt_grid_min()) * rt_grid_cells_per_unit(); }

ivec3 rt_cell_of(vec3 world) { return clamp(ivec3(floor(rt_world_to_grid(world))), ivec3(0), ivec3(RT_GRID_CELLS - 1)); }

// Grid markers ("GridMarkers", r32ui, 64 x 64 x 128): mip 0 holds one bit per cell, mip 2 one bit per brick of
// 4 x 4 x 4 cells. At either level a coordinate c (cells, or bricks = cells / 4) lives in texel
// (c.x / 4, c.y / 4, c.z / 2), bit (c.x % 4) + 4 (c.y % 4) + 16 (c.z % 2).
ivec3 rt_marker_texel(ivec3 c) { return ivec3(c.x >> 2, c.y >> 2, c.z >> 1); }
uint rt_marker_bit(ivec3 c) { return 1u << uint((c.x & 3) | ((c.y & 3) << 2) | ((c.z & 1) << 4)); }
ivec3 rt_brick_of(ivec3 cell) { return cell >> 2; }

// Whether a cell was marked by the frame's count pass.
bool rt_cell_marked(usampler3D markers, ivec3 cell)
{
	return (texelFetch(markers, rt_marker_texel(cell), 0).x & rt_marker_bit(cell)) != 0u;
}

bool rt_brick_marked(usampler3D markers, ivec3 cell)
{
	ivec3 brick = rt_brick_of(cell);
	return (texelFetch(markers, rt_marker_texel(brick), 2).x & rt_marker_bit(brick)) != 0u;
}

// ---- Face runs of a cell: nodes {capacity, filled, face...} in the list buffer, the first node in the tails.
// Nodes the list buffer holds after its allocation counter.
uint rt_node_capacity() { return uint(faces_linked_list.length()) - 1u; }

uint rt_cell_run(uint cell) { return faces_linked_list_tails[cell]; } // 0 = empty, else 1 + first node

uint rt_run_face_count(uint run) { return min(faces_linked_list[run], faces_linked_list[run + 1u]); }

// The k-th face of a run (k < rt_run_face_count).
uint rt_run_face(uint run, uint k) { return faces_linked_list[run + 2u + k]; }

// ---- Grid walk.
struct RTHit
{
	float t;           // along the ray direction as given (world units when it is normalised)
	uint face;         // global face index
	vec2 barycentrics; // weights of the face's second and third vertex
};

#define RT_NO_FACE 0xffffffffu

// Moeller-Trumbore, both sides; keeps the closer hit in (t_min, hit.t). Of faces met at the same t as a kept hit
// the lower index wins: a cell lists its faces in the order the device ran the partition's fragments, which
// differs run to run.
bool rt_intersect_face(uint face, vec3 origin, vec3 direction, float t_min, inout RTHit hit)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	vec3 e1 = b - a, e2 = c - a;
	vec3 p = cross(direction, e2);
	float det = dot(e1, p);
	if (abs(det) < 1e-12)
		return false;
	float inv = 1.0 / det;
	vec3 s = origin - a;
	float u = dot(s, p) * inv;
	if (u < 0.0 || u > 1.0)
		return false;
	vec3 q = cross(s, e1);
	float v = dot(direction, q) * inv;
	if (v < 0.0 || u + v > 1.0)
		return false;
	float t = dot(e2, q) * inv;
	bool closer = t < hit.t || (t == hit.t && hit.face != RT_NO_FACE && face < hit.face);
	if (t <= t_min || !closer)
		return false;
	hit.t = t;
	hit.face = face;
	hit.barycentrics = vec2(u, v);
	return true;
}

// Programs that define RT_GRID_MARKERS bind the markers as "s_grid_marker": their walks cross unmarked bricks at
// once, and the whole 16 x 16 x 8 cells of a brick marker word that holds no mark. Without the markers every
// brick counts as marked and the walk visits each cell.
#ifdef RT_GRID_MARKERS
uniform usampler3D s_grid_marker;
// The brick marker word that holds the brick of a cell.
uint rt_walk_brick_word(ivec3 cell) { return texelFetch(s_grid_marker, rt_marker_texel(rt_brick_of(cell)), 2).x; }
#else
uint rt_walk_brick_word(ivec3 cell) { return 0xffffffffu; }
#endif

#define RT_MAX_WALK_STEPS (3 * RT_GRID_CELLS)

// The closest face that the ray origin + t direction meets for t in (t_min, t_max), skipping ignore_face
// (RT_NO_FACE for none). With any_hit the first face found ends the walk (shadow rays). Walks the cells the
// ray crosses in order and stops at the first cell whose faces hold a hit inside that cell. A brick the count
// pass left unmarked holds no faces: the walk crosses it in one step.
bool rt_trace(vec3 origin, vec3 direction, float t_min, float t_max, uint ignore_face, bool any_hit, out RTHit hit)
{
	hit.t = t_max;
	hit.face = RT_NO_FACE;
	hit.barycentrics = vec2(0.0);

	vec3 go = rt_world_to_grid(origin);
	vec3 gd = direction * rt_grid_cells_per_unit();
	vec3 inv = vec3(gd.x != 0.0 ? 1.0 / gd.x : 1e30, gd.y != 0.0 ? 1.0 / gd.y : 1e30, gd.z != 0.0 ? 1.0 / gd.z : 1e30);
	vec3 t0 = (vec3(0.0) - go) * inv;
	vec3 t1 = (vec3(RT_GRID_CELLS) - go) * inv;
	vec3 tn3 = min(t0, t1), tf3 = max(t0, t1);
	float t_enter = max(max(max(tn3.x, tn3.y), tn3.z), t_min);
	float t_leave = min(min(min(tf3.x, tf3.y), tf3.z), t_max);
	if (t_enter > t_leave)
		return false;

	ivec3 cell = clamp(ivec3(floor(go + gd * t_enter)), ivec3(0), ivec3(RT_GRID_CELLS - 1));
	ivec3 step = ivec3(sign(gd));
	vec3 delta = abs(inv);
	vec3 next = vec3(step.x != 0 ? (float(cell.x + max(step.x, 0)) - go.x) * inv.x : 1e30,
	                 step.y != 0 ? (float(cell.y + max(step.y, 0)) - go.y) * inv.y : 1e30,
	                 step.z != 0 ? (float(cell.z + max(step.z, 0)) - go.z) * inv.z : 1e30);

	ivec3 brick = ivec3(-1);
	uint brick_word = 0u;
	for (int i = 0; i < RT_MAX_WALK_STEPS; i++)
	{
		if (rt_brick_of(cell) != brick)
		{
			brick = rt_brick_of(cell);
			brick_word = rt_walk_brick_word(cell);
		}
		if ((brick_word & rt_marker_bit(brick)) == 0u)
		{
			// What is left of the empty box in one step, the brick or, when its word holds no mark, the word's
			// 16 x 16 x 8 cells: along each axis the cell steps taken before the walk leaves it, and the step that
			// leaves it.
			bool word_empty = brick_word == 0u;
			ivec3 box_size = word_empty ? ivec3(16, 16, 8) : ivec3(4);
			ivec3 box_low = word_empty ? rt_marker_texel(brick) * box_size : brick * 4;
			vec3 remaining = vec3(abs(box_low + max(step, ivec3(0)) * (box_size - 1) - cell));
			vec3 leave = next + remaining * delta;
			float box_exit = min(min(leave.x, leave.y), leave.z);
			if (box_exit > t_leave)
				break;
			ivec3 taken = clamp(ivec3(ceil((vec3(box_exit) - next) / delta)), ivec3(0), ivec3(remaining));
			taken[leave.x <= leave.y && leave.x <= leave.z ? 0 : (leave.y <= leave.z ? 1 : 2)] += 1;
			cell += step * taken;
			next += vec3(taken) * delta;
			i += taken.x + taken.y + taken.z - 1;
			if (!rt_cell_inside(cell))
				break;
			continue;
		}
		float cell_exit = min(min(next.x, next.y), next.z);
		uint run = rt_cell_run(rt_cell_index(cell));
		if (run != 0u)
		{
			uint count = rt_run_face_count(run);
			for (uint k = 0u; k < count; k++)
			{
				uint face = rt_run_face(run, k);
				if (face != ignore_face && rt_intersect_face(face, origin, direction, t_min, hit) && any_hit)
					return true;
			}
			// A hit no farther than this cell's far side cannot be beaten by faces of later cells.
			if (hit.face != RT_NO_FACE && hit.t <= cell_exit * (1.0 + 1e-5))
				return true;
		}
		if (cell_exit > t_leave)
			break;
		if (next.x <= next.y && next.x <= next.z)
		{
			cell.x += step.x;
			next.x += delta.x;
		}
		else if (next.y <= next.z)
		{
			cell.y += step.y;
			next.y += delta.y;
		}
		else
		{
			cell.z += step.z;
			next.z += delta.z;
		}
		if (!rt_cell_inside(cell))
			break;
	}
	return hit.face != RT_NO_FACE;
}

// The hit point's vertex attributes, interpolated over its face (normal renormalised).
RTVertex rt_hit_vertex(RTHit hit)
{
	RTVertex a = rt_load_vertex(rt_face_vertex_index(hit.face, 0u));
	RTVertex b = rt_load_vertex(rt_face_vertex_index(hit.face, 1u));
	RTVertex c = rt_load_vertex(rt_face_vertex_index(hit.face, 2u));
	float w0 = 1.0 - hit.barycentrics.x - hit.barycentrics.y;
	RTVertex v;
	v.position = a.position * w0 + b.position * hit.barycentrics.x + c.position * hit.barycentrics.y;
	v.normal = normalize(a.normal * w0 + b.normal * hit.barycentrics.x + c.normal * hit.barycentrics.y);
	v.uv = a.uv * w0 + b.uv * hit.barycentrics.x + c.uv * hit.barycentrics.y;
	v.colour = a.colour * w0 + b.colour * hit.barycentrics.x + c.colour * hit.barycentrics.y;
	return v;
}

// The surface instance and frame material slot of a hit face.
uint rt_hit_instance(RTHit hit) { return rt_face_instance(hit.face); }
int rt_hit_material(RTHit hit) { return int(rt_location(rt_face_instance(hit.face), RT_LOCATION_MATERIAL)); }

// ---- Voxel word updates, for programs that bind "VoxelLightBuffer" (define RT_VOXEL_LIGHT_BUFFER).
#ifdef RT_VOXEL_LIGHT_BUFFER
layout(std430) buffer VoxelLightBuffer
{
	uint voxel_light[];
};

layout(std430) buffer VoxelBlocksBuffer
{
	uint voxel_blocks[];
};

// Marks the cell's block for the copy; the read first keeps the atomics to the block's first fragment or so.
void rt_voxel_mark_block(ivec3 cell)
{
	uint block = rt_voxel_block_of(cell);
	if (block < uint(voxel_blocks.length()) && (voxel_blocks[block] & RT_VOXEL_BLOCK_REACHED) == 0u)
		atomicOr(voxel_blocks[block], RT_VOXEL_BLOCK_REACHED);
}

// a + b in each 16-bit half of two words, each half stopping at 0xffff.
uint rt_voxel_add_halves(uint a, uint b)
{
	return min((a & 0xffffu) + (b & 0xffffu), 0xffffu) | (min((a >> 16) + (b >> 16), 0xffffu) << 16);
}

// Adds one fragment's lit colour and opacity to the cell's words (see the voxel words above). A fragment that
// finds a word changed under it tries again from the new value; each failure is another fragment's success.
void rt_voxel_add(uint cell, vec3 colour, float opacity)
{
	uvec3 bytes = uvec3(clamp(colour, 0.0, 1.0) * 255.0 + 0.5);
	uint seen = voxel_light[cell];
	for (;;)
	{
		uint found = atomicCompSwap(voxel_light[cell], seen, rt_voxel_add_halves(seen, bytes.r | (bytes.g << 16)));
		if (found == seen)
			break;
		seen = found;
	}
	uint opaque = uint(clamp(opacity, 0.0, 1.0) * 255.0 + 0.5);
	seen = voxel_occlusion[cell];
	for (;;)
	{
		uint next = max(seen & 0xffu, opaque) | (min(((seen >> 8) & 0xffu) + 1u, 0xffu) << 8) |
		            (rt_voxel_add_halves(seen, bytes.b << 16) & 0xffff0000u);
		uint found = atomicCompSwap(voxel_occlusion[cell], seen, next);
		if (found == seen)
			break;
		seen = found;
	}
}
#endif

#endif // RT_BUFFERS_TRANSFORM_ONLY

#endif // RT_VOXEL_WORDS_ONLY

#endif
