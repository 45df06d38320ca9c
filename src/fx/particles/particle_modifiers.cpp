#include "fx/particles/particle_modifiers.h"

#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "fx/particles/particle_container.h"
#include "graph/component_links.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "graph/member_table.h"
#include "sequencer/keyframes.h"
#include "shaders/modifier_templates.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace
{
using namespace declare;
using E = particlemodifierfx;
using P = FactorPack;
using enum FactorField;

const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
const char* const kColorizeOperations[] = {"Instance Based", "Noise Based", "Noise Based On Spawn", "All", nullptr};
const char* const kColorizeBlends[] = {"Factor As Blend From Current", "Factor As Blend From Black",
                                       "Factor As Blend From White", "All", nullptr};
const char* const kPrimitives[] = {"sphere", nullptr};

constexpr CvarDescriptor kVelocity[] = {
    Vec3(&E::s0, "Position", {0, 0, 0}),    Vec3(&E::s1, "Radius", {1, 1, 1}),   Enum(&E::s2, "Falloff", kFalloffs, 0),
    Bool(&E::s3, "Inverse Falloff", false), Vec3(&E::s4, "Velocity", {0, 0, 0}),
};
constexpr P kVelocityFields[] = {{0, AsVec3, 0},  {12, AsInt, 2},  {16, AsVec3, 1},
                                 {28, AsBool, 3}, {32, AsVec3, 4}, {44, TimeStep}};

constexpr CvarDescriptor kColorize[] = {
    Enum(&E::s0, "Operation Mode", kColorizeOperations, 0),
    Enum(&E::s1, "Blend Mode", kColorizeBlends, 0),
    Float(&E::s2, "Randomness", 0.1f, 0, 1),
    Float(&E::s3, "Blend From Previous", 1, 0, 1),
    Color(&E::s4, "Color", {1, 1, 1, 1}),
    ResourceName(&E::s5, "Color Gradient", "", PinTypeGradient),
};
constexpr P kColorizeFields[] = {{0, AsVec4, 4},       {16, AsInt, 0},   {20, AsInt, 1},
                                 {24, GradientRow, 5}, {28, AsFloat, 2}, {32, AsFloat, 3}};

constexpr CvarDescriptor kCurl[] = {
    Vec3(&E::s0, "Position", {0, 0, 0}),
    Vec3(&E::s1, "Radius", {1, 1, 1}),
    Enum(&E::s2, "Falloff", kFalloffs, 0),
    Bool(&E::s3, "Inverse Falloff", false),
    Vec3(&E::s4, "noise scale", {0.001f, 0.001f, 0.001f}),
    Float(&E::s5, "noise speed", 0.01f, 0, 1),
    Vec3(&E::s6, "strength", {1, 1, 1}),
    Bool(&E::s7, "Fast", false),
};
// Scalar layout: the vec3s are not padded.
constexpr P kCurlFields[] = {{0, FrameTranslation}, {12, AsInt, 2},   {16, AsVec3, 1}, {28, AsBool, 3},
                             {32, AsVec3, 6},       {44, AsFloat, 5}, {48, AsVec3, 4}};

constexpr CvarDescriptor kNoiseKill[] = {
    Vec3(&E::s0, "Position", {0, 0, 0}, Animatable),
    Vec3(&E::s1, "Radius", {1, 1, 1}, Animatable),
    Enum(&E::s2, "Falloff", kFalloffs, 0),
    Bool(&E::s3, "Inverse Falloff", false),
    Vec3(&E::s4, "noise scale", {0.001f, 0.001f, 0.001f}),
    Float(&E::s5, "noise kill range", 0.5f, 0, 1),
};
constexpr P kNoiseKillFields[] = {{0, AsVec3, 0},  {12, AsInt, 2},  {16, AsVec3, 1},
                                  {28, AsBool, 3}, {32, AsVec3, 4}, {44, AsFloat, 5}};

constexpr CvarDescriptor kKill[] = {
    Float(&E::s0, "Factor Base", 1, 0, 1),
    Float(&E::s1, "Factor Range", 0.01f, 0, 1, Animatable),
    Float(&E::s2, "Min Lifetime", 0, 0, 100),
    Float(&E::s3, "Max Lifetime", 10, 0, 100),
};
constexpr P kKillFields[] = {{0, AsFloat, 0}, {4, AsFloat, 1}, {8, AsFloat, 2}, {12, AsFloat, 3}};

constexpr CvarDescriptor kConstraint[] = {
    Vec3(&E::s0, "size", {1, 1, 1}),
    Float(&E::s1, "strength", 1, 0, 10),
    Enum(&E::s2, "primitive", kPrimitives, 0),
};

constexpr CvarDescriptor kSwirl[] = {
    Vec3(&E::s0, "Position", {0, 0, 0}, Animatable),
    Vec3(&E::s1, "Radius", {1, 1, 1}, Animatable),
    Curve(&E::s2, "Falloff Curve"),
    Bool(&E::s3, "Inverse Falloff", false),
    Vec3(&E::s4, "Scale", {1, 1, 1}),
    Vec3(&E::s5, "Angle", {0, 0, 0}, Animatable),
    Float(&E::s6, "Angle Randomness", 0, 0, 1, Animatable),
    Float(&E::s7, "Velocity", 1, 0, 100, Animatable),
    Float(&E::s8, "Velocity Randomness", 1, 0, 1, Animatable),
};
constexpr P kSwirlFields[] = {{0, FrameTranslation},    {12, CurveRow, 2}, {16, AsVec3, 1}, {28, AsBool, 3},
                              {32, DegreesToRadian, 7}, {36, AsFloat, 8},  {40, TimeStep},  {44, AsFloat, 6},
                              {48, EulerAxis, 5},       {64, AsVec3, 4}};

constexpr CvarDescriptor kGeometryAttractor[] = {
    Float(&E::s0, "Strength", 1, 0, 100, Animatable),
    Float(&E::s1, "Strength Modifier Factor", 0, 0, 10, Animatable),
    Float(&E::s2, "Min Distance", 10, 1, 1000, Animatable),
    Float(&E::s3, "Min Distance Modifier Factor", 0, 0, 10, Animatable),
    Float(&E::s4, "Search Distance", 500, 1, 1000, Animatable),
    Float(&E::s5, "Reattach Probability", 0.1f, 0, 1),
};
constexpr P kGeometryAttractorFields[] = {{0, AsFloat, 0},  {4, AsFloat, 1},  {8, AsFloat, 2},
                                          {12, AsFloat, 3}, {16, AsFloat, 4}, {32, AsFloat, 5}};
constexpr uint16_t kFirstSurfaceOffset = 20;
constexpr uint16_t kSurfaceCountOffset = 24;
constexpr uint16_t kSeedOffset = 28;

constexpr CvarDescriptor kAttractor[] = {
    Vec3(&E::s0, "Position", {0, 0, 0}, Animatable),
    Float(&E::s1, "Radius", 0, 0, 100, Animatable),
    Float(&E::s2, "Velocity", 1, -500, 500, Animatable),
};
constexpr P kAttractorFields[] = {{0, FrameTranslation}, {12, AsFloat, 1}, {16, AsFloat, 2}};

constexpr CvarDescriptor kAlongPath[] = {
    Float(&E::s0, "Start Time", 0, 0, 120),           Float(&E::s1, "Stop Time", 30, 0, 120),
    Vec3(&E::s2, "Position", {0, 0, 0}, Animatable),  Vec3(&E::s3, "Rotation", {0, 0, 0}, Animatable),
    Vec3(&E::s4, "Scale", {1, 1, 1}, Animatable),     Float(&E::s5, "Attraction", 0, 0, 1, Animatable),
    Float(&E::s6, "Velocity", 1, 0, 100, Animatable),
};
constexpr P kAlongPathFields[] = {{0, AsFloat, 6}, {4, AsFloat, 5}};
constexpr uint16_t kSamplesPerSecondOffset = 8;
constexpr uint16_t kSampleCountOffset = 12;
constexpr uint16_t kPathAddressOffset = 16;

constexpr PinDescriptor kPins[] = {Output<&E::record>("modifier", PinTypeParticleCode)};
constexpr PinDescriptor kConstraintPins[] = {
    Input("modifier", {PinTypeParticleCode}, true),
    Output<&E::reference>("modifier", PinTypeParticleCode),
};
constexpr PinDescriptor kSurfacePins[] = {
    // Links come from "entity" outputs: no output produces the object-or-light type.
    Input("fx_ent", {PinTypeObjectOrLight, PinTypeEntity}, false),
    Output<&E::record>("modifier", PinTypeParticleCode),
};

using T = ComponentType;
using U = ModifierUpload;
using I = ModifierItem;

const ParticleModifierMember kMembers[] = {
    {T::ParticleModifierVelocity, "particlemodifiervelocityfx", 48, U::EveryPass, I::PositionRadius, true, kVelocity,
     kVelocityFields, kPins, 0, -1, 1},
    {T::ParticleModifierColorize, "particlemodifiercolorizefx", 36, U::Process, I::None, false, kColorize,
     kColorizeFields, kPins},
    {T::ParticleModifierCurl, "particlemodifiercurlfx", 60, U::EveryPass, I::PositionRadius, true, kCurl, kCurlFields,
     kPins, 0, -1, 1, 7},
    {T::ParticleModifierNoiseKill, "particlemodifiernoisekillfx", 48, U::Process, I::PositionRadius, true, kNoiseKill,
     kNoiseKillFields, kPins, 0, -1, 1},
    {T::ParticleModifierKill, "particlemodifierkillfx", 16, U::Process, I::Idle, false, kKill, kKillFields, kPins},
    {T::ParticleModifierPrimitiveConstraint,
     "particlemodifierprimitiveconstraintfx",
     0,
     U::None,
     I::None,
     false,
     kConstraint,
     {},
     kConstraintPins},
    {T::ParticleModifierSwirl, "particlemodifierswirlfx", 80, U::EveryPass, I::PositionRadius, true, kSwirl,
     kSwirlFields, kPins, 0, -1, 1},
    {T::ParticleModifierGeometryAttractor, "particlemodifiergeometryattractorfx", 48, U::Surfaces, I::Identity, false,
     kGeometryAttractor, kGeometryAttractorFields, kSurfacePins},
    {T::ParticleModifierAttractor, "particlemodifierattractorfx", 20, U::EveryPass, I::Translation, true, kAttractor,
     kAttractorFields, kPins, 0},
    {T::ParticleModifierAlongPath, "particlemodifieralongpathfx", 24, U::Path, I::Translation, true, kAlongPath,
     kAlongPathFields, kPins, 2, 3, 4},
};

constexpr const char* kConstraintShader = "shaders/particles/modifiers/primitive_constraint.comp";
// Loaded by the first constraint of the run and kept; nothing dispatches it.
ShaderProgram* constraintProgram = nullptr;

using Table = MemberTable<E, kMembers>;

template <class V> void put(GpuBufferHandle* buffer, uint16_t offset, V value)
{
    memcpy(buffer->shadow.get() + offset, &value, sizeof(value));
}

Matrix identityMatrix()
{
    Matrix m;
    mat4Identity(&m);
    return m;
}

// a x b.
Matrix times(const Matrix& a, const Matrix& b)
{
    Matrix out;
    mat4Mul(&b, &out, &a);
    return out;
}

// T(t) x R(euler degrees) x diag(s).
Matrix placed(vec4 t, vec4 euler, vec4 s)
{
    Matrix m = entRotationFromEuler(euler.x, euler.y, euler.z);
    const float scale[3] = {s.x, s.y, s.z};
    const float at[3] = {t.x, t.y, t.z};
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= scale[c];
        m.m[4 * r + 3] = at[r];
    }
    return m;
}
} // namespace

