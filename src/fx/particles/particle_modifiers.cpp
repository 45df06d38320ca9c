/*
 * Implements the particle modifiers as one class steered by a table row that gives the cvars,
 * pins, upload mode, render item and gizmo. OnDeclared creates the GPU buffers the row needs, and
 * refreshRecord publishes the shader code and the parameter buffer in the record behind the output
 * pin. Each frame Process does the work that needs no item matrix and queues a render item, whose
 * task calls RenderPass to upload what depends on the pass. The record only borrows the buffer, so
 * code that replaces the buffer must also update the record and notify the components downstream.
 */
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
#include "shaders/shader_reflection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace
{
using namespace declare;
using E = particlemodifierfx;
using enum FactorForm;
using enum FrameValue;

// These lists carry no length and end at the null entry, so a new name goes before it. The rows
// give their default as an index into the list, which makes the order matter.
const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
const char* const kColorizeOperations[] = {"Instance Based", "Noise Based", "Noise Based On Spawn", "All", nullptr};
const char* const kColorizeBlends[] = {"Factor As Blend From Current", "Factor As Blend From Black",
                                       "Factor As Blend From White", "All", nullptr};
const char* const kPrimitives[] = {"sphere", nullptr};

// packParams opens its block under this same name, which is how the rows marked with it find their
// members.
constexpr const char* kP = kModifierParams;

constexpr CvarDescriptor kVelocity[] = {
    Vec3("Position", {0, 0, 0}).fills(kP, "position"),
    Vec3("Radius", {1, 1, 1}).fills(kP, "radius"),
    Enum("Falloff", kFalloffs, 0).fills(kP, "falloff_mode"),
    Bool("Inverse Falloff", false).fills(kP, "falloff_inverse"),
    Vec3("Velocity", {0, 0, 0}).fills(kP, "velocity"),
};
constexpr FactorCompute kTimeStep[] = {{"time_step", TimeStep}};

constexpr CvarDescriptor kColorize[] = {
    Enum("Operation Mode", kColorizeOperations, 0).fills(kP, "operation_mode"),
    Enum("Blend Mode", kColorizeBlends, 0).fills(kP, "blend_mode"),
    Float("Randomness", 0.1f, 0, 1).fills(kP, "randomness"),
    Float("Blend From Previous", 1, 0, 1).fills(kP, "blend_from_previous"),
    Color("Color", {1, 1, 1, 1}).fills(kP, "color"),
    ResourceName("Color Gradient", "", PinTypeGradient).fills(kP, "gradient_row", as(GradientRow)),
};

// The pass places these: their "Position" reaches the shader through the item matrix.
constexpr FactorCompute kPlaced[] = {{"position", FrameTranslation}};
constexpr FactorCompute kPlacedWithTimeStep[] = {{"position", FrameTranslation}, {"time_step", TimeStep}};

// "Fast" fills no parameter: it picks one of two code templates in refreshRecord, so changing it
// changes the shader code and not just a value.
constexpr CvarDescriptor kCurl[] = {
    Vec3("Position", {0, 0, 0}),
    Vec3("Radius", {1, 1, 1}).fills(kP, "radius"),
    Enum("Falloff", kFalloffs, 0).fills(kP, "falloff"),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Vec3("noise scale", {0.001f, 0.001f, 0.001f}).fills(kP, "noise_scale"),
    Float("noise speed", 0.01f, 0, 1).fills(kP, "noise_speed"),
    Vec3("strength", {1, 1, 1}).fills(kP, "strength"),
    Bool("Fast", false),
};

// This member uploads from Process, which passes an identity matrix. Its position therefore has to
// come from the cvar; taken from the frame it would be the origin.
constexpr CvarDescriptor kNoiseKill[] = {
    Vec3("Position", {0, 0, 0}, Animatable).fills(kP, "position"),
    Vec3("Radius", {1, 1, 1}, Animatable).fills(kP, "radius"),
    Enum("Falloff", kFalloffs, 0).fills(kP, "falloff"),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Vec3("noise scale", {0.001f, 0.001f, 0.001f}).fills(kP, "noise_scale"),
    Float("noise kill range", 0.5f, 0, 1).fills(kP, "noise_kill_range"),
};

constexpr CvarDescriptor kKill[] = {
    Float("Factor Base", 1, 0, 1).fills(kP, "factor_base"),
    Float("Factor Range", 0.01f, 0, 1, Animatable).fills(kP, "factor_range"),
    Float("Min Lifetime", 0, 0, 100).fills(kP, "min_lifetime"),
    Float("Max Lifetime", 10, 0, 100).fills(kP, "max_lifetime"),
};

// No row fills a block, because this member's upload mode is None and it gets no parameter buffer.
constexpr CvarDescriptor kConstraint[] = {
    Vec3("size", {1, 1, 1}),
    Float("strength", 1, 0, 10),
    Enum("primitive", kPrimitives, 0),
};

// The forms given with as() convert a value on its way into the block, here for the curve, the
// angle and the angular velocity. A form used in these tables may read only its own cvar, which
// the static_assert below the member table enforces.
constexpr CvarDescriptor kSwirl[] = {
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Radius", {1, 1, 1}, Animatable).fills(kP, "radius"),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Vec3("Scale", {1, 1, 1}).fills(kP, "scale"),
    Vec3("Angle", {0, 0, 0}, Animatable).fills(kP, "axis", as(EulerAxis)),
    Float("Angle Randomness", 0, 0, 1, Animatable).fills(kP, "angle_randomness"),
    Float("Velocity", 1, 0, 100, Animatable).fills(kP, "angular_velocity", as(RadiansInDouble)),
    Float("Velocity Randomness", 1, 0, 1, Animatable).fills(kP, "velocity_randomness"),
};

// Its source's surfaces, its seed and the size of its closest-face entries come from the frame.
constexpr CvarDescriptor kGeometryAttractor[] = {
    Float("Strength", 1, 0, 100, Animatable).fills(kP, "strength"),
    Float("Strength Modifier Factor", 0, 0, 10, Animatable).fills(kP, "strength_modifier_factor"),
    Float("Min Distance", 10, 1, 1000, Animatable).fills(kP, "min_distance"),
    Float("Min Distance Modifier Factor", 0, 0, 10, Animatable).fills(kP, "min_distance_modifier_factor"),
    Float("Search Distance", 500, 1, 1000, Animatable).fills(kP, "search_distance"),
    Float("Reattach Probability", 0.1f, 0, 1).fills(kP, "reattach_probability"),
};

constexpr CvarDescriptor kAttractor[] = {
    Vec3("Position", {0, 0, 0}, Animatable),
    Float("Radius", 0, 0, 100, Animatable).fills(kP, "radius"),
    Float("Velocity", 1, -500, 500, Animatable).fills(kP, "velocity"),
};

// Its samples, their count and their address come from the frame.
constexpr const char* kStartTime = "Start Time";
constexpr const char* kStopTime = "Stop Time";
// The two time rows fill nothing. They are read on the CPU through the constants above, to place
// the samples in time and to count them.
constexpr CvarDescriptor kAlongPath[] = {
    Float(kStartTime, 0, 0, 120),
    Float(kStopTime, 30, 0, 120),
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Vec3("Scale", {1, 1, 1}, Animatable),
    Float("Attraction", 0, 0, 1, Animatable).fills(kP, "attraction"),
    Float("Velocity", 1, 0, 100, Animatable).fills(kP, "velocity"),
};

constexpr PinDescriptor kPins[] = {Output<&E::record>("modifier", PinTypeParticleCode)};
// The constraint has no code to inject, so its output publishes the component reference in place
// of the code record.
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

// The fields of a row depend on each other. PositionRadius needs both a position and a scale cvar,
// Translation needs a position, and the Path upload needs position, rotation and scale, because
// NodeTransform and SamplePath dereference them without a check. The Surfaces upload expects an
// input pin named "fx_ent". The type name is also the key under which the constructor looks up the
// shader templates.
constexpr ParticleModifierMember kMembers[] = {
    {.row = {T::ParticleModifierVelocity, "ParticleModifierVelocity", ComponentKind::Particles,
             "Particle Modifier: Velocity"},
     .className = "particlemodifiervelocityfx",
     .upload = U::EveryPass,
     .item = I::PositionRadius,
     .gizmo = true,
     .cvars = kVelocity,
     .computed = kTimeStep,
     .pins = kPins,
     .position = "Position",
     .scale = "Radius"},
    {.row = {T::ParticleModifierColorize, "ParticleModifierColorize", ComponentKind::Particles,
             "Particle Modifier: Colorize"},
     .className = "particlemodifiercolorizefx",
     .upload = U::Process,
     .item = I::None,
     .gizmo = false,
     .cvars = kColorize,
     .pins = kPins},
    {.row = {T::ParticleModifierCurl, "ParticleModifierCurl", ComponentKind::Particles, "Particle Modifier: Curl"},
     .className = "particlemodifiercurlfx",
     .upload = U::EveryPass,
     .item = I::PositionRadius,
     .gizmo = true,
     .cvars = kCurl,
     .computed = kPlaced,
     .pins = kPins,
     .position = "Position",
     .scale = "Radius",
     .codeChoice = "Fast"},
    {.row = {T::ParticleModifierNoiseKill, "ParticleModifierNoiseKill", ComponentKind::Particles,
             "Particle Modifier: Noise Kill"},
     .className = "particlemodifiernoisekillfx",
     .upload = U::Process,
     .item = I::PositionRadius,
     .gizmo = true,
     .cvars = kNoiseKill,
     .pins = kPins,
     .position = "Position",
     .scale = "Radius"},
    {.row = {T::ParticleModifierKill, "ParticleModifierKill", ComponentKind::Particles, "Particle Modifier: Kill"},
     .className = "particlemodifierkillfx",
     .upload = U::Process,
     .item = I::Idle,
     .gizmo = false,
     .cvars = kKill,
     .pins = kPins},
    {.row = {T::ParticleModifierPrimitiveConstraint, "ParticleModifierPrimitiveConstraint", ComponentKind::Particles,
             "Particle Modifier: Primitive Constraint"},
     .className = "particlemodifierprimitiveconstraintfx",
     .upload = U::None,
     .item = I::None,
     .gizmo = false,
     .cvars = kConstraint,
     .pins = kConstraintPins},
    {.row = {T::ParticleModifierSwirl, "ParticleModifierSwirl", ComponentKind::Particles, "Particle Modifier: Swirl"},
     .className = "particlemodifierswirlfx",
     .upload = U::EveryPass,
     .item = I::PositionRadius,
     .gizmo = true,
     .cvars = kSwirl,
     .computed = kPlacedWithTimeStep,
     .pins = kPins,
     .position = "Position",
     .scale = "Radius"},
    {.row = {T::ParticleModifierGeometryAttractor, "ParticleModifierGeometryAttractor", ComponentKind::Particles,
             "Particle Modifier: Geometry Attractor"},
     .className = "particlemodifiergeometryattractorfx",
     .upload = U::Surfaces,
     .item = I::Identity,
     .gizmo = false,
     .cvars = kGeometryAttractor,
     .pins = kSurfacePins},
    {.row = {T::ParticleModifierAttractor, "ParticleModifierAttractor", ComponentKind::Particles,
             "Particle Modifier: Attractor"},
     .className = "particlemodifierattractorfx",
     .upload = U::EveryPass,
     .item = I::Translation,
     .gizmo = true,
     .cvars = kAttractor,
     .computed = kPlaced,
     .pins = kPins,
     .position = "Position"},
    {.row = {T::ParticleModifierAlongPath, "ParticleModifierAlongPath", ComponentKind::Particles,
             "Particle Modifier: Along Path"},
     .className = "particlemodifieralongpathfx",
     .upload = U::Path,
     .item = I::Translation,
     .gizmo = true,
     .cvars = kAlongPath,
     .pins = kPins,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Scale"},
};

constexpr const char* kConstraintShader = "shaders/particles/modifiers/primitive_constraint.comp";
// Loaded by the first constraint of the run and kept; nothing dispatches it.
ShaderProgram* constraintProgram = nullptr;

using Table = MemberTable<E, kMembers>;

// The rows are packed by convertFactorValue, which has none of the owner's cvars to give.
static_assert(std::ranges::all_of(kMembers, [](const ParticleModifierMember& member)
                                  { return formsReadOwnValueOnly(member.cvars); }));

Matrix identityMatrix()
{
    Matrix m;
    mat4Identity(&m);
    return m;
}

// a x b.
Matrix times(const Matrix& a, const Matrix& b)
{
    // mat4Mul gets the operands in reverse with the result between them; swapping a and b here
    // would give b x a.
    Matrix out;
    mat4Mul(&b, &out, &a);
    return out;
}
} // namespace

std::span<const ParticleModifierMember> particleModifierMembers() { return kMembers; }

int32_t pathSampleCount(float stopTime)
{
    // Compared in float: a value beyond the int range still gives the limit.
    const float samples = stopTime * float(kPathSamplesPerSecond);
    // Written as a negated comparison so that NaN ends up here too. Zero and negative stop times
    // also give one sample, so a path is never empty.
    if (!(samples >= 1.0f))
        return 1;
    // Fractions are dropped: a stop time of one and a half sample periods gives 1 sample. The
    // limit is also the size OnDeclared gives the path buffer, so UploadPath cannot write past its
    // end.
    return samples >= float(kPathSampleLimit) ? kPathSampleLimit : int32_t(samples);
}

static const ComponentRegistration registration{Table::descriptors()};

// The template lookup can come back null, and OnDeclared and refreshRecord both allow for that.
// The record and the reference share one name, and the GPU buffers wait for OnDeclared.
particlemodifierfx::particlemodifierfx(const ParticleModifierMember& member, const std::string& name)
    : EngineComponent(member.row.type, name), member(member),
      templates(modifierTemplateFind(member.row.typeName, "modifier")),
      record(fmt::format("{0}/{1}", member.className, name)),
      reference(PinTypeComponent, fmt::format("{0}/{1}", member.className, name))
{
    beginDeclaredBranch();
}

particlemodifierfx::~particlemodifierfx()
{
    // The component owns both buffers, and either may be null when the row's upload mode has no
    // use for it.
    for (GpuBufferHandle* owned : {buffer, path})
        if (owned)
            gpubufferRelease(owned);
}

bool particlemodifierfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    // The position cvar decides whether there is a transform at all; a row may name a position
    // without a rotation or a scale.
    if (!member.position)
        return false;
    *position = cvar(member.position);
    *rotation = cvar(member.rotation);
    *scale = cvar(member.scale);
    return true;
}

