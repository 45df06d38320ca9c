#pragma once
// Instancing generators fed by particles: instances along the ribbons of a ribbon renderer's snapshot ring, and
// instances on the live particles of a container. Each is a GPU generator with its record, its source check
// and its program.
#include "fx/instancing/gpu_generator.h"
#include "fx/particles/ribbon_snapshot_ring.h"

#include <vector>

class particlecontainerfx;
class particlerendererribbonfx;

// "InstancingGeneratorParamsBuffer" of ribbon instancing. The ring's words are 0 without a valid renderer.
struct RibbonInstancingRecord
{
    int32_t firstRibbon;  // at least 0
    int32_t skipRibbons;  // at least 1
    int32_t skipSegments; // at least 1
    int32_t ribbons;      // particles the ring tracks
    int32_t newestSlot;
    int32_t ringLength;
};
static_assert(sizeof(RibbonInstancingRecord) == 24);
RibbonInstancingRecord ribbonInstancingRecord(float firstRibbon, float skipRibbons, float skipSegments,
                                              const RibbonSnapshotRing* ring);
// One thread per ribbon when every ribbon yields ring length / "Skip Segments" instances.
uint64_t ribbonInstancingThreads(uint32_t count, const RibbonInstancingRecord& record);

// "InstancingGeneratorParamsBuffer" of particles instancing.
struct ParticlesInstancingRecord
{
    int32_t seed;
    int32_t firstParticle; // at least 0
    int32_t skipParticle;  // at least 1
    int32_t capacity;      // 0 without a valid container
    float fadeInOutLifetime;
};
static_assert(sizeof(ParticlesInstancingRecord) == 20);
ParticlesInstancingRecord particlesInstancingRecord(float seed, float firstParticle, float skipParticle,
                                                    float fadeInOutLifetime, int32_t capacity);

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
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar instances, firstParticle, skipParticle, fadeInOutLifetime, seed, debug;
};

void fxParticleInstancingRegisterComponents();
