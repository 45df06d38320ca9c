#pragma once
// What every instancing generator that fills its set on the GPU shares: the instance set published on "inst",
// the modifier program built from the "spawn_mf" and "im" chains and injected into the generator's own compute
// program, the bounded instance count, the dispatch, the readout and the status reports. A generator type adds
// only its cvars, its record, its source check and its program.
#include "fx/instancing/gpu_generator_records.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/modifier_code.h"

#include <memory>

struct ShaderProgram;

// Pins of the generators whose source is not a pin: the two modifier chains, then the instances.
inline constexpr PinDescriptor kGeneratorPins[] = {
    declare::Input("spawn_mf", {PinTypeModifierFactor}, true),
    declare::Input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true),
    declare::Output("inst", PinTypeInstances),
};

class GpuGeneratorCore
{
  public:
    // The factory's part: the set of `initialCount` instances published on "inst", and the compute program.
    void create(EngineComponent& owner, uint32_t initialCount, const char* programFile);
    // The same with a program that the generator type shares over all its nodes.
    void create(EngineComponent& owner, uint32_t initialCount, ShaderProgram* sharedProgram);
    void preConfigure();
    void postConfigure();
    // A change on "spawn_mf" or "im" asks for a rebuild and tells the consumers of "inst"; others do nothing.
    void inputChanged(EngineComponent& owner, int32_t inputPinId);
    void rebuildWhenAsked(EngineComponent& owner);
    // Sizes the set for the count, warning once while the asked count stays out of bounds, and zeroes the live
    // count: the program counts what it emits.
    void resize(EngineComponent& owner, GeneratorCount count);
    // Runs the program over `threads` invocations with the generator's bindings, then reports its failures.
    void dispatch(EngineComponent& owner, uint64_t threads, const BufferBindings& bindings,
                  const TextureBindings& textures);
    // "Instances:{n}" with the count the last dispatch emitted.
    void readout(Cvar& debug) const;

    int32_t modifierRebuildCounter = 1;
    ModifierProgram modifierProgram;
    std::unique_ptr<InstanceBufferSet> instanceSet;
    ShaderProgram* program = nullptr;
    std::unique_ptr<InstancesResource> instances;
    OutputPin* output = nullptr;

  private:
    const InputPin* input(const EngineComponent& owner, const char* name) const;
    bool clampReported = false;
};

// A GPU generator type T, declared by its descriptor. T gives kInitialInstances, kProgramFile, kPass (the pass
// its per-pass render item generates in), ItemMatrix() and Generate(camera, item matrix).
template <class T> class GpuGenerator : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;

    void OnDeclared() override { core.create(*this, T::kInitialInstances, T::kProgramFile); }
    void PreConfigure() override { core.preConfigure(); }
    void PostConfigure() override { core.postConfigure(); }
    void OnInputChanged(int32_t inputPinId) override { core.inputChanged(*this, inputPinId); }

    void Process(RenderList* list, Timestep) override
    {
        T* self = static_cast<T*>(this);
        auto task = [self](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
        {
            if (pass == T::kPass)
                self->Generate(camera, *itemMatrix);
        };
        list->items.push_back(makeRenderItem(task, this, self->ItemMatrix()));
    }

    GpuGeneratorCore core;
};