Matrix particlemodifierfx::NodeTransform()
{
    switch (member.item)
    {
    // The radius becomes the scale, so the matrix stretches a unit shape to the modifier's volume.
    case ModifierItem::PositionRadius:
        return cvarFrame(*cvar(member.position), nullptr, cvar(member.scale)->asVec3());
    // Radius, rotation and scale are left out here. For the path member, rotation and scale go
    // into the samples instead.
    case ModifierItem::Translation:
        return cvarFrame(*cvar(member.position), nullptr, {1, 1, 1});
    case ModifierItem::None:
    case ModifierItem::Idle:
    case ModifierItem::Identity:
        break;
    }
    return identityMatrix();
}

void particlemodifierfx::OnDeclared()
{
    // Only outputs are searched, since the constraint also has an input called "modifier".
    for (OutputPin* pin : allOutputs)
        if (pin->name == "modifier")
            output = pin;
    // Without templates or with upload mode None there is no layout, hence no buffer, and
    // UploadParams returns at once.
    params = templates && member.upload != ModifierUpload::None ? modifierParamsLayout(*templates) : nullptr;
    if (params)
        buffer = gpubufferCreate(record.name, modifierFactorBufferSize(uint16_t(params->size)));
    // Sized for the longest path from the start, so a later change of "Stop Time" needs no new
    // buffer.
    if (member.upload == ModifierUpload::Path)
        path = gpubufferCreate(record.name + " transforms", kPathSampleLimit * kPathSampleBytes);
    if (member.upload == ModifierUpload::None && !constraintProgram)
        constraintProgram = shaderCreateComputeProgram(kConstraintShader, {});
    refreshRecord();
    // PostConfigure binds the buffer.
    record.paramsBuffer = nullptr;
}

