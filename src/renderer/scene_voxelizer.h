#pragma once
#include "renderer/volumetric_params.h"

#include <cstdint>

class Camera;
struct RaytracePartition;

// What a scene asks of its voxelizer, a component the renderer does not know: the work of the voxelization and
// voxel debug stages, and the frame material entry its debug view draws with. The partition is the active ray
// tracer's, or null.
class SceneVoxelizer : public VoxelLightingPublisher
{
  public:
    // The voxelizer's entry in the frame material table, given at every RenderBegin.
    uint32_t materialSlot = 0;

    virtual void StageVoxelization(RaytracePartition* partition) = 0;
    // Whether the debug view wants the VoxelizationDebug stage ("render_debug" above 0).
    virtual bool debugViewRequested() const = 0;
    // Draws the debug view into the current framebuffer.
    virtual void StageDebugView(Camera* camera, RaytracePartition* partition) = 0;

  protected:
    ~SceneVoxelizer() = default;
};
