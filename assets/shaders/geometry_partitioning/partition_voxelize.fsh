#version 460
// Fragments of the voxelization partition: one per column of voxels a face covers. The voxel writes attach to
// the voxelizer's buffers; until those exist, the pass rasterises the faces and writes nothing.
layout(location = 0) in vec3 partitionGrid;

void main()
{
}
