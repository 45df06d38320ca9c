#pragma once
#include "fx/instancing/gpu_generator.h"
#include "graph/gpu_block.h"

// Traces a ray from every instance of another set through the scene's partition grid and places an instance
// at each of its first "Bounces" hits.
class instancingtracebouncesfx : public GpuGenerator<instancingtracebouncesfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 32;
    static constexpr const char* kProgramFile = "shaders/instancing/trace_bounces_instancing.comp";
    static constexpr bool kFixedSlots = true; // every bounce of every source has its slot
    static constexpr Renderer::Pass kPass = Renderer::Deferred;
    using GpuGenerator::GpuGenerator;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    // Only a new source matters: there are no modifier chains.
    void OnInputChanged(int32_t inputPinId) override;
    // The set linked to "inst", else the one named by "Source Instances"; null when neither is a set.
    InstancesResource* FindSourceInstances() const;
    Matrix ItemMatrix() const;
    // The parameter block in the layout of the generator's program.
    GpuBlock Params(const Matrix& itemMatrix, uint32_t sourceCount) const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar position, sourceInstances, bounces, maxDistance;
};
