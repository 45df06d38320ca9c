#pragma once
// The generators that run one invocation per cell of a grid over a box: the volume generator samples a
// function there, the voxelizer generator the scene's voxel grid.
#include "fx/instancing/gpu_generator.h"

template <class T> class GridBoxGenerator : public GpuGenerator<T>
{
  public:
    using GpuGenerator<T>::GpuGenerator;

    GridBoxSettings Box() const;
    Matrix ItemMatrix() const;
    void PushGizmo(Camera* camera, const Matrix& itemMatrix);

    Cvar boundaryPosition, boundaryDimensions, baseScale, scaleFactor, resolution, maxInstances, debug;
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
    VolumeInstancingSettings Settings() const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar functionScale, functionThreshold, orientationBlend;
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
    VoxelizerInstancingSettings Settings() const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar sampleColor, boundaryFromVoxelizer, colorSamplingLod, occupancySamplingLod, occupancyThreshold;
};