std::span<const ParticleModifierMember> particleModifierMembers() { return kMembers; }

const ParticleModifierMember* particleModifierMember(ComponentType type) { return Table::find(type); }

int32_t pathSampleCount(float stopTime)
{
    // Compared in float: a value beyond the int range still gives the limit.
    const float samples = stopTime * float(kPathSamplesPerSecond);
    if (!(samples >= 1.0f))
        return 1;
    return samples >= float(kPathSampleLimit) ? kPathSampleLimit : int32_t(samples);
}

void fxParticleModifiersRegisterComponents() { Table::registerAll(); }

particlemodifierfx::particlemodifierfx(const ParticleModifierMember& member, const std::string& name)
    : EngineComponent(member.type, name), member(member),
      templates(modifierTemplateFind(ComponentRegistry[size_t(member.type)].typeName, "modifier")),
      record(fmt::format("{0}/{1}", member.className, name)),
      reference(PinTypeComponent, fmt::format("{0}/{1}", member.className, name))
{
    beginDeclaredBranch();
}

particlemodifierfx::~particlemodifierfx()
{
    for (GpuBufferHandle* owned : {buffer, path})
        if (owned)
            gpubufferRelease(owned);
}

Cvar& particlemodifierfx::slot(int8_t index)
{
    Cvar* const slots[kSlots] = {&s0, &s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8};
    return *slots[index];
}

