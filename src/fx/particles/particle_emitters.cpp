#include "fx/particles/particle_emitters.h"

#include "engine/api/gpu_buffer.h"
#include "graph/component_links.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "graph/member_table.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "shaders/modifier_templates.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace
{
using namespace declare;
using E = particleemitterfx;
using P = FactorPack;
using enum FactorField;

const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
const char* const kPrimitives[] = {"Sphere", "Cube", nullptr};

constexpr CvarDescriptor kPrimitive[] = {
    Vec3(&E::s0, "radius", {1, 1, 1}, Animatable),   Vec3(&E::s1, "rotation", {0, 0, 0}, Animatable),
    Vec3(&E::s2, "position", {0, 0, 0}, Animatable), Float(&E::s3, "emission rate", 500, 0, 10000, Animatable),
    Vec3(&E::s4, "size", {1, 1, 1}, Animatable),     Enum(&E::s5, "primitive", kPrimitives, 0),
    Float(&E::s6, "lifetime", 10, 0, 1000),          Float(&E::s7, "lifetime randomness", 0.2f, 0, 1),
    Color(&E::s8, "color", {1, 1, 1, 1}, NoAlpha),   Float(&E::s9, "seed", 50, 0, 100),
    Bool(&E::s10, "perimeter only", false),
};
constexpr P kPrimitiveFields[] = {{0, EffectiveFrame}, {64, AsVec4, 8},   {80, AsHalfVec3, 4}, {92, AsBool, 10},
                                  {96, AsInt, 5},      {100, AsFloat, 6}, {104, AsFloat, 7},   {112, AsFloat, 9}};

constexpr CvarDescriptor kGeometry[] = {
    Bool(&E::s0, "Area Constrained", false),       Vec3(&E::s1, "Position", {0, 0, 0}, Animatable),
    Vec3(&E::s2, "Radius", {1, 1, 1}, Animatable), Enum(&E::s3, "Falloff", kFalloffs, 0),
    Bool(&E::s4, "Inverse Falloff", false),        Float(&E::s5, "emission rate", 50, 0, 100, Animatable),
    Float(&E::s6, "lifetime", 1, 0, 100),          Float(&E::s7, "lifetime randomness", 0, 0, 1),
    Color(&E::s8, "color", {1, 1, 1, 1}),          Float(&E::s9, "seed", 50, 0, 100),
    Float(&E::s10, "surface distance", 0, 0, 100), Bool(&E::s11, "transfer alpha to modifier factor", false),
};
constexpr P kGeometryFields[] = {{0, AsBool, 0},   {16, AsVec3, 1},   {28, AsInt, 3},   {32, AsVec3, 2},
                                 {44, AsBool, 4},  {48, AsVec4, 8},   {64, AsFloat, 6}, {68, AsFloat, 7},
                                 {76, AsFloat, 9}, {80, AsFloat, 10}, {96, AsBool, 11}};

constexpr CvarDescriptor kInstances[] = {
    Float(&E::s0, "emission rate", 500, 0, 10000, Animatable),
    Vec3(&E::s1, "size", {1, 1, 1}),
    Float(&E::s2, "lifetime", 10, 0, 10000),
    Float(&E::s3, "lifetime randomness", 0.2f, 0, 1),
    Vec3(&E::s4, "position randomness", {0, 0, 0}),
    Color(&E::s5, "color", {1, 1, 1, 1}, Animatable | NoAlpha),
    Float(&E::s6, "seed", 50, 0, 100),
    Bool(&E::s7, "random source instance", true),
};
constexpr P kInstancesFields[] = {{0, AsVec4, 5},  {16, AsHalfVec3, 1}, {28, AsFloat, 2},
                                  {32, AsVec3, 4}, {44, AsFloat, 3},    {60, AsBool, 7}};
constexpr uint16_t kInstancesSeedOffset = 52;

constexpr CvarDescriptor kScreen[] = {
    Float(&E::s0, "emission rate", 500, 0, 10000), Vec3(&E::s1, "size", {1, 1, 1}),
    Float(&E::s2, "lifetime", 10, 0, 1000),        Float(&E::s3, "lifetime randomness", 0.2f, 0, 1),
    Color(&E::s4, "color", {1, 1, 1, 1}, NoAlpha), Float(&E::s5, "seed", 50, 0, 100),
};
constexpr P kScreenFields[] = {{0, EffectiveFrame}, {64, AsVec4, 4},   {80, AsHalfVec3, 1},
                               {100, AsFloat, 2},   {104, AsFloat, 3}, {112, AsFloat, 5}};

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

const EmitterMember kMembers[] = {
    {.type = T::ParticleEmitterPrimitive,
     .className = "particleemitterprimitivefx",
     .bytes = 128,
     .source = S::Placed,
     .everyPass = true,
     .cvars = kPrimitive,
     .fields = kPrimitiveFields,
     .pins = kPlacedPins,
     .rate = 3,
     .emissionOffset = 108,
     .pendingOffset = 116,
     .position = 2,
     .rotation = 1,
     .scale = 0,
     .cubeChoice = 5},
    {.type = T::ParticleEmitterGeometry,
     .className = "particleemittergeometryfx",
     .bytes = 100,
     .source = S::Surfaces,
     .everyPass = false,
     .cvars = kGeometry,
     .fields = kGeometryFields,
     .pins = kSurfacePins,
     .rate = 5,
     .emissionOffset = 72,
     .pendingOffset = 84,
     .position = 1,
     .scale = 2},
    {.type = T::ParticleEmitterInstances,
     .className = "particleemitterinstancesfx",
     .bytes = 64,
     .source = S::Instances,
     .everyPass = false,
     .cvars = kInstances,
     .fields = kInstancesFields,
     .pins = kInstancePins,
     .rate = 0,
     .emissionOffset = 48,
     .pendingOffset = 56},
    {.type = T::ParticleEmitterScreen,
     .className = "particleemitterscreenfx",
     .bytes = 128,
     .source = S::Placed,
     .everyPass = true,
     .cvars = kScreen,
     .fields = kScreenFields,
     .pins = kPlacedPins,
     .rate = 0,
     .emissionOffset = 108,
     .pendingOffset = 116},
};

constexpr uint16_t kFirstSurfaceOffset = 88;
constexpr uint16_t kSurfaceCountOffset = 92;
constexpr const char* kGeometryParamsBlock = "INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}";
constexpr const char* kGeometryTransformBlock = "INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}";

// Shared by every instance emitter for the whole run: the seed moves on every frame.
uint32_t instanceEmissionCounter = 0;

using Table = MemberTable<E, kMembers>;

BufferRange wholeOf(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

template <class V> void put(GpuBufferHandle* buffer, uint16_t offset, V value)
{
    memcpy(buffer->shadow.get() + offset, &value, sizeof(value));
}
} // namespace

std::span<const EmitterMember> particleEmitterMembers() { return kMembers; }

const EmitterMember* particleEmitterMember(ComponentType type) { return Table::find(type); }

int32_t EmissionBudget::Take(float dt, float rate, bool canEmit)
{
    if (!canEmit || !(dt > 0.0f) || !(rate > 0.0f))
        return 0;
    const double total = carry + double(dt) * double(rate);
    // A sum of frames that should come out whole may fall a rounding short of it.
    const double whole = std::floor(total + 1e-6);
    carry = std::max(total - whole, 0.0);
    return int32_t(std::min(whole, double(INT32_MAX)));
}

void fxParticleEmittersRegisterComponents() { Table::registerAll(); }

particleemitterfx::particleemitterfx(const EmitterMember& member, const std::string& name)
    : EngineComponent(member.type, name), member(member),
      templates(modifierTemplateFind(ComponentRegistry[size_t(member.type)].typeName, "modifier")),
      record(fmt::format("{0}/{1}", member.className, name))
{
    beginDeclaredBranch();
}

particleemitterfx::~particleemitterfx()
{
    if (buffer)
        gpubufferRelease(buffer);
}

Cvar& particleemitterfx::slot(int8_t index)
{
    Cvar* const slots[kSlots] = {&s0, &s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8, &s9, &s10, &s11};
    return *slots[index];
}

bool particleemitterfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    // The surface emitter keeps its transform, and so its "child" and "entity" pins, whether or not its area is
    // constrained: a saved link to them must survive loading.
    if (member.position < 0)
        return false;
    *position = &slot(member.position);
    *rotation = member.rotation >= 0 ? &slot(member.rotation) : nullptr;
    *scale = member.scale >= 0 ? &slot(member.scale) : nullptr;
    return true;
}

