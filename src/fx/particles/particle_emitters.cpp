/*
 * Implements four particle emitters with one class, each described by a row of kMembers that names
 * its cvars, pins, shader parameters and kind of source. Process turns the emission rate into a
 * whole particle count and refreshes the record on the "modifier" output, which the container
 * injects into its lifecycle program. Surface and instance emitters upload their parameter block
 * in Process; placed ones wait for RenderPass, which knows the item's matrix. During an
 * accelerator run ArmRestartedStep replaces these values before each sub-step, using a budget of
 * its own.
 */
#include "fx/particles/particle_emitters.h"

#include "engine/api/gpu_buffer.h"
#include "graph/component_links.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "graph/member_table.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "shaders/modifier_templates.h"
#include "shaders/shader_reflection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace
{
using namespace declare;
using E = particleemitterfx;

const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
// The index is the value sent to the shader; RenderPass tests it too, 1 being the cube.
const char* const kPrimitives[] = {"Sphere", "Cube", nullptr};

constexpr const char* kP = kEmitterParams;
// The one form of the emitters' rows: a full size sent as half extents, component by component, so that it may
// fill the first three components of a wider vector.
constexpr uint8_t kHalved = 1;
// The surface emitter asks for its gizmo only while its area is constrained.
constexpr const char* kAreaConstrained = "Area Constrained";

// Rows without fills reach the GPU in other ways: radius, rotation and position through
// transform_rows, the emission rate through shape[3] and pending. With the defaults shape starts
// as 0, 10 and 0.2, and size shares its vector with the perimeter flag in component 3.
constexpr CvarDescriptor kPrimitive[] = {
    Vec3("radius", {1, 1, 1}, Animatable),
    Vec3("rotation", {0, 0, 0}, Animatable),
    Vec3("position", {0, 0, 0}, Animatable),
    Float("emission rate", 500, 0, 10000, Animatable),
    Vec3("size", {1, 1, 1}, Animatable).fills(kP, "half_size_perimeter", kHalved),
    Enum("primitive", kPrimitives, 0).fills(kP, "shape[0]"),
    Float("lifetime", 10, 0, 1000).fills(kP, "shape[1]"),
    Float("lifetime randomness", 0.2f, 0, 1).fills(kP, "shape[2]"),
    Color("color", {1, 1, 1, 1}, NoAlpha).fills(kP, "color"),
    Float("seed", 50, 0, 100).fills(kP, "seed"),
    Bool("perimeter only", false).fills(kP, "half_size_perimeter[3]"),
};
constexpr FactorCompute kTransform[] = {{"transform_rows", FrameValue::EffectiveFrame}};

// Position and Radius go into the block as plain values, because this emitter uploads with an
// identity matrix and has no computed transform.
constexpr CvarDescriptor kGeometry[] = {
    Bool(kAreaConstrained, false).fills(kP, "area_constrained"),
    Vec3("Position", {0, 0, 0}, Animatable).fills(kP, "position"),
    Vec3("Radius", {1, 1, 1}, Animatable).fills(kP, "radius"),
    Enum("Falloff", kFalloffs, 0).fills(kP, "falloff"),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Float("emission rate", 50, 0, 100, Animatable),
    Float("lifetime", 1, 0, 100).fills(kP, "lifetime"),
    Float("lifetime randomness", 0, 0, 1).fills(kP, "lifetime_randomness"),
    Color("color", {1, 1, 1, 1}).fills(kP, "color"),
    Float("seed", 50, 0, 100).fills(kP, "seed"),
    Float("surface distance", 0, 0, 100).fills(kP, "surface_distance"),
    Bool("transfer alpha to modifier factor", false).fills(kP, "transfer_alpha_to_modifier_factor"),
};

// Its "seed" moves on every frame: the block takes the sum.
constexpr CvarDescriptor kInstances[] = {
    Float("emission rate", 500, 0, 10000, Animatable),
    Vec3("size", {1, 1, 1}).fills(kP, "half_size", kHalved),
    Float("lifetime", 10, 0, 10000).fills(kP, "lifetime"),
    Float("lifetime randomness", 0.2f, 0, 1).fills(kP, "lifetime_randomness"),
    Vec3("position randomness", {0, 0, 0}).fills(kP, "position_randomness"),
    Color("color", {1, 1, 1, 1}, Animatable | NoAlpha).fills(kP, "color"),
    Float("seed", 50, 0, 100),
    Bool("random source instance", true).fills(kP, "random_source_instance"),
};

// With no position row this emitter has an identity node transform and asks for no gizmo.
constexpr CvarDescriptor kScreen[] = {
    Float("emission rate", 500, 0, 10000),
    Vec3("size", {1, 1, 1}).fills(kP, "half_size_perimeter", kHalved),
    Float("lifetime", 10, 0, 1000).fills(kP, "shape[1]"),
    Float("lifetime randomness", 0.2f, 0, 1).fills(kP, "shape[2]"),
    Color("color", {1, 1, 1, 1}, NoAlpha).fills(kP, "color"),
    Float("seed", 50, 0, 100).fills(kP, "seed"),
};

constexpr PinDescriptor kPlacedPins[] = {Output<&E::record>("modifier", PinTypeParticleCode)};
constexpr PinDescriptor kSurfacePins[] = {
    Input("mf", {PinTypeModifierFactor}, true),
    // Links come from "entity" outputs: no output produces the object-or-light type.
    Input("fx_ent", {PinTypeObjectOrLight, PinTypeEntity}, false),
    Output<&E::record>("modifier", PinTypeParticleCode),
};
constexpr PinDescriptor kInstancePins[] = {
    Input("inst", {PinTypeInstances}, false),
    Output<&E::record>("modifier", PinTypeParticleCode),
};

using T = ComponentType;
using S = EmitterSource;

// The strings are looked up by name, cvars in the row's own table and emission in the parameter
// block, so spelling and case must match: the surface row says "Position" and "Radius" where the
// primitive says "position" and "radius". A null position means no transform variables and no
// gizmo.
const EmitterMember kMembers[] = {
    {.row = {T::ParticleEmitterPrimitive, "ParticleEmitterPrimitive", ComponentKind::Particles,
             "Particle Emitter: Primitive"},
     .className = "particleemitterprimitivefx",
     .source = S::Placed,
     .everyPass = true,
     .cvars = kPrimitive,
     .computed = kTransform,
     .pins = kPlacedPins,
     .rate = "emission rate",
     .emission = "shape[3]",
     .position = "position",
     .rotation = "rotation",
     .scale = "radius",
     .cubeChoice = "primitive"},
    {.row = {T::ParticleEmitterGeometry, "ParticleEmitterGeometry", ComponentKind::Particles,
             "Particle Emitter: Geometry"},
     .className = "particleemittergeometryfx",
     .source = S::Surfaces,
     .everyPass = false,
     .cvars = kGeometry,
     .pins = kSurfacePins,
     .rate = "emission rate",
     .emission = "emission",
     .position = "Position",
     .scale = "Radius"},
    {.row = {T::ParticleEmitterInstances, "ParticleEmitterInstances", ComponentKind::Particles,
             "Particle Emitter: Instances"},
     .className = "particleemitterinstancesfx",
     .source = S::Instances,
     .everyPass = false,
     .cvars = kInstances,
     .pins = kInstancePins,
     .rate = "emission rate",
     .emission = "emission"},
    {.row = {T::ParticleEmitterScreen, "ParticleEmitterScreen", ComponentKind::Particles, "Particle Emitter: Screen"},
     .className = "particleemitterscreenfx",
     .source = S::Placed,
     .everyPass = true,
     .cvars = kScreen,
     .computed = kTransform,
     .pins = kPlacedPins,
     .rate = "emission rate",
     .emission = "shape[3]"},
};

// The container's rebuild replaces {Name} in these keys with the record's number, so a record
// numbered VM2 fills the blocks that end in _VM2.
constexpr const char* kGeometryParamsBlock = "INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}";
constexpr const char* kGeometryTransformBlock = "INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}";

// Shared by every instance emitter for the whole run: the seed moves on every frame.
uint32_t instanceEmissionCounter = 0;

using Table = MemberTable<E, kMembers>;

BufferRange wholeOf(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

// Writes components 0 to 2 only: a size of (1, 2, 4) becomes 0.5, 1 and 2, and a component 3 is
// left to a row of its own.
void convertRow(GpuBlock& block, const EngineComponent&, const CvarDescriptor& row, const Cvar& value)
{
    const vec3 size = value.asVec3();
    const float half[3] = {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
    for (int i = 0; i < 3; ++i)
        block.set(fmt::format("{0}[{1}]", row.gpuMember, i).c_str(), half[i]);
}
} // namespace

std::span<const EmitterMember> particleEmitterMembers() { return kMembers; }

// Turns a rate into whole particles and carries the fraction over. At 500 a second and steps of
// 1/60, totals of 8.333, 8.667 and 9 give 8, 8 and 9, which is 25 in a twentieth of a second.
int32_t EmissionBudget::Take(float dt, float rate, bool canEmit)
{
    // Blocked or paused steps return before carry is touched, so no debt builds up to burst out
    // later. The negated comparisons also turn away NaN.
    if (!canEmit || !(dt > 0.0f) || !(rate > 0.0f))
        return 0;
    const double total = carry + double(dt) * double(rate);
    // A sum of frames that should come out whole may fall a rounding short of it.
    const double whole = std::floor(total + 1e-6);
    // The tolerance can lift whole just above total; the clamp keeps that from becoming a negative
    // carry.
    carry = std::max(total - whole, 0.0);
    // Capped because a double above INT32_MAX does not convert to int32_t; what is cut off is not
    // carried.
    return int32_t(std::min(whole, double(INT32_MAX)));
}

static const ComponentRegistration registration{Table::descriptors()};

particleemitterfx::particleemitterfx(const EmitterMember& member, const std::string& name)
    : EngineComponent(member.row.type, name), member(member),
      templates(modifierTemplateFind(member.row.typeName, "modifier")),
      record(fmt::format("{0}/{1}", member.className, name))
{
    beginDeclaredBranch();
}

particleemitterfx::~particleemitterfx()
{
    if (buffer)
        gpubufferRelease(buffer);
}

bool particleemitterfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    // The surface emitter keeps its transform, and so its "child" and "entity" pins, whether or not its area is
    // constrained: a saved link to them must survive loading.
    if (!member.position)
        return false;
    *position = cvar(member.position);
    *rotation = cvar(member.rotation);
    *scale = cvar(member.scale);
    return true;
}

Matrix particleemitterfx::NodeTransform()
{
    if (!member.position)
    {
        Matrix identity;
        mat4Identity(&identity);
        return identity;
    }
    // A row that names a position must name a scale too, because its cvar is dereferenced here.
    return cvarFrame(*cvar(member.position), cvar(member.rotation), cvar(member.scale)->asVec3());
}

void particleemitterfx::OnDeclared()
{
    // The GPU reads the struct rounded to 16 bytes; the struct's own bytes come first.
    params = templates ? modifierParamsLayout(*templates) : nullptr;
    // Without a layout there is no buffer, and UploadParams and the destructor both allow for
    // that.
    if (params)
        buffer = gpubufferCreate(record.name, modifierFactorBufferSize(uint16_t(params->size)));
    for (OutputPin* pin : allOutputs)
        if (pin->name == "modifier")
            output = pin;
    // The other kinds get their templates in PostConfigure or in Process.
    if (member.source == EmitterSource::Instances)
        copyTemplates();
}

void particleemitterfx::copyTemplates()
{
    // The surface emitter binds its buffer through the record's own bindings, under the name it gets.
    record.paramsBuffer = member.source == EmitterSource::Surfaces ? nullptr : buffer;
    // Without templates the record keeps the texts it had.
    if (!templates)
        return;
    record.codeTemplate = templates->code(0);
    record.paramsTemplate = templates->params;
}

void particleemitterfx::PostConfigure() { copyTemplates(); }

// A change on any input is passed down the "modifier" output, as the record's text or bindings may
// now differ.
void particleemitterfx::OnInputChanged(int32_t)
{
    PreConfigure();
    if (output)
        notifyOutputChanged(output->id);
}

// Settings are filled first and the step's own values written after them. Computed rows get two
// frames: m, handed in by the caller, and the transform made from the node's cvars.
GpuBlock particleemitterfx::packParams(const Matrix& m)
{
    const Matrix own = NodeTransform();
    GpuBlock block(params, kEmitterParams);
    block.fill(*this, &convertRow);
    packFactorComputed(block, member.computed, {&m, &own, nullptr});
    block.set(member.emission, emission);
    block.set("pending", pending);
    if (member.source == EmitterSource::Surfaces)
        block.set("first_surface", firstSurface).set("surface_count", surfaceCount);
    // For this emitter "seed" is a row without fills, so the value in the block comes from here.
    if (member.source == EmitterSource::Instances)
        block.set("seed", instanceSeed);
    return block;
}

void particleemitterfx::UploadParams(const Matrix& m)
{
    if (!buffer)
        return;
    const GpuBlock block = packParams(m);
    // The copy stops at the shorter of the two: a block of 100 bytes in a buffer rounded to 112
    // copies 100 and then uploads 112, the tail being what the shadow held.
    std::memcpy(buffer->shadow.get(), block.data(), std::min<size_t>(block.size(), buffer->size));
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
}

// An empty result means nothing to emit from: no link, a link that gives no entity, or a component
// without surfaces. Only the second is reported here.
std::vector<int32_t> particleemitterfx::sourceSurfaces()
{
    const InputPin* input = FindInput("fx_ent");
    EngineComponent* source = input ? linkedEntity(*input) : nullptr;
    if (!source)
    {
        if (input && !input->connections.empty())
            reportComponentStatus(this, 1, "Input <fx_ent> takes the \"entity\" output of a component");
        return {};
    }
    // Only a component that submits surfaces to the ray-trace partition has ids to emit from.
    return source->GetSurfaceIds();
}

// Builds the surface emitter's record anew each frame, so that a factor unlinked since leaves no
// binding or text behind.
void particleemitterfx::refreshSurfaceRecord()
{
    copyTemplates();
    record.extraBindings.clear();
    record.extraTextures.clear();
    record.extraInlineBlocks.clear();
    if (buffer)
        record.extraBindings["{Name}"] = wholeOf(buffer);
    std::string params, code;
    // Used without a null check: only the surface emitter comes here, and its pins declare "mf".
    const InputPin* factors = FindInput("mf");
    // i counts links, not usable factors: if the second of three is unusable, the names are
    // {Name}_0 and {Name}_2. In a record numbered VM1 the last becomes VM1_2.
    for (size_t i = 0; i < factors->connections.size(); ++i)
    {
        const OutputPin* pin = findOutputPinById(factors->connections[i]);
        const auto* factor = pin && pin->value && pin->value->type == PinTypeModifierFactor
                                 ? dynamic_cast<const ModifierCode*>(pin->value)
                                 : nullptr;
        if (!factor)
            continue;
        // Factors without parameters (Absolute, the position switches) are code alone.
        const std::string name = fmt::format("{{Name}}_{0}", i);
        params += SubstituteNameAlways(factor->paramsTemplate, name);
        code += SubstituteNameAlways(factor->codeTemplate, name);
        if (factor->paramsBuffer)
            record.extraBindings[name] = wholeOf(factor->paramsBuffer);
    }
    record.extraInlineBlocks[kGeometryParamsBlock] = std::move(params);
    record.extraInlineBlocks[kGeometryTransformBlock] = std::move(code);
}

bool particleemitterfx::bindInstanceSet()
{
    const InputPin* input = FindInput("inst");
    const OutputPin* pin = input->connections.empty() ? nullptr : findOutputPinById(input->connections.front());
    const auto* instances = pin && pin->value && pin->value->type == PinTypeInstances
                                ? dynamic_cast<const InstancesResource*>(pin->value)
                                : nullptr;
    if (pin && pin->value && !instances)
        reportComponentStatus(this, 1, "Input <inst> takes the instances of an instancing component");
    InstanceBufferSet* set = instances ? instances->set : nullptr;
    // The default set is used when nothing usable is linked, so that the record still has one to
    // bind; the false result then holds pending at zero.
    record.instances = set ? set : GetDefaultInstanceBufferSet();
    return set != nullptr;
}

void particleemitterfx::Process(RenderList* list, Timestep timestep)
{
    const float rate = cvar(member.rate)->asFloat();
    // The fractional amount of this step, 8.333 at 500 a second and 1/60 s, is sent next to
    // pending, the whole count taken from the budget. It is not lowered when emission is blocked.
    emission = timestep.delta * rate;
    Matrix identity;
    mat4Identity(&identity);
    const Matrix transform = NodeTransform();
    switch (member.source)
    {
    case EmitterSource::Placed:
        ableToEmit = true;
        pending = budget.Take(timestep.delta, rate, ableToEmit);
        copyTemplates();
        break;
    case EmitterSource::Surfaces:
    {
        const std::vector<int32_t> surfaces = sourceSurfaces();
        ableToEmit = !surfaces.empty();
        pending = budget.Take(timestep.delta, rate, ableToEmit);
        if (!surfaces.empty())
        {
            // Only the first id and the count are sent, which describes the list in full only when
            // its ids are consecutive. An empty list leaves the old pair in place, with pending at
            // 0.
            firstSurface = surfaces.front();
            surfaceCount = int32_t(surfaces.size());
        }
        // The block is packed from pending and the surface range, so both must be set by now.
        UploadParams(identity);
        refreshSurfaceRecord();
        break;
    }
    case EmitterSource::Instances:
    {
        // The link decides ableToEmit, so it is resolved before the budget is taken.
        ableToEmit = bindInstanceSet();
        pending = budget.Take(timestep.delta, rate, ableToEmit);
        // The counter moves on for each emitter as well as each frame: with a seed of 50 and the
        // counter at 3 this one uses 53, and the next with the same setting 54.
        instanceSeed = float(instanceEmissionCounter++) + cvar("seed")->asFloat();
        UploadParams(identity);
        copyTemplates();
        break;
    }
    }
    // Only tasks that request a gizmo or write the record in a pass are pushed.
    const bool gizmo =
        member.source == EmitterSource::Surfaces ? cvar(kAreaConstrained)->isOn() : member.position != nullptr;
    // The instance emitter has neither a position nor an upload in every pass, so it queues no
    // item.
    if (!member.everyPass && !gizmo)
        return;
    auto task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    { RenderPass(camera, itemMatrix, pass); };
    list->items.push_back(makeRenderItem(task, this, member.position ? transform : identity));
}

// Prepares one sub-step of a restarted run, replacing the values Process set for the frame. Step 0
// empties restartedBudget, so with unchanged settings each run emits the same counts at the same
// steps, while the carry in budget is left for normal frames.
void particleemitterfx::ArmRestartedStep(float dt, uint32_t step)
{
    if (step == 0)
        restartedBudget = {};
    const float rate = cvar(member.rate)->asFloat();
    emission = dt * rate;
    // ableToEmit is what Process last found; the links are not looked up again for a sub-step.
    pending = restartedBudget.Take(dt, rate, ableToEmit);
    // Seeded by the step number and not by the shared counter, so that each restarted run repeats
    // the same seeds for the same settings.
    if (member.source == EmitterSource::Instances)
        instanceSeed = float(step) + cvar("seed")->asFloat();
    Matrix identity;
    mat4Identity(&identity);
    if (!member.everyPass)
    {
        UploadParams(identity);
        return;
    }
    // Placed where the scene put the emitter's item this frame, as its pass uploads do.
    const Matrix* world = sceneHierarchyWorld(this);
    UploadParams(world ? *world : NodeTransform());
}

void particleemitterfx::RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass)
{
    Matrix identity;
    mat4Identity(&identity);
    const Matrix& m = itemMatrix ? *itemMatrix : identity;
    // One gizmo request a frame: the Geometry pass runs once.
    if (pass == Renderer::Geometry && member.position)
    {
        // Rows without a cubeChoice skip the lookup and get the empty box.
        const bool cube = member.cubeChoice && cvar(member.cubeChoice)->asFloat() >= 1.0f;
        const float cubeBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        const float noBox[6] = {};
        const bool surfaces = member.source == EmitterSource::Surfaces;
        renderPushTransformGizmo(this, -1, surfaces ? camera : nullptr, NodeTransform(), m, cube ? cubeBox : noBox,
                                 cube ? 0 : 1);
    }
    // A placed emitter uploads again in each pass that runs its item, so the block holds the
    // matrix of the latest one.
    if (member.everyPass)
        UploadParams(m);
}