bool particlemodifierfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    if (member.position < 0)
        return false;
    *position = &slot(member.position);
    *rotation = member.rotation >= 0 ? &slot(member.rotation) : nullptr;
    *scale = member.scale >= 0 ? &slot(member.scale) : nullptr;
    return true;
}

Matrix particlemodifierfx::NodeTransform()
{
    switch (member.item)
    {
    case ModifierItem::PositionRadius:
    {
        const vec4 r = slot(member.scale).value;
        return cvarFrame(slot(member.position), nullptr, {r.x, r.y, r.z});
    }
    case ModifierItem::Translation:
        return cvarFrame(slot(member.position), nullptr, {1, 1, 1});
    case ModifierItem::None:
    case ModifierItem::Idle:
    case ModifierItem::Identity:
        break;
    }
    return identityMatrix();
}

void particlemodifierfx::OnDeclared()
{
    for (OutputPin* pin : allOutputs)
        if (pin->name == "modifier")
            output = pin;
    if (member.bytes > 0)
        buffer = gpubufferCreate(record.name, modifierFactorBufferSize(member.bytes));
    if (member.upload == ModifierUpload::Path)
        path = gpubufferCreate(record.name + " transforms", kPathSampleLimit * kPathSampleBytes);
    if (member.upload == ModifierUpload::None && !constraintProgram)
        constraintProgram = shaderCreateComputeProgram(kConstraintShader, {});
    refreshRecord();
    // PostConfigure binds the buffer.
    record.paramsBuffer = nullptr;
}

