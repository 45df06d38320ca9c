#version 460
// Fragments of the voxelization partition: one per voxel a triangle covers. The voxel writes attach to the
// voxelizer's buffers; until those exist, the pass rasterises the surfaces and writes nothing.
#include <shaders/materials/commons_material.glsl>

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

void main()
{
}
