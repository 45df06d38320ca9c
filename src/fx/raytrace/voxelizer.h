#pragma once
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/scene_voxelizer.h"

#include <cstdint>
#include <string>

namespace GFXAPI
{
struct Framebuffer;
}
struct Material;
struct RaytracePartition;
struct ShaderProgram;

// Turns the scene's voxelized surfaces into the active ray tracer's 256^3 voxel grid and publishes the lighting
// settings the fog and voxel lighting read. A root without pins: every frame it writes its box into the
// partition; the memory it fills belongs to the partition.
class voxelizationfx : public DeclaredComponent<voxelizationfx>, public SceneVoxelizer
{
  public:
    static const ComponentDescriptor descriptor;
    // Never null: a voxelizer whose programs failed keeps its settings, reports the failure and does no GPU work.
    static EngineComponent* Create(const std::string& name);
    explicit voxelizationfx(const std::string& name);
    ~voxelizationfx() override;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Process(RenderList* list, Timestep timestep) override;
    bool IsOnDemand() override { return false; }

    void StageVoxelization(RaytracePartition* partition) override;
    bool debugViewRequested() const override;
    void StageDebugView(Camera* camera, RaytracePartition* partition) override;

    Material* partitioningMaterial = nullptr;
    Material* visualizeMaterial = nullptr;
    GFXAPI::Framebuffer* voxelFramebuffer = nullptr;
    bool programsReady = false;

    Cvar position;
    Cvar scale;
    Cvar automaticBoundingBox;
    Cvar materialRaytrace;
    Cvar renderDebug;
    Cvar renderDebugBounce;
    Cvar enabled;
};

// The compute programs every voxelizer shares; null where a build failed.
struct VoxelizerPrograms
{
    ShaderProgram* blockList = nullptr;
    ShaderProgram* copy = nullptr;
    ShaderProgram* mips = nullptr;
    ShaderProgram* bounce = nullptr;
};
extern VoxelizerPrograms voxelizerPrograms;

// Builds the shared programs on the first call; true when the block list, copy and bounce programs exist.
bool voxelizerInitPrograms();

// The grid box: the edges Scale around Position; its world matrix has the scale on the diagonal and the
// position as translation.
void voxelizerBounds(const voxelizationfx* voxelizer, float minimum[3], float maximum[3]);
Matrix voxelizerBoxMatrix(const voxelizationfx* voxelizer);

// The Voxelization step for the scene's voxelizer: clears the published `voxelized` flag; when enabled and the
// frame has a partition, voxelizes the partition's instances (when the programs built) and publishes the flag and
// the resolves' settings into `settings` (its rows fill the voxel passes' blocks).
void voxelizationStep(voxelizationfx* voxelizer, RaytracePartition* partition);
// The step's GPU work: the partition's instances rasterised into the voxel words, the words copied into mips 0-2
// of VoxelColors and VoxelOccupancy (the copy empties them for the next frame), mips 3-4 built from mip 2.
void voxelizerPartition(voxelizationfx* voxelizer, RaytracePartition* partition);
// The debug view: one cube per occupied cell into the current framebuffer, when "render_debug" is at least 1
// (blended above 1.95) and the partition holds instances.
void voxelizerDebugRender(voxelizationfx* voxelizer, Camera* camera, RaytracePartition* partition);
