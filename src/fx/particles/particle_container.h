#pragma once
// The particle container: one GPU particle population and the lifecycle program that steps it, with the
// emitters, particle modifiers and factors linked to "modifier" injected into that program.
#include "engine/api/gpu_prefix_scan.h"
#include "engine/api/resource_binding.h"
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
#include "graph/render_item.h"
#include "renderer/particle_buffers.h"
#include "shaders/shader_program.h"

#include <string>
#include <utility>
#include <vector>

struct GpuBufferHandle;
class particlecontainerfx;

// The container's output value: consumers reach the buffers only through `container`.
struct ParticlesResource : Resource
{
    ParticlesResource(const std::string& componentName, particlecontainerfx* container);
    particlecontainerfx* container;
};

// The lifecycle program's step block; the container's rows fill its settings.
inline constexpr const char* kLifecycleBlock = "ParticleLifecycleParamsBuffer";

class particlecontainerfx : public DeclaredComponent<particlecontainerfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr int32_t kDefaultParticles = 30000;
    explicit particlecontainerfx(const std::string& name);
    ~particlecontainerfx() override;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void PreConfigure() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;
    void OnInputChanged(int32_t inputPinId) override;
    bool IsOnDemand() override { return true; }

    // Recreates the buffers for n particles (clamped to what the device can bind), zeroed.
    void AllocateBuffers(int32_t n);
    // The frame's step: the first call of a frame rebuilds the program when due and dispatches once; later calls
    // return at once. resetNow asks the program to clear the population in this step.
    void UpdateForRendering(bool resetNow);
    void RebuildLifecycleProgram();
    // The block this step passes to the lifecycle program, in its layout.
    GpuBlock LifecycleParams(bool resetNow) const;

    int32_t rebuildCountdown = 1;
    uint8_t updatedThisFrame = 0;
    Timestep timestep;
    OwnedProgram lifecycleProgram;
    ParticleBuffers buffers;
    Cvar maxParticles, positionHistory, externalUpdate, resetOnRewind;
    std::vector<GpuBufferHandle*> modifierBuffers; // index: the record's VM number
    // The links counted at the last rebuild: output pin id and VM number. Steps bind by these, so that a link
    // that went away since does not shift the numbers the program was built with.
    std::vector<std::pair<int32_t, int32_t>> chainLinks;
    ParticlesResource output;
    // The rank of every slot free for the emitters of the coming step, in slot order, and their number.
    GpuBufferHandle* freeRanks = nullptr;
    GpuBufferHandle* freeCount = nullptr;

  private:
    void bindChainRecords(BufferBindings& bindings) const;
    // Ranks the slots free for this step's emitters, so that the program hands them out by rank instead of in
    // the order the device happens to run the slots.
    void rankFreeSlots(const BufferRange& lifecycleParams);

    GpuPrefixScan rankScan;
};

// The containers whose "particles" output is linked to the consumer's input, in connection order; a link that
// carries anything else is refused with a status message.
std::vector<particlecontainerfx*> linkedParticleContainers(EngineComponent* consumer, const InputPin& input);

// Invocations per lifecycle work group, read from the program's compute stage the first time any container
// steps, and kept for the run.
uint32_t particleLifecycleGroupSize(const ShaderProgram& program);
