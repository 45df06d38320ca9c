#ifndef RAYTRACE_BUFFERS_GLSL
#define RAYTRACE_BUFFERS_GLSL

// The ray-trace partition's buffers under the names fxBindTransformedGeometry binds them with. What the
// words mean is owned by raytrace_commons.glsl; include that, not this file, to read them.
//
// The transformation draw binds only the geometry and location buffers: programs run by it define
// RT_BUFFERS_TRANSFORM_ONLY so that they declare nothing else.

// Transformed vertices, RT_VERTEX_VEC4S uvec4 each.
layout(std430) buffer TransformedDataGeometryBuffer
{
	uvec4 transformed_geometry[];
};

// Per surface instance, 16 words (RT_LOCATION_* in raytrace_commons.glsl).
layout(std430) buffer TransformedDataLocationBuffer
{
	uvec4 transformed_locations[];
};

#ifndef RT_BUFFERS_TRANSFORM_ONLY

// Three global vertex indices per face.
layout(std430) buffer TransformedDataIndexBuffer
{
	uint transformed_indices[];
};

// Per face: the surface instance it belongs to.
layout(std430) buffer TransformedDataFacesBuffer
{
	uint transformed_faces[];
};

// 56 words: box accumulators and the grid box (RT_BBOX_* in raytrace_commons.glsl).
layout(std430) buffer BBoxBuffer
{
	uint bbox_words[];
};

layout(std430) buffer VoxelOcclusionBuffer
{
	uint voxel_occlusion[];
};

// Word 0: nodes allocated so far. Node n is word 1 + n. A cell's run of nodes is {capacity, filled, faces...}.
layout(std430) buffer FacesLinkedListBuffer
{
	uint faces_linked_list[];
};

// Per cell: 0 when empty, else 1 + the first node of its run (the face count while the grid is counted).
layout(std430) buffer FacesLinkedListTailsBuffer
{
	uint faces_linked_list_tails[];
};

#endif

#endif
