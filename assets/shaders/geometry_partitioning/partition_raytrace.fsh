#version 460
// Fragments of the ray-tracing partition: one per grid cell a triangle covers. The counting pass
// (PARTITION_RAYTRACE_COUNTING_PASS) and the insert pass (INSERT_PASS) attach to the ray tracer's grid buffers;
// until those exist, the pass rasterises the surfaces and writes nothing.
#include <shaders/materials/commons_material.glsl>

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

void main()
{
}
