/*
 * Packs component rows into the parameter blocks of the voxel passes, in the layout the caller's
 * program declares; without a voxelizer its rows are simply left out.
 */
#include "renderer/volumetric_params.h"

GpuBlock voxelFogParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record, const EngineComponent& fog)
{
    GpuBlock block(layout, kVoxelFogBlock);
    if (record.voxelizer)
        block.fill(*record.voxelizer);
    block.fill(fog);
    return block;
}

GpuBlock voxelLightingParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record)
{
    GpuBlock block(layout, kVoxelLightingBlock);
    if (record.voxelizer)
        block.fill(*record.voxelizer);
    return block;
}

GpuBlock voxelResolveParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record, const char* rows)
{
    // The block is named after the row set, not after the program's own block, which is how one
    // layout serves both resolves.
    GpuBlock block(layout, rows);
    if (record.voxelizer)
        block.fill(*record.voxelizer);
    return block;
}