bool particlemodifierfx::pathSupported() const { return gpubufferDeviceAddress(path) != 0; }

void particlemodifierfx::refreshRecord()
{
    record.paramsBuffer = buffer;
    if (!templates || (member.upload == ModifierUpload::Path && !pathSupported()))
    {
        // Without device addresses the path cannot be read: the node adds no code.
        record.codeTemplate.clear();
        record.paramsTemplate.clear();
        return;
    }
    const int32_t choice = member.codeChoice >= 0 && slot(member.codeChoice).isOn() ? 1 : 0;
    record.codeTemplate = templates->code(choice);
    record.paramsTemplate = templates->params;
}

void particlemodifierfx::PostConfigure() { refreshRecord(); }

void particlemodifierfx::OnInputChanged(int32_t inputPinId)
{
    const InputPin* surfaces = member.upload == ModifierUpload::Surfaces ? FindInput("fx_ent") : nullptr;
    // Faces found on the surfaces linked before mean nothing on the new ones.
    if (surfaces && surfaces->id == inputPinId && buffer)
        gpubufferClear(buffer);
    PreConfigure();
    if (output)
        notifyOutputChanged(output->id);
}

void particlemodifierfx::VariableResourceModified(Cvar* cvar)
{
    if (member.codeChoice >= 0 && cvar == &slot(member.codeChoice) && output)
        notifyOutputChanged(output->id);
}

void particlemodifierfx::UploadParams(const Matrix& m, float timeStep)
{
    Cvar* slots[kSlots];
    for (int8_t i = 0; i < kSlots; ++i)
        slots[i] = &slot(i);
    packFactorFields(member.fields, slots, {.effective = &m, .own = &m, .camera = nullptr, .timeStep = timeStep},
                     buffer->shadow.get());
    if (member.upload == ModifierUpload::Surfaces)
        return;
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
}

void particlemodifierfx::SizeClosestFaces()
{
    const std::vector<EngineComponent*> containers = findComponentsConnectedTo(T::ParticleContainer, output->id);
    if (containers.empty())
        return;
    const auto* container = static_cast<const particlecontainerfx*>(containers.front());
    const uint32_t capacity = uint32_t(std::max(container->buffers.capacity, 0));
    uint32_t sized = 0;
    memcpy(&sized, buffer->shadow.get() + kNearestFaceBufferSizeOffset, sizeof(sized));
    if (sized == capacity && buffer->size == kClosestFaceHeadBytes + 4ull * capacity)
        return;
    LOG_INFO("particlemodifiergeometryattractorfx::Process", __LINE__, "Reallocating closest-face buffer for <%s> : %d",
             name.c_str(), int32_t(capacity));
    gpubufferRelease(buffer);
    buffer = gpubufferCreate(record.name, kClosestFaceHeadBytes + 4ull * capacity);
    put(buffer, kNearestFaceBufferSizeOffset, capacity);
    record.paramsBuffer = buffer;
    notifyOutputChanged(output->id);
}

