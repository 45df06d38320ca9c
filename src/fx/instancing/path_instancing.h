#pragma once
#include "fx/instancing/instancing_generator.h"

// Lays instances along the keyframed path of its own transform: each instance samples the Position, Rotation
// and Scale tracks at its own time and turns to face along the path.
class instancingpathfx : public CpuPlacer<instancingpathfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 10;
    static constexpr bool kGeometryPassTask = true;
    using CpuPlacer::CpuPlacer;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    PathSettings Settings() const;
    Matrix ItemMatrix() const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar position, rotation, scale, replicas, timeBase, timeStep;
};
