/*
 * Queues one function item a frame whose callback steps a linked particle container many times
 * over and feeds a linked ribbon renderer. Process only schedules; the work happens later in Step,
 * which looks up both links anew and then alternates arming the emitters, stepping the container
 * and taking snapshots. Step borrows the container's state on the way: it overwrites its timestep
 * and clears its updatedThisFrame flag before each sub-step.
 */
#include "fx/particles/particle_accelerator.h"

#include "core/log.h"
#include "engine/api/gpu_timestamps.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "fx/particles/particle_ribbon_renderer.h"
#include "graph/component_links.h"
#include "graph/component_status.h"
#include "renderer/layer_scene.h"

#include <fmt/format.h>
#include <optional>

namespace
{
using namespace declare;
using A = particleacceleratorfx;

constexpr CvarDescriptor kCvars[] = {
    Float(&A::timeStep, "Time Step", 0.1f, 0, 1),
    Int(&A::stepsPerSnapshot, "Steps Per Snapshot", 1),
    Int(&A::additionalIterations, "Additional Iterations", 0),
};

constexpr PinDescriptor kPins[] = {
    Input("particles", {PinTypeParticles}, false),
    Input("ribbon renderer", {PinTypeEntity}, false),
};
} // namespace

const ComponentDescriptor particleacceleratorfx::descriptor = describeComponent<particleacceleratorfx>(
    {ComponentType::ParticleAccelerator, "ParticleAccelerator", ComponentKind::Particles, "Particle Accelerator"},
    kCvars, kPins);
static const ComponentRegistration registration{&particleacceleratorfx::descriptor};

bool particleacceleratorfx::GetTransformVariables(Cvar**, Cvar**, Cvar**) { return false; }

void particleacceleratorfx::Process(RenderList* list, Timestep)
{
    FunctionItem item = makeFunctionItem([this](Camera* camera, Timestep t) { Step(camera, t); }, this);
    // The ring is rebuilt before the scene draws its ribbons from it: this frame's picture shows this frame's
    // paths. After the partition is built, so that emitters and attractors on surfaces see this frame's.
    for (EngineComponent* player : componentsOfType(ComponentType::Sceneplayer))
        item.dependencies.push_back({player, Renderer::GeometryPartition});
    list->functions.push_back(std::move(item));
}

particlecontainerfx* particleacceleratorfx::Container()
{
    // One container is stepped, the first link that resolves; linkedParticleContainers has already
    // reported links of the wrong kind.
    const std::vector<particlecontainerfx*> containers = linkedParticleContainers(this, *FindInput("particles"));
    return containers.empty() ? nullptr : containers.front();
}

particlerendererribbonfx* particleacceleratorfx::Renderer()
{
    const InputPin& input = *FindInput("ribbon renderer");
    EngineComponent* linked = linkedEntity(input);
    // The type id is compared first because static_cast checks nothing at run time.
    if (linked && linked->typeId == int32_t(ComponentType::ParticleRendererRibbon))
        return static_cast<particlerendererribbonfx*>(linked);
    // An unconnected pin stays silent; a connected one that gave no ribbon renderer is reported.
    if (!input.connections.empty())
        reportComponentStatus(this, 1, "Input <ribbon renderer> takes the \"entity\" output of a ribbon renderer");
    return nullptr;
}

void particleacceleratorfx::Step(Camera*, Timestep ts)
{
    if (ts.delta == 0.0f)
        return;
    particlecontainerfx* container = Container();
    particlerendererribbonfx* renderer = Renderer();
    if (!container || !renderer)
        return;
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(fmt::format("ParticleAccelerator:{0}", name), true);
    const AcceleratorPlan plan =
        acceleratorPlan(renderer->segments.asFloat(), stepsPerSnapshot.asFloat(), additionalIterations.asFloat());
    // capReported limits the warning to the first capped frame. It follows the plan, so a frame
    // below the cap arms the warning again.
    if (plan.snapshotsCapped && !capReported)
        LOG_WARN("particleacceleratorfx::Step", __LINE__, "%s: more than %u snapshots a frame asked; %u are taken",
                 name.c_str(), kAcceleratorMaxSnapshots, kAcceleratorMaxSnapshots);
    capReported = plan.snapshotsCapped;
    const float h = timeStep.asFloat();
    // The emitters of the restarted run spend the budgets of its own steps, not this frame's.
    const std::vector<int32_t>& chain = container->FindInput("modifier")->connections;
    for (uint32_t i = 0; i < plan.snapshots; ++i)
    {
        // Starts at the frame's time, so that the snapshot has a time even if the plan holds no
        // steps per snapshot.
        float time = ts.time;
        for (uint32_t j = 0; j < plan.stepsPerSnapshot; ++j)
        {
            time = acceleratorStepTime(ts.time, i, j, plan.stepsPerSnapshot, h);
            // Arming comes before the container's step because it rewrites the parameters that
            // step reads. The index runs on across snapshots: with 4 steps each, i = 2 and j = 3
            // give step 11, and only the very first is 0, which restarts the budget.
            for (int32_t pinId : chain)
                if (auto* emitter = dynamic_cast<particleemitterfx*>(findComponentByPinId(pinId)))
                    emitter->ArmRestartedStep(h, i * plan.stepsPerSnapshot + j);
            container->timestep = Timestep{time, h, ts.rewound};
            // The flag is 1 after the previous sub-step, or from Process when External Update is
            // on; left so, UpdateForRendering would return without stepping.
            container->updatedThisFrame = 0;
            // resetNow is true for the first sub-step alone; asked again later, it would cut the
            // paths short.
            container->UpdateForRendering(i == 0 && j == 0);
        }
        renderer->Snapshot(Timestep{time, h, ts.rewound}, true);
    }
}