Matrix particleemitterfx::NodeTransform()
{
    if (member.position < 0)
    {
        Matrix identity;
        mat4Identity(&identity);
        return identity;
    }
    const Cvar* rotation = member.rotation >= 0 ? &slot(member.rotation) : nullptr;
    const vec4 s = slot(member.scale).value;
    return cvarFrame(slot(member.position), rotation, {s.x, s.y, s.z});
}

void particleemitterfx::OnDeclared()
{
    // The GPU reads the struct rounded to 16 bytes; the struct's own bytes come first.
    buffer = gpubufferCreate(record.name, modifierFactorBufferSize(member.bytes));
    for (OutputPin* pin : allOutputs)
        if (pin->name == "modifier")
            output = pin;
    if (member.source == EmitterSource::Instances)
        copyTemplates();
}

void particleemitterfx::copyTemplates()
{
    // The surface emitter binds its buffer through the record's own bindings, under the name it gets.
    record.paramsBuffer = member.source == EmitterSource::Surfaces ? nullptr : buffer;
    if (!templates)
        return;
    record.codeTemplate = templates->code(0);
    record.paramsTemplate = templates->params;
}

void particleemitterfx::PostConfigure() { copyTemplates(); }

void particleemitterfx::OnInputChanged(int32_t)
{
    PreConfigure();
    if (output)
        notifyOutputChanged(output->id);
}

