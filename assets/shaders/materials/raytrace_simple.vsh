#if defined(PARTITION_RAYTRACE) || defined(PARTITION_VOXELIZE)
// The partition passes draw the partition's own vertices, already in world space, from its index buffer.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(location = 0) out vec3 partitionWorld;

void main()
{
    partitionWorld = rt_vertex_position(uint(gl_VertexIndex));
    gl_Position = vec4(partitionWorld, 1.0);
}
#elif defined(PROXY_PASS_STENCIL_PRIMID)
// The ray tracer's screen passes draw the full-screen quad.
#include <shaders/materials/commons_deferred.glsl>

layout(std140, row_major) uniform BasicDeferredParamsBuffer
{
    BasicDeferredParams basic_params;
};

void main()
{
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(corner - 0.5, 0.0, 1.0);
}
#else
// The ray-tracing passes draw the same mesh vertices as every surface. Includes are resolved whatever the
// conditions around them: the mesh stage comes last, so that its version line is the first of the text.
#include <shaders/materials/0texture.vsh>
#endif
