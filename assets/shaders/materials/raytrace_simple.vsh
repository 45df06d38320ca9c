#if defined(PARTITION_RAYTRACE) || defined(PARTITION_VOXELIZE)
// The partition passes draw the partition's own vertices, already in world space, from its index buffer.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(location = 0) out vec3 partitionWorld;

void main()
{
    partitionWorld = rt_vertex_position(uint(gl_VertexIndex));
    gl_Position = vec4(partitionWorld, 1.0);
}
#else
// The ray-tracing passes draw the same mesh vertices as every surface.
#include <shaders/materials/0texture.vsh>
#endif
