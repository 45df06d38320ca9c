#pragma once
// What every instancing generator that places on the CPU shares: the instance set published on "inst", the
// modifier program built from the "im" chain and run over the placed instances, the per-frame task and the
// status reports. A placer type adds only its cvars, its placement and, for the manual placer, its slots.
#include "fx/instancing/instance_placement.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/modifier_code.h"
#include "shaders/shader_program.h"

#include <memory>

// Every CPU placer's pins: the modifier chain, then the instances.
inline constexpr PinDescriptor kPlacerPins[] = {
    declare::Input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true),
    declare::Output("inst", PinTypeInstances),
};

// A new set of `initialCount` instances and its record, published on the owner's "inst" output, which it returns.
OutputPin* publishInstanceSet(EngineComponent& owner, uint32_t initialCount, std::unique_ptr<InstanceBufferSet>& set,
                              std::unique_ptr<InstancesResource>& record);
// Puts the modifier program's three blocks into a generator's compute program and rebuilds it; nothing without
// a program.
void injectModifierBlocks(ShaderProgram* program, const ModifierProgram& modifiers);
// Reports, with severity 2, a modifier program that failed to build or to run.
void reportModifierFailures(EngineComponent& owner, const ModifierProgram& modifiers);

// Gizmos of placers have no box of their own.
inline constexpr float kNoGizmoBounds[6] = {};

class PlacerCore
{
  public:
    // The factory's part: the set of `initialCount` instances published on "inst", and the modifier program.
    void create(EngineComponent& owner, uint32_t initialCount);
    void preConfigure();
    void postConfigure();
    // Only a change on "im" asks for a rebuild and tells the consumers of "inst".
    void inputChanged(EngineComponent& owner, int32_t inputPinId);
    // Sizes the set for the placement, copies it into the CPU shadows from index 0 and makes the live count and
    // the parameter record what was written; the buffers just written stay in place.
    void store(EngineComponent& owner, const Placement& placement);
    // Uploads the shadows, rebuilds the modifier program when asked, runs it over the live instances and
    // reports its failures.
    void runModifiers(EngineComponent& owner);

    int32_t modifierRebuildCounter = 1;
    ModifierProgram modifierProgram;
    std::unique_ptr<InstanceBufferSet> instanceSet;
    OwnedProgram program;
    std::unique_ptr<InstancesResource> instances;
    OutputPin* output = nullptr;
    int32_t rebuilds = 0; // modifier programs built so far

  private:
    void rebuildModifierProgram(EngineComponent& owner);
    bool clampReported = false;
};

// A CPU placer type T, declared by its descriptor with kPlacerPins. T gives kInitialInstances and
// Generate(camera, item matrix). With kGeometryPassTask it pushes a per-pass render item of matrix
// T::ItemMatrix() that generates in the Geometry pass; otherwise a function item.
template <class T> class CpuPlacer : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;

    void OnDeclared() override { core.create(*this, T::kInitialInstances); }
    void PreConfigure() override { core.preConfigure(); }
    void PostConfigure() override { core.postConfigure(); }
    void OnInputChanged(int32_t inputPinId) override { core.inputChanged(*this, inputPinId); }

    void Process(RenderList* list, Timestep) override
    {
        T* self = static_cast<T*>(this);
        if constexpr (T::kGeometryPassTask)
        {
            auto task = [self](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
            {
                if (pass == Renderer::Geometry)
                    self->Generate(camera, *itemMatrix);
            };
            list->items.push_back(makeRenderItem(task, this, self->ItemMatrix()));
        }
        else
        {
            FunctionItem item;
            item.task = [self](Camera* camera, Timestep)
            {
                Matrix identity;
                mat4Identity(&identity);
                self->Generate(camera, identity);
            };
            item.owner = this;
            list->functions.push_back(std::move(item));
        }
    }

    PlacerCore core;
    Placement placement; // kept between frames, so that placing allocates nothing once it has grown
};
