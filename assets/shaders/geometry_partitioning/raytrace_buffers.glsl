#ifndef RAYTRACE_BUFFERS_GLSL
#define RAYTRACE_BUFFERS_GLSL

// The ray-trace partition's buffers as the effect programs read them.

// Transformed vertices, three floats each.
layout(std430) buffer TransformedDataGeometryBuffer
{
	float transformed_geometry[];
};

layout(std430) buffer TransformedDataIndexBuffer
{
	uint transformed_indices[];
};

// Per face: first index, surface instance, material, flags.
layout(std430) buffer TransformedDataFacesBuffer
{
	uvec4 transformed_faces[];
};

// Per surface instance, 16 words: x first face, y face count, z first vertex, w vertex count; the rest the
// partition's own.
layout(std430) buffer TransformedDataLocationBuffer
{
	uvec4 transformed_locations[];
};

layout(std430) buffer BBoxBuffer
{
	vec4 bbox_data[];
};

layout(std430) buffer VoxelOcclusionBuffer
{
	uint voxel_occlusion[];
};

layout(std430) buffer FacesLinkedListBuffer
{
	uvec2 faces_linked_list[];
};

layout(std430) buffer FacesLinkedListTailsBuffer
{
	uint faces_linked_list_tails[];
};

#endif
