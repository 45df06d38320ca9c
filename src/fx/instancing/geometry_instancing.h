#pragma once
#include "fx/instancing/gpu_generator.h"
#include "graph/gpu_block.h"

#include <vector>

// Instances on the faces of another component's surfaces in the frame's transformed geometry: a number of them
// on faces drawn at random, or one on every face of the first surface; those landing in a position cell or
// normal bucket already taken can be dropped.
class instancinggeometryfx : public GpuGenerator<instancinggeometryfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 1000;
    static constexpr const char* kProgramFile = "shaders/instancing/geometry_instancing.comp";
    // The programs by "mode": random faces, all faces.
    static constexpr const char* kEntryDefines[] = {"MAIN_RANDOM_FACE_AS_SOURCE", "MAIN_STATIC_FACE_AS_SOURCE"};
    static constexpr Renderer::Pass kPass = Renderer::Function;
    using GpuGenerator::GpuGenerator;

    // The component linked to "fx_ent" through its "entity" output; null when none.
    EngineComponent* Source() const;
    // After the source's Geometry-pass work, which puts its surfaces into the frame's partition.
    std::vector<StepDependency> Dependencies() const;
    // The program's parameter block: the rows, the source's surfaces and the reciprocals of the decimations.
    GpuBlock Params(const ShaderProgram* program, const std::vector<int32_t>& sourceSurfaces) const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar mode, replicas, positionBased, positionDecimation, normalBased, normalDecimation, debug;
};
