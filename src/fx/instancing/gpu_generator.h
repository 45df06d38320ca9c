#pragma once
// What every instancing generator that fills its set on the GPU shares: the instance set published on "inst",
// the modifier program built from the "spawn_mf" and "im" chains and injected into the generator's own compute
// program, the bounded instance count, the dispatch, the readout and the status reports. A generator type adds
// only its cvars, its record, its source check and its program.
#include "engine/api/gpu_prefix_scan.h"
#include "fx/instancing/gpu_generator_records.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/modifier_code.h"

#include <memory>
#include <span>
#include <vector>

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
    GpuGeneratorCore() = default;
    GpuGeneratorCore(const GpuGeneratorCore&) = delete;
    GpuGeneratorCore& operator=(const GpuGeneratorCore&) = delete;
    // Destroys the programs made from the file; a shared program stays with its type.
    ~GpuGeneratorCore();

    // The factory's part: the set of `initialCount` instances published on "inst", and the compute program; with
    // entry defines, one program of the file per define, each renaming its own entry function to main. A program
    // that appends its instances comes in a counting and a writing build (see generator_commons.glsl); one that
    // writes fixed slots in one plain build.
    void create(EngineComponent& owner, uint32_t initialCount, const char* programFile,
                std::span<const char* const> entryDefines, bool appends);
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
    // Runs the program over `threads` invocations with the generator's bindings, then reports its failures. An
    // appending program first runs counting; with `settle` it counts twice, so that what its invocations decide
    // together through shared storage is settled before the counts that place instances.
    void dispatch(EngineComponent& owner, uint64_t threads, const BufferBindings& bindings,
                  const TextureBindings& textures, bool settle = false);
    // The same for the program of entry `entry`, with work-group counts that the GPU wrote into `arguments`;
    // `window` bounds the invocations that may emit.
    void dispatchIndirect(EngineComponent& owner, size_t entry, const BufferRange& arguments, uint32_t window,
                          const BufferBindings& bindings, const TextureBindings& textures, bool settle = false);
    // "Instances:{n}" with the count the last dispatch emitted.
    void readout(Cvar& debug) const;

    int32_t modifierRebuildCounter = 1;
    ModifierProgram modifierProgram;
    std::unique_ptr<InstanceBufferSet> instanceSet;
    ShaderProgram* program = nullptr;             // the first of programs
    std::vector<ShaderProgram*> programs;         // per entry; all hold the same modifier blocks
    std::vector<ShaderProgram*> countingPrograms; // per entry, for a program that appends; else empty
    std::unique_ptr<InstancesResource> instances;
    OutputPin* output = nullptr;

  private:
    const InputPin* input(const EngineComponent& owner, const char* name) const;
    template <class Launch>
    void run(EngineComponent& owner, size_t entry, uint64_t threads, bool settle, const BufferBindings& bindings,
             const Launch& launch);
    bool clampReported = false;
    bool windowReported = false;
    bool ownsPrograms = false;
    GpuPrefixScan emissionScan;
    GpuBufferHandle* emissions = nullptr; // a word per invocation, then the scan's total
};

// A GPU generator type T, declared by its descriptor. T gives kInitialInstances, kProgramFile, kPass (the pass
// its per-pass render item generates in), ItemMatrix() and Generate(camera, item matrix). With kPass Function it
// pushes a function item instead, placed after T's Dependencies(), and generates with an identity matrix; T may
// give kEntryDefines, the defines of its programs, and kFixedSlots when its program writes every slot itself
// instead of appending.
template <class T> class GpuGenerator : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;

    void OnDeclared() override
    {
        constexpr bool appends = !requires { T::kFixedSlots; };
        if constexpr (requires { T::kEntryDefines; })
            core.create(*this, T::kInitialInstances, T::kProgramFile, T::kEntryDefines, appends);
        else
            core.create(*this, T::kInitialInstances, T::kProgramFile, {}, appends);
    }
    void PreConfigure() override { core.preConfigure(); }
    void PostConfigure() override { core.postConfigure(); }
    void OnInputChanged(int32_t inputPinId) override { core.inputChanged(*this, inputPinId); }

    void Process(RenderList* list, Timestep) override
    {
        T* self = static_cast<T*>(this);
        if constexpr (T::kPass == Renderer::Function)
        {
            FunctionItem item = makeFunctionItem(
                [self](Camera* camera, Timestep)
                {
                    Matrix identity;
                    mat4Identity(&identity);
                    self->Generate(camera, identity);
                },
                this);
            item.dependencies = self->Dependencies();
            list->functions.push_back(std::move(item));
        }
        else
        {
            auto task = [self](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
            {
                if (pass == T::kPass)
                    self->Generate(camera, *itemMatrix);
            };
            list->items.push_back(makeRenderItem(task, this, self->ItemMatrix()));
        }
    }

    GpuGeneratorCore core;
};
