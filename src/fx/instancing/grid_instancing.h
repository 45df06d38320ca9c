#pragma once
// The generators that run one invocation per cell of a grid over a box: the volume generator samples a
// function there, the voxelizer generator the scene's voxel grid.
#include "fx/instancing/gpu_generator.h"
#include "graph/gpu_block.h"

template <class T> class GridBoxGenerator : public GpuGenerator<T>
{
  public:
    using GpuGenerator<T>::GpuGenerator;

    // The program's parameter block: the rows, the grid and the box's lower corner.
    GpuBlock Params() const;
    // The cells of "Resolution", each at least 1.
    GridCells Grid() const;
    Matrix ItemMatrix() const;
    void PushGizmo(Camera* camera, const Matrix& itemMatrix);

    Cvar boundaryPosition, boundaryDimensions, resolution, maxInstances, debug;
};

class instancingvolumefx : public GridBoxGenerator<instancingvolumefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 32;
    static constexpr const char* kProgramFile = "shaders/instancing/volume_instancing.comp";
    static constexpr Renderer::Pass kPass = Renderer::Geometry;
    using GridBoxGenerator::GridBoxGenerator;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Generate(Camera* camera, const Matrix& itemMatrix);
};

class instancingvoxelizerfx : public GridBoxGenerator<instancingvoxelizerfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 32;
    static constexpr const char* kProgramFile = "shaders/instancing/voxelizer_instancing.comp";
    static constexpr Renderer::Pass kPass = Renderer::Deferred;
    using GridBoxGenerator::GridBoxGenerator;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar sampleColor, boundaryFromVoxelizer;
};