// A zero address means the shader has no way to reach the samples. Only meaningful for the path
// member, as the others create no path buffer.
bool particlemodifierfx::pathSupported() const { return gpubufferDeviceAddress(path) != 0; }

void particlemodifierfx::refreshRecord()
{
    // Set again on each call, because SizeClosestFaces may have replaced the buffer since the last
    // one.
    record.paramsBuffer = buffer;
    if (!templates || (member.upload == ModifierUpload::Path && !pathSupported()))
    {
        // Without device addresses the path cannot be read: the node adds no code.
        record.codeTemplate.clear();
        record.paramsTemplate.clear();
        return;
    }
    // Choice 1 is the alternative code, taken only when the row names a choice cvar and that cvar
    // is on; otherwise the code is choice 0.
    const int32_t choice = member.codeChoice && cvar(member.codeChoice)->isOn() ? 1 : 0;
    record.codeTemplate = templates->code(choice);
    record.paramsTemplate = templates->params;
}

void particlemodifierfx::PostConfigure() { refreshRecord(); }

void particlemodifierfx::OnInputChanged(int32_t inputPinId)
{
    // Stays null for members with another upload mode, so the clearing below touches the surface
    // member alone.
    const InputPin* surfaces = member.upload == ModifierUpload::Surfaces ? FindInput("fx_ent") : nullptr;
    // Faces found on the surfaces linked before mean nothing on the new ones.
    if (surfaces && surfaces->id == inputPinId && buffer)
        gpubufferClear(buffer);
    PreConfigure();
    if (output)
        notifyOutputChanged(output->id);
}

