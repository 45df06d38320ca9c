#pragma once
#include "fx/instancing/instancing_generator.h"

// Copies on a centred grid, a radial fan or a ring round the z axis, placed again only after a cvar changed.
class replicatorfx : public CpuPlacer<replicatorfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 1;
    static constexpr bool kGeometryPassTask = false;
    using CpuPlacer::CpuPlacer;

    void VariableResourceModified(Cvar* cvar) override;
    ReplicatorSettings Settings() const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar type, instancePosition, instanceScale, instanceRotation, replicas, exteriorOnly, radius;
    int32_t placementDirty = 1;
};