void particlemodifierfx::UploadSurfaceParams(Timestep timestep)
{
    const InputPin* input = FindInput("fx_ent");
    EngineComponent* source = input ? linkedEntity(*input) : nullptr;
    const std::vector<int32_t> surfaces = source ? source->GetSurfaceIds() : std::vector<int32_t>();
    UploadParams(identityMatrix(), timestep.delta);
    put(buffer, kFirstSurfaceOffset, surfaces.empty() ? -1 : surfaces.front());
    put(buffer, kSurfaceCountOffset, int32_t(surfaces.size()));
    put(buffer, kSeedOffset, int32_t(timestep.time * 100.0f));
    // The per-particle entries are the shader's alone.
    gpubufferWrite(buffer, 0, kClosestFaceHeadBytes, buffer->shadow.get());
    refreshRecord();
}

std::vector<Matrix> particlemodifierfx::SamplePath(const Matrix& m)
{
    Cvar& position = slot(member.position);
    Cvar& rotation = slot(member.rotation);
    Cvar& scale = slot(member.scale);
    const vec4 p = position.value;
    // The path lies in the node's parent space: the item matrix's own translation is taken back out.
    const Matrix back = times(m, placed({-p.x, -p.y, -p.z, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}));
    const int32_t n = pathSampleCount(slot(1).asFloat());
    const float start = slot(0).asFloat();
    std::vector<Matrix> samples(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const float t = start + float(i) / float(kPathSamplesPerSecond);
        const float frame = std::max(t, 0.0f) * 100.0f;
        samples[size_t(i)] = times(back, placed(evaluateKeyframes(&position, frame),
                                                evaluateKeyframes(&rotation, frame), evaluateKeyframes(&scale, frame)));
    }
    return samples;
}

void particlemodifierfx::UploadPath(const Matrix& m, float timeStep)
{
    const std::vector<Matrix> samples = SamplePath(m);
    for (size_t i = 0; i < samples.size(); ++i)
        memcpy(path->shadow.get() + i * kPathSampleBytes, samples[i].m, kPathSampleBytes);
    UploadParams(m, timeStep);
    put(buffer, kSamplesPerSecondOffset, kPathSamplesPerSecond);
    put(buffer, kSampleCountOffset, int32_t(samples.size()));
    put(buffer, kPathAddressOffset, gpubufferDeviceAddress(path));
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
    gpubufferWrite(path, 0, path->size, path->shadow.get());
}

void particlemodifierfx::RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep timestep)
{
    const Matrix m = itemMatrix ? *itemMatrix : NodeTransform();
    if (member.gizmo && pass == Renderer::Geometry)
    {
        const float noBox[6] = {};
        renderPushTransformGizmo(this, -1, camera, NodeTransform(), m, noBox, 1);
    }
    switch (member.upload)
    {
    case ModifierUpload::EveryPass:
        UploadParams(m, timestep.delta);
        break;
    case ModifierUpload::Surfaces:
        UploadSurfaceParams(timestep);
        break;
    case ModifierUpload::Path:
        UploadPath(m, timestep.delta);
        break;
    case ModifierUpload::None:
    case ModifierUpload::Process:
        break;
    }
}

void particlemodifierfx::Process(RenderList* list, Timestep timestep)
{
    if (member.upload == ModifierUpload::None)
    {
        downstream.clear();
        collectDownstreamOfTypes({T::ParticleContainer}, output->id, downstream);
        return;
    }
    if (member.upload == ModifierUpload::Surfaces)
        SizeClosestFaces();
    if (member.upload == ModifierUpload::Process)
        UploadParams(identityMatrix(), timestep.delta);
    if (member.upload == ModifierUpload::Path && !pathSupported())
        reportComponentStatus(this, 2, "Along Path needs buffer device addresses, which this device does not offer");
    if (member.item != ModifierItem::None)
    {
        RenderTask task;
        if (member.item != ModifierItem::Idle)
            task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep t)
            { RenderPass(camera, itemMatrix, pass, t); };
        else
            task = [](Camera*, const Matrix*, Renderer::Pass, Timestep) {};
        list->items.push_back(makeRenderItem(task, this, NodeTransform()));
    }
    refreshRecord();
}