void particlemodifierfx::VariableResourceModified(Cvar* changed)
{
    // Other cvars only alter parameter values, which the next upload carries. This one swaps the
    // code, so the components downstream have to hear of it.
    if (member.codeChoice && changed == cvar(member.codeChoice) && output)
        notifyOutputChanged(output->id);
}

GpuBlock particlemodifierfx::packParams(const Matrix& m, Timestep timestep)
{
    GpuBlock block(params, kModifierParams);
    block.fill(*this, &convertFactorValue);
    // Modifiers have no factor chain here, so the effective and the own matrix are the same one.
    // There is no camera to give, which rules out computed values that need it.
    packFactorComputed(block, member.computed,
                       {.effective = &m, .own = &m, .camera = nullptr, .timeStep = timestep.delta});
    if (member.upload == ModifierUpload::Surfaces)
    {
        const InputPin* input = FindInput("fx_ent");
        EngineComponent* source = input ? linkedEntity(*input) : nullptr;
        const std::vector<int32_t> surfaces = source ? source->GetSurfaceIds() : std::vector<int32_t>();
        // Only the first id and the count reach the shader, so the source's surface ids have to be
        // consecutive. Without a source the pair is -1 and 0. The seed changes every hundredth of
        // a second: at 2.5 seconds it is 250.
        block.set("first_surface_id", surfaces.empty() ? -1 : surfaces.front())
            .set("surface_count", int32_t(surfaces.size()))
            .set("seed", int32_t(timestep.time * 100.0f))
            .set("nearest_face_buffer_size", int32_t(closestFaces));
    }
    if (member.upload == ModifierUpload::Path)
    {
        // The address goes in as raw bytes. The sample count comes from the same function that
        // sizes the result of SamplePath, so the shader is told exactly how many samples were
        // written.
        const uint64_t address = gpubufferDeviceAddress(path);
        block.set("samples_per_second", kPathSamplesPerSecond)
            .set("sample_count", pathSampleCount(cvar(kStopTime)->asFloat()))
            .setBytes("path_address", &address, sizeof(address), false);
    }
    return block;
}

