#version 460
// The partition's compute entries: one define renames the chosen entry to main. Layouts and helpers are in
// raytrace_commons.glsl.

#ifndef mainInitializeRTStructures
#define RT_TRANSFORM_GEOMETRY_PARAMS
#endif
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

#if defined(mainSubmitSurfaceProlog) || defined(mainSubmitSurface)
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/instancing/instance_buffers.glsl>

readonly buffer IndexBuffer
{
	uint surface_indices[];
};

uint surfaceTriangles() { return geometry_information.triangleCounts[min(tg_surface(), 63u)]; }
#endif

#if defined(mainInitializeRTStructures)
// Empties every cell and the node allocator: 16^3 groups of 512 threads, eight cells a thread.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
void mainInitializeRTStructures()
{
	uint thread = gl_LocalInvocationIndex + 512u * (gl_WorkGroupID.x + 16u * (gl_WorkGroupID.y + 16u * gl_WorkGroupID.z));
	uint cells = min(uint(faces_linked_list_tails.length()), RT_GRID_CELLS_U * RT_GRID_CELLS_U * RT_GRID_CELLS_U);
	for (uint i = thread * 8u; i < thread * 8u + 8u && i < cells; i++)
		faces_linked_list_tails[i] = 0u;
	if (thread == 0u)
		faces_linked_list[0] = 0u;
}
#endif

#if defined(mainSubmitSurfaceProlog)
// Places the instance after the ones before it: its faces after theirs, its vertices after the previous
// renderer's (first surface after a transformation draw) or on its renderer's (later surfaces). A surface whose
// vertices or faces do not fit gets no faces.
layout(local_size_x = 1) in;
void mainSubmitSurfaceProlog()
{
	uint i = tg_instance;
	uint previous = i > 0u ? i - 1u : 0u;
	uint instances = uint(max(instance_params.instance_count, 0));
	uint perInstance = geometry_information.vertexCount;
	uint firstVertex = 0u;
	if (i > 0u)
		firstVertex = rt_location(previous, tg_surface_since_transform == 0u ? RT_LOCATION_VERTEX_END : RT_LOCATION_FIRST_VERTEX);
	uint firstFace = i > 0u ? rt_location(previous, RT_LOCATION_FIRST_FACE) + rt_location(previous, RT_LOCATION_FACE_COUNT) : 0u;
	uint vertexEnd = firstVertex + perInstance * instances;
	uint faces = surfaceTriangles() * instances;
	if (vertexEnd > rt_vertex_limit() || firstFace + faces > rt_face_capacity())
		faces = 0u;

	rt_set_location(i, RT_LOCATION_FACE_COUNT, faces);
	rt_set_location(i, RT_LOCATION_FACE_END, firstFace + faces - 1u);
	rt_set_location(i, RT_LOCATION_VERTEX_END, vertexEnd);
	rt_set_location(i, RT_LOCATION_FIRST_VERTEX, firstVertex);
	rt_set_location(i, RT_LOCATION_REFLECT, tg_reflect);
	rt_set_location(i, RT_LOCATION_VOXELIZE, tg_voxelize);
	rt_set_location(i, RT_LOCATION_MATERIAL, tg_material);
	rt_set_location(i, RT_LOCATION_FIRST_FACE, firstFace);
	rt_set_location(i, RT_LOCATION_VERTICES_PER_INSTANCE, perInstance);
	rt_set_location(i, RT_LOCATION_INSTANCES, instances);
	for (uint k = 0u; k < 3u; k++)
	{
		rt_set_location(i, RT_LOCATION_MIN_CELL + k, 0u);
		rt_set_location(i, RT_LOCATION_MAX_CELL + k, 0u);
	}
	bbox_words[RT_BBOX_NODE_LIMIT] = min(tg_limits.y, rt_node_capacity());
}
#endif

#if defined(mainSubmitSurface)
// One thread per face of every instance of the surface: its three vertices as global indices, its owner.
layout(local_size_x = 64) in;
void mainSubmitSurface()
{
	uint i = tg_instance;
	uint t = gl_GlobalInvocationID.x;
	uint triangles = surfaceTriangles();
	if (t >= rt_location(i, RT_LOCATION_FACE_COUNT) || triangles == 0u)
		return;
	uint perInstance = rt_location(i, RT_LOCATION_VERTICES_PER_INSTANCE);
	uint first = rt_location(i, RT_LOCATION_FIRST_VERTEX) + (t / triangles) * perInstance;
	uint local = geometryFirstIndex(tg_surface()) + (t % triangles) * 3u;
	uint face = rt_location(i, RT_LOCATION_FIRST_FACE) + t;
	for (uint k = 0u; k < 3u; k++)
	{
		uint v = local + k < uint(surface_indices.length()) ? surface_indices[local + k] : 0u;
		transformed_indices[face * 3u + k] = first + (v < perInstance ? v : 0u);
	}
	transformed_faces[face] = i;
}
#endif

