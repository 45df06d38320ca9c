#pragma once
// Instancing generators fed by particles: instances along the ribbons of a ribbon renderer's snapshot ring, and
// instances on the live particles of a container. Each is a GPU generator with its parameter block, its source
// check and its program.
#include "fx/instancing/gpu_generator.h"
#include "fx/particles/ribbon_snapshot_ring.h"
#include "graph/gpu_block.h"

#include <vector>

class particlecontainerfx;
class particlerendererribbonfx;

// One thread per ribbon when every ribbon yields ring length / "Skip Segments" instances (both at least 1).
uint64_t ribbonInstancingThreads(uint32_t count, int32_t ringLength, int32_t skipSegments);

class instancingribbonfx : public GpuGenerator<instancingribbonfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 1000;
    static constexpr const char* kProgramFile = "shaders/instancing/ribbon_instancing.comp";
    static constexpr Renderer::Pass kPass = Renderer::Function;
    using GpuGenerator::GpuGenerator;

    // The ribbon renderer linked to "fx_ent"; null when none or another component.
    particlerendererribbonfx* Source() const;
    std::vector<StepDependency> Dependencies() const { return {}; }
    // The program's parameter block: the clamped rows and, with a valid renderer, its ring (else zeros).
    GpuBlock Params(const RibbonSnapshotRing* ring) const;
    // "Skip Segments", at least 1.
    int32_t SegmentStep() const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar instances, firstRibbons, skipRibbons, skipSegments, debug;
};

class instancingparticlesfx : public GpuGenerator<instancingparticlesfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 1000;
    static constexpr const char* kProgramFile = "shaders/instancing/particles_instancing.comp";
    // The container pushes no step of its own: the Geometry pass comes after its emitters' and modifiers' Geometry
    // steps (they are evaluated first) and before every draw, and Generate steps the container itself.
    static constexpr Renderer::Pass kPass = Renderer::Geometry;
    using GpuGenerator::GpuGenerator;

    // The container linked to "particles"; null when none or anything else.
    particlecontainerfx* Source();
    Matrix ItemMatrix() const;
    // The program's parameter block: the rows, clamped where a value would leave the population, and the
    // container's capacity (0 without one).
    GpuBlock Params(int32_t capacity) const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar instances, firstParticle, skipParticle, debug;
};