void particlemodifierfx::UploadParams(const Matrix& m, Timestep timestep)
{
    if (!buffer)
        return;
    const GpuBlock block = packParams(m, timestep);
    // Block and buffer may differ in size, so the smaller one bounds the copy.
    std::memcpy(buffer->shadow.get(), block.data(), std::min<size_t>(block.size(), buffer->size));
    // The geometry attractor's closest-face entries behind its parameters are the shader's alone.
    gpubufferWrite(buffer, 0, member.upload == ModifierUpload::Surfaces ? block.size() : buffer->size,
                   buffer->shadow.get());
}

void particlemodifierfx::SizeClosestFaces()
{
    // With several containers connected, the first one sets the size. With none, the buffer keeps
    // the size it has.
    const std::vector<EngineComponent*> containers = findComponentsConnectedTo(T::ParticleContainer, output->id);
    if (containers.empty() || !params)
        return;
    const auto* container = static_cast<const particlecontainerfx*>(containers.front());
    const uint32_t capacity = uint32_t(std::max(container->buffers.capacity, 0));
    // Both tests are needed: the buffer made in OnDeclared has a different size rule, so a
    // matching capacity alone does not prove there is room. With 48 bytes of parameters and 1000
    // particles the size is 48 + 4 x 1000 = 4048 bytes. The 4ull keeps the product in 64 bits.
    if (closestFaces == capacity && buffer->size == params->size + 4ull * capacity)
        return;
    LOG_INFO("particlemodifiergeometryattractorfx::Process", __LINE__, "Reallocating closest-face buffer for <%s> : %d",
             name.c_str(), int32_t(capacity));
    // The record still points at the released buffer until it is set below, so nothing may read it
    // in between. The notification then lets the components downstream pick up the new one.
    gpubufferRelease(buffer);
    buffer = gpubufferCreate(record.name, params->size + 4ull * capacity);
    closestFaces = capacity;
    record.paramsBuffer = buffer;
    notifyOutputChanged(output->id);
}

