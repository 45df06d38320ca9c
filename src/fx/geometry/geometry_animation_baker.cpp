/*
 * Turns a list of source objects into objects that hold several copies, called cards, of the
 * source mesh, posed at different times of its animation. A rebuild clones the vertices on the CPU
 * and uploads them; during rendering, a queued callback skins the cards in the geometry pass.
 * Outputs keep the order of the source list, with empty places for meshes that were not baked,
 * because skinning pairs the two by index.
 */
#include "fx/geometry/geometry_animation_baker.h"

#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_capacities.h"
#include "renderer/object_skinning.h"
#include "scene/object.h"

#include <cmath>
#include <fmt/format.h>

namespace
{
using namespace declare;
using B = geometryanimationbakerfx;

constexpr CvarDescriptor kCvars[] = {
    Bool(&B::exportFlag, "Export", false),
    ResourceName(&B::objectName, "Object", "", PinTypeObjects),
    Int(&B::replicas, "Replicas", 16),
    Float(&B::time, "Time", 0, 0, 100, Animatable),
    Float(&B::timeRepeat, "Time Repeat", 10, 1, 100, Animatable),
    Float(&B::timeDelta, "Time Delta", 0, 0, 10, Animatable),
};

// The first attribute whose cards would not fit a storage buffer bound whole, or null.
const VertexAttributeDesc* oversizedAttribute(const GeometryInformation* source, uint64_t& bytes)
{
    for (const VertexAttributeDesc& desc : source->attributes)
    {
        // Worked in 64 bits, since the product can pass 32. Twelve-byte elements of 1000 vertices
        // take 12000 bytes a card. When an attribute is too big, `bytes` keeps its size for the
        // caller's warning.
        bytes = uint64_t(vertexAttributeElementSize(desc)) * source->vertexCount * B::kCards;
        if (bytes > gpuCapacities.storageRangeBytes)
            return &desc;
    }
    return nullptr;
}
} // namespace

const ComponentDescriptor geometryanimationbakerfx::descriptor =
    describeComponent<geometryanimationbakerfx>({ComponentType::GeometryAnimationBaker, "GeometryAnimationBaker",
                                                 ComponentKind::Geometry, "Geometry: Animation Baker"},
                                                kCvars, kGeometryNodePins);
static const ComponentRegistration registration{&geometryanimationbakerfx::descriptor};
// No programs and no statistics: the cards are copied on the CPU and skinned by the GPU skinning.
const GeometryNodeRow geometryanimationbakerfx::row = {.className = "geometryanimationbakerfx",
                                                       .shaderFile = "",
                                                       .paramsName = "",
                                                       .programs = {},
                                                       .steps = {},
                                                       .statistics = false};

std::array<float, B::kCards> bakerCardTimes(float time, float delta, float repeat)
{
    std::array<float, B::kCards> times;
    for (int32_t j = 0; j < B::kCards; ++j)
    {
        const float t = time + float(j) * delta;
        // Wraps into the range from 0 up to repeat. With time 9, delta 0.5 and repeat 10, card 2
        // lands on 10 and becomes 0; a time of -1 becomes 9, because floor rounds down. A repeat
        // of 0 would divide by zero, so the time is then left unwrapped.
        times[size_t(j)] = repeat != 0.0f ? t - std::floor(t / repeat) * repeat : t;
    }
    return times;
}

geometryanimationbakerfx::~geometryanimationbakerfx() { frame.destroy(); }

// The frame gets pointers to this component's own cvars, so they are valid just as long as the
// component.
void geometryanimationbakerfx::OnDeclared()
{
    frame.exportCvar = &exportFlag;
    frame.objectCvar = &objectName;
    frame.create(*this, row);
}