void particleemitterfx::UploadParams(const Matrix& m, Camera* camera)
{
    Cvar* slots[kSlots];
    for (int8_t i = 0; i < kSlots; ++i)
        slots[i] = &slot(i);
    const Matrix own = NodeTransform();
    packFactorFields(member.fields, slots, {&m, &own, camera}, buffer->shadow.get());
    put(buffer, member.emissionOffset, emission);
    put(buffer, member.pendingOffset, pending);
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
}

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

void particleemitterfx::refreshSurfaceRecord()
{
    copyTemplates();
    record.extraBindings.clear();
    record.extraTextures.clear();
    record.extraInlineBlocks.clear();
    record.extraBindings["{Name}"] = wholeOf(buffer);
    std::string params, code;
    const InputPin* factors = FindInput("mf");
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
    record.extraBindings.clear();
    const InputPin* input = FindInput("inst");
    const OutputPin* pin = input->connections.empty() ? nullptr : findOutputPinById(input->connections.front());
    const auto* instances = pin && pin->value && pin->value->type == PinTypeInstances
                                ? dynamic_cast<const InstancesResource*>(pin->value)
                                : nullptr;
    if (pin && pin->value && !instances)
        reportComponentStatus(this, 1, "Input <inst> takes the instances of an instancing component");
    InstanceBufferSet* set = instances ? instances->set : nullptr;
    if (!set)
    {
        BufferBindings fallback;
        BindDefaultInstanceBufferSet(fallback, "");
        for (const char* name : {"InstanceTransformBuffer", "InstanceColorBuffer", "InstanceParamsBuffer"})
            record.extraBindings[fmt::format("{0}{{Name}}", name)] = fallback[name];
        return false;
    }
    record.extraBindings["InstanceTransformBuffer{Name}"] = wholeOf(set->transforms);
    record.extraBindings["InstanceColorBuffer{Name}"] = wholeOf(set->colors);
    record.extraBindings["InstanceParamsBuffer{Name}"] = set->paramsRange;
    return true;
}

void particleemitterfx::Process(RenderList* list, Timestep timestep)
{
    const float rate = slot(member.rate).asFloat();
    emission = timestep.delta * rate;
    Matrix identity;
    mat4Identity(&identity);
    const Matrix transform = NodeTransform();
    switch (member.source)
    {
    case EmitterSource::Placed:
        pending = budget.Take(timestep.delta, rate, true);
        copyTemplates();
        break;
    case EmitterSource::Surfaces:
    {
        const std::vector<int32_t> surfaces = sourceSurfaces();
        pending = budget.Take(timestep.delta, rate, !surfaces.empty());
        if (!surfaces.empty())
        {
            put(buffer, kFirstSurfaceOffset, surfaces.front());
            put(buffer, kSurfaceCountOffset, int32_t(surfaces.size()));
        }
        UploadParams(identity, nullptr);
        refreshSurfaceRecord();
        break;
    }
    case EmitterSource::Instances:
    {
        const bool linked = bindInstanceSet();
        pending = budget.Take(timestep.delta, rate, linked);
        const float seed = float(instanceEmissionCounter++) + slot(6).asFloat();
        put(buffer, kInstancesSeedOffset, seed);
        UploadParams(identity, nullptr);
        copyTemplates();
        break;
    }
    }
    // Only tasks that request a gizmo or write the record in a pass are pushed.
    const bool gizmo = member.source == EmitterSource::Surfaces ? slot(0).isOn() : member.position >= 0;
    if (!member.everyPass && !gizmo)
        return;
    auto task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    { RenderPass(camera, itemMatrix, pass); };
    list->items.push_back(makeRenderItem(task, this, member.position >= 0 ? transform : identity));
}

void particleemitterfx::RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass)
{
    Matrix identity;
    mat4Identity(&identity);
    const Matrix& m = itemMatrix ? *itemMatrix : identity;
    // One gizmo request a frame: the Geometry pass runs once.
    if (pass == Renderer::Geometry && member.position >= 0)
    {
        const bool cube = member.cubeChoice >= 0 && slot(member.cubeChoice).asFloat() >= 1.0f;
        const float cubeBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        const float noBox[6] = {};
        const bool surfaces = member.source == EmitterSource::Surfaces;
        renderPushTransformGizmo(this, -1, surfaces ? camera : nullptr, NodeTransform(), m, cube ? cubeBox : noBox,
                                 cube ? 0 : 1);
    }
    if (member.everyPass)
        UploadParams(m, camera);
}