void particlemodifierfx::UploadSurfaceParams(Timestep timestep)
{
    // The surfaces give the attractor its place, so it has no transform and the item matrix is not
    // used.
    UploadParams(identityMatrix(), timestep);
    refreshRecord();
}

std::vector<Matrix> particlemodifierfx::SamplePath(const Matrix& m)
{
    Cvar& position = *cvar(member.position);
    Cvar& rotation = *cvar(member.rotation);
    Cvar& scale = *cvar(member.scale);
    // Without this step the node's position would count twice, once in m and once in each sample.
    // If the parent is moved by 10 on x and "Position" is 1, m holds 11 and the corrected matrix
    // 10; a key of 4 then puts the sample at 14.
    const vec3 p = position.asVec3();
    // The path lies in the node's parent space: the item matrix's own translation is taken back out.
    const Matrix back = times(m, mat4TranslateRotateScale({-p.x, -p.y, -p.z}, {0, 0, 0}));
    const int32_t n = pathSampleCount(cvar(kStopTime)->asFloat());
    const float start = cvar(kStartTime)->asFloat();
    std::vector<Matrix> samples(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const float t = start + float(i) / float(kPathSamplesPerSecond);
        // Keyframes are addressed in hundredths of a second, so 1.5 seconds is frame 150. Times
        // before zero use frame 0.
        const float frame = std::max(t, 0.0f) * 100.0f;
        samples[size_t(i)] = times(back, mat4TranslateRotateScale(xyz(evaluateKeyframes(&position, frame)),
                                                                  xyz(evaluateKeyframes(&rotation, frame)),
                                                                  xyz(evaluateKeyframes(&scale, frame))));
    }
    return samples;
}