void geometryanimationbakerfx::BuildOutputObject(const std::vector<Object*>& sources)
{
    std::vector<GeometryInformation*> built;
    for (const Object* source : sources)
    {
        // A mesh placed in the GPU pool every frame has no vertices the CPU could copy.
        const GeometryInformation* g =
            source && source->geometry && !source->geometry->storageOnGpu ? source->geometry : nullptr;
        uint64_t bytes = 0;
        const VertexAttributeDesc* oversized = g ? oversizedAttribute(g, bytes) : nullptr;
        if (oversized)
            LOG_WARN("BuildOutputObject", __LINE__,
                     "<%s>: %u vertices need %llu bytes of \"%s\" for %d cards, more than a storage buffer binds "
                     "(%llu): not baked",
                     name.c_str(), g->vertexCount, (unsigned long long)bytes, oversized->name.c_str(), kCards,
                     (unsigned long long)gpuCapacities.storageRangeBytes);
        GeometryInformation* cards = g && !oversized ? geometryCloneWithCards(g, kCards) : nullptr;
        // Skinning reads the cards and their record from the GPU.
        geometryUpload(cards);
        // A null entry is pushed as well: dropping it would shift later outputs against their
        // sources and pair them with the wrong skeleton.
        built.push_back(cards);
    }
    frame.adoptOutputs(built);
}

void geometryanimationbakerfx::rebuild()
{
    // Without a source list an empty one is built, so the outputs of an earlier list are replaced
    // too. The output pin is then pointed at the frame's current resource.
    const ObjectListResource* list = frame.sourceList(*this);
    BuildOutputObject(list ? list->objects : std::vector<Object*>{});
    frame.output->value = frame.resource.get();
}

void geometryanimationbakerfx::EvaluateSkeletons(Renderer::Pass pass)
{
    // Runs ahead of the early return, so it also happens in other passes and without sources.
    frame.releaseRetired(false);
    const ObjectListResource* list = frame.sourceList(*this);
    const std::vector<Object*>& outputs = frame.objects;
    // A source list that changed since the last rebuild waits for the next one.
    if (pass != Renderer::Geometry || !list || outputs.empty() || outputs.size() != list->objects.size())
        return;
    const auto times = bakerCardTimes(time.asFloat(), timeDelta.asFloat(), timeRepeat.asFloat());
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        Object* output = outputs[i];
        const Object* source = list->objects[i];
        // An output without geometry stands for a source that was not baked.
        if (!output->geometry || !source)
            continue;
        // Skinning poses the object it writes: the output borrows the source's skeleton for its cards.
        output->gltfScene = source->gltfScene;
        GpuMarkerBegin(fmt::format("{0}:{1}:EvaluateSkeletons", row.className, name).c_str());
        for (int32_t j = 0; j < kCards; ++j)
            applySkinning(output, j, times[size_t(j)]);
        GpuMarkerEnd();
        // The skeleton was only borrowed; clearing the pointer keeps the output from still holding
        // it after the source is gone.
        output->gltfScene = nullptr;
    }
}

// Only queues the work: the callback captures this component, which must therefore outlive the
// render list's use of it.
void geometryanimationbakerfx::Process(RenderList* list, Timestep)
{
    Matrix identity;
    mat4Identity(&identity);
    list->items.push_back(makeRenderItem(
        [this](Camera*, const Matrix*, Renderer::Pass pass, Timestep) { EvaluateSkeletons(pass); }, this, identity));
}

void geometryanimationbakerfx::Invalidate(int32_t) { rebuild(); }

void geometryanimationbakerfx::Refresh(int32_t) { rebuild(); }

void geometryanimationbakerfx::PostConfigure() { rebuild(); }

void geometryanimationbakerfx::OnInputChanged(int32_t) { rebuild(); }

void geometryanimationbakerfx::VariableResourceModified(Cvar* cvar)
{
    // Only the object choice calls for new vertices here. The time settings are read when skinning
    // runs, so animating them needs no rebuild.
    if (cvar == &objectName)
        rebuild();
}

void geometryanimationbakerfx::OnRenamed() { frame.rename(name); }

bool geometryanimationbakerfx::IsOnDemand() { return !exportFlag.isOn(); }