#if defined(mainCalculateBoundingBoxForSurface)
// Grows the instance's box and the frame's box by each face of the surface.
layout(local_size_x = 64) in;
void mainCalculateBoundingBoxForSurface()
{
	uint i = tg_instance;
	uint t = gl_GlobalInvocationID.x;
	if (t >= rt_location(i, RT_LOCATION_FACE_COUNT))
		return;
	vec3 a, b, c;
	rt_face_vertices(rt_location(i, RT_LOCATION_FIRST_FACE) + t, a, b, c);
	vec3 lo = min(a, min(b, c)), hi = max(a, max(b, c));
	uint record = i * 4u;
	for (uint k = 0u; k < 3u; k++)
	{
		uint low = ~rt_ordered(lo[k]), high = rt_ordered(hi[k]);
		atomicMax(transformed_locations[record + 2u][k], low);
		atomicMax(transformed_locations[record + 3u][k], high);
		atomicMax(bbox_words[RT_BBOX_MIN_ACCUMULATOR + k], low);
		atomicMax(bbox_words[RT_BBOX_MAX_ACCUMULATOR + k], high);
	}
}
#endif

#if defined(mainFinalizeBoundingBox)
// Fixes the frame's grid box (from the submitted geometry, or the given bounds), turns every instance's box
// into cells and empties the accumulators for the next frame.
layout(local_size_x = 64) in;
shared vec3 gridMin;
shared vec3 cellsPerUnit;

void mainFinalizeBoundingBox()
{
	if (gl_LocalInvocationIndex == 0u)
	{
		vec3 lo = tg_bounds[2].xyz, hi = tg_bounds[3].xyz;
		bool found = bbox_words[RT_BBOX_MAX_ACCUMULATOR] != 0u;
		if (tg_automatic_bounds != 0u)
		{
			lo = vec3(-1.0);
			hi = vec3(1.0);
			if (found)
			{
				for (uint k = 0u; k < 3u; k++)
				{
					lo[k] = rt_unordered(~bbox_words[RT_BBOX_MIN_ACCUMULATOR + k]);
					hi[k] = rt_unordered(bbox_words[RT_BBOX_MAX_ACCUMULATOR + k]);
				}
			}
		}
		// Faces on the box's sides stay inside it, and a flat box still has cells of some depth.
		vec3 extent = max(hi - lo, vec3(0.0));
		vec3 pad = max(extent, vec3(max(max(extent.x, extent.y), extent.z) * 0.01 + 1e-4)) / (2.0 * float(RT_GRID_CELLS));
		lo -= pad;
		hi = max(hi, lo) + pad;
		vec3 cells = vec3(float(RT_GRID_CELLS)) / max(hi - lo, vec3(1e-6));
		for (uint k = 0u; k < 3u; k++)
		{
			bbox_words[RT_BBOX_GRID_MIN + k] = floatBitsToUint(lo[k]);
			bbox_words[RT_BBOX_GRID_MAX + k] = floatBitsToUint(hi[k]);
			bbox_words[RT_BBOX_CELLS_PER_UNIT + k] = floatBitsToUint(cells[k]);
			bbox_words[RT_BBOX_MIN_ACCUMULATOR + k] = 0u;
			bbox_words[RT_BBOX_MAX_ACCUMULATOR + k] = 0u;
		}
		gridMin = lo;
		cellsPerUnit = cells;
	}
	barrier();
	for (uint i = gl_LocalInvocationIndex; i < tg_instance; i += 64u)
	{
		uint record = i * 4u;
		uvec3 low = transformed_locations[record + 2u].xyz, high = transformed_locations[record + 3u].xyz;
		ivec3 minCell = ivec3(0), maxCell = ivec3(0);
		if (high.x != 0u)
		{
			vec3 lo = vec3(rt_unordered(~low.x), rt_unordered(~low.y), rt_unordered(~low.z));
			vec3 hi = vec3(rt_unordered(high.x), rt_unordered(high.y), rt_unordered(high.z));
			minCell = clamp(ivec3(floor((lo - gridMin) * cellsPerUnit)), ivec3(0), ivec3(RT_GRID_CELLS - 1));
			maxCell = clamp(ivec3(floor((hi - gridMin) * cellsPerUnit)), ivec3(0), ivec3(RT_GRID_CELLS - 1));
		}
		transformed_locations[record + 2u].xyz = uvec3(minCell);
		transformed_locations[record + 3u].xyz = uvec3(maxCell);
	}
}
#endif

#if defined(mainGenerateDrawIndirectCommands)
// Command i draws instance i's faces from the index buffer when the caller's flag is set on it, else nothing.
layout(local_size_x = 64) in;
buffer TransformedDataDrawIndirectParamsBuffer
{
	uint draw_words[];
};

void mainGenerateDrawIndirectCommands()
{
	for (uint i = gl_LocalInvocationIndex; i < tg_instance; i += 64u)
	{
		if (i * 5u + 5u > uint(draw_words.length()))
			return;
		bool wanted = (tg_reflect != 0u && rt_location(i, RT_LOCATION_REFLECT) != 0u) ||
		              (tg_voxelize != 0u && rt_location(i, RT_LOCATION_VOXELIZE) != 0u);
		draw_words[i * 5u] = wanted ? rt_location(i, RT_LOCATION_FACE_COUNT) * 3u : 0u;
		draw_words[i * 5u + 1u] = 1u;
		draw_words[i * 5u + 2u] = rt_location(i, RT_LOCATION_FIRST_FACE) * 3u;
		draw_words[i * 5u + 3u] = 0u;
		draw_words[i * 5u + 4u] = 0u;
	}
}
#endif