void particlemodifierfx::UploadPath(const Matrix& m, Timestep timestep)
{
    const std::vector<Matrix> samples = SamplePath(m);
    // Entries past the last sample keep what an earlier, longer path left there. The sample count
    // in the parameter block tells the shader where the current path ends.
    for (size_t i = 0; i < samples.size(); ++i)
        memcpy(path->shadow.get() + i * kPathSampleBytes, samples[i].m, kPathSampleBytes);
    UploadParams(m, timestep);
    gpubufferWrite(path, 0, path->size, path->shadow.get());
}

void particlemodifierfx::RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep timestep)
{
    // A pass may come without an item matrix; the node's own transform then stands in for it.
    const Matrix m = itemMatrix ? *itemMatrix : NodeTransform();
    // Limited to one pass, so the gizmo is not pushed again for each of the others.
    if (member.gizmo && pass == Renderer::Geometry)
    {
        const float noBox[6] = {};
        renderPushTransformGizmo(this, -1, camera, NodeTransform(), m, noBox, 1);
    }
    // The task may run in several passes, and these modes upload anew in each one. None has
    // nothing to upload, and Process has already done it.
    switch (member.upload)
    {
    case ModifierUpload::EveryPass:
        UploadParams(m, timestep);
        break;
    case ModifierUpload::Surfaces:
        UploadSurfaceParams(timestep);
        break;
    case ModifierUpload::Path:
        UploadPath(m, timestep);
        break;
    case ModifierUpload::None:
    case ModifierUpload::Process:
        break;
    }
}

void particlemodifierfx::Process(RenderList* list, Timestep timestep)
{
    // The constraint only keeps its list of containers downstream up to date. It queues no item
    // and has no record to refresh.
    if (member.upload == ModifierUpload::None)
    {
        downstream.clear();
        collectDownstreamOfTypes({T::ParticleContainer}, output->id, downstream);
        return;
    }
    // Has to come before the render task's upload, which writes into this buffer and reports its
    // number of closest-face entries to the shader.
    if (member.upload == ModifierUpload::Surfaces)
        SizeClosestFaces();
    if (member.upload == ModifierUpload::Process)
        UploadParams(identityMatrix(), timestep);
    // Only reports the problem. The item is still queued, while refreshRecord leaves the code
    // empty so that the modifier has no effect.
    if (member.upload == ModifierUpload::Path && !pathSupported())
        reportComponentStatus(this, 2, "Along Path needs buffer device addresses, which this device does not offer");
    if (member.item != ModifierItem::None)
    {
        RenderTask task;
        // An Idle member still puts an item in the list, but with a task that does nothing. The
        // other task captures this, so the component has to outlive the list that holds it.
        if (member.item != ModifierItem::Idle)
            task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep t)
            { RenderPass(camera, itemMatrix, pass, t); };
        else
            task = [](Camera*, const Matrix*, Renderer::Pass, Timestep) {};
        list->items.push_back(makeRenderItem(task, this, NodeTransform()));
    }
    // Repeated each frame so that the record follows the current buffer and the current state of
    // the code choice.
    refreshRecord();
}
