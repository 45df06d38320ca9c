/*
 * Six value nodes share one class, and a row of kMembers gives each its cvars, its formula and its
 * readout prefix. Process runs the row's formula on the generic fields first to fifth and the
 * current time, then puts the three results and a component mask into the output that the "value"
 * pin publishes. What a generic field means depends on the row, so a formula and its cvar table
 * have to agree.
 */
#include "fx/instancing/value_nodes.h"

#include "fx/instancing/perlin_noise.h"
#include "graph/member_table.h"

#include <fmt/format.h>

#include <cmath>

namespace
{
using namespace declare;
using Node = valuenodefx;

// Adds one scalar to x, y and z of the base; its w is not used.
vec3 shifted(float v, const vec4& base) { return {v + base.x, v + base.y, v + base.z}; }

vec3 linear(const Node& node, float seconds)
{
    const float frequency = node.second.asFloat(), scale = node.third.asFloat(), wrap = node.fourth.asFloat();
    float v = frequency * seconds;
    // A wrap of 0 turns wrapping off, and fmod by 0 would give NaN. The wrap acts before the
    // scale: frequency 2 at 3 seconds is 6, a wrap of 5 leaves 1, and a scale of 10 makes it 10.
    if (wrap > 0.0f)
        v = std::fmod(v, wrap);
    return shifted(v * scale, node.first.value);
}

vec3 wave(const Node& node, float seconds)
{
    // The period differs by type: the sine takes p as radians and repeats every 2 pi, the triangle
    // repeats every 2 and the sawtooth every 1. For p from 0 up, the sine swings between -1 and 1
    // while the other two stay within 0 and 1.
    const float p = node.first.asFloat() * seconds;
    float w = 0.0f; // a type beyond the list makes no wave
    switch (node.fourth.asInt())
    {
    case 0:
        w = std::sin(p);
        break;
    case 1:
    {
        const float b = std::fmod(p, 2.0f);
        // Folds the second half of the period back down: p = 3.5 leaves b = 1.5, which gives 0.5.
        w = b > 1.0f ? 2.0f - b : b;
        break;
    }
    case 2:
        w = std::fmod(p, 1.0f);
        break;
    default:
        break;
    }
    return shifted(w * node.second.asFloat(), node.third.value);
}

vec3 manual(const Node& node, float)
{
    const float single = node.first.asFloat();
    const vec4& triple = node.second.value;
    return {triple.x + single, triple.y + single, triple.z + single};
}

// Time plays no part; the result moves only when a cvar does. The field is zero at integer
// coordinates, so the default phase of 0 gives base * scale. The absolute value is taken last,
// after base and scale, and all three components get the same number.
vec3 noise(const Node& node, float)
{
    const float frequency = node.first.asFloat(), scale = node.second.asFloat(), base = node.fourth.asFloat();
    const vec4& phase = node.third.value;
    float v = (GetPerlinNoise().Noise(frequency * phase.x, frequency * phase.y, frequency * phase.z) + base) * scale;
    if (node.fifth.isOn())
        v = std::fabs(v);
    return {v, v, v};
}

vec3 multiplyAdd(const Node& node, float)
{
    const vec4 &a = node.first.value, &b = node.second.value, &add = node.third.value;
    return {a.x * b.x + add.x, a.y * b.y + add.y, a.z * b.z + add.z};
}

// A zero step in one component passes that component through: dividing by it would feed NaN onwards.
float quantized(float input, float step, float offset)
{
    // The offset shifts the grid of steps: it is added before rounding down and taken off
    // afterwards. Input 7 with step 2 and offset 0.5 gives floor(3.75) * 2 - 0.5 = 5.5. Negative
    // input also rounds down: -1 with step 2 and no offset gives -2.
    return step == 0.0f ? input : std::floor((input + offset) / step) * step - offset;
}

vec3 quantize(const Node& node, float)
{
    const vec4 &input = node.first.value, &step = node.second.value, &offset = node.third.value;
    // Written as a negated comparison so that a NaN in the step also passes the input through; a
    // plain "<= 0" would let it reach the division.
    if (!(std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z) > 0.0f))
        return {input.x, input.y, input.z};
    return {quantized(input.x, step.x, offset.x), quantized(input.y, step.y, offset.y),
            quantized(input.z, step.z, offset.z)};
}

constexpr const char* kWaveTypes[] = {"Sine", "Triangle", "Sawtooth", nullptr};

#define VALUE_OUTPUTS                                                                                                  \
    Bool(&Node::outputX, "OutputX", true), Bool(&Node::outputY, "OutputY", true), Bool(&Node::outputZ, "OutputZ", true)
#define VALUE_READOUT Text(&Node::values, "Values", "", InfoOnly | OneLine)

// Here "first" is the frequency and "third" the base; in the linear table below "first" is the
// base. The formulas read the fields, not the labels, so a row bound to another field changes the
// result without any compile error.
constexpr CvarDescriptor kWaveCvars[] = {Float(&Node::first, "frequency", 1, 0, 100),
                                         Float(&Node::second, "scale", 1, 0, 10),
                                         Vec3(&Node::third, "base", {0, 0, 0}),
                                         Enum(&Node::fourth, "type", kWaveTypes, 0),
                                         VALUE_OUTPUTS,
                                         VALUE_READOUT};
constexpr CvarDescriptor kLinearCvars[] = {Vec3(&Node::first, "base", {0, 0, 0}, Animatable),
                                           Float(&Node::second, "frequency", 1, 0, 100),
                                           Float(&Node::third, "scale", 1, 0, 10, Animatable),
                                           Float(&Node::fourth, "wrap ar", 0, 0, 100),
                                           VALUE_OUTPUTS,
                                           VALUE_READOUT};
// There is no readout cvar here, and the row in kMembers has a null prefix to match, so Process
// leaves the text alone.
constexpr CvarDescriptor kManualCvars[] = {Float(&Node::first, "value 1", 0, 0, 1000, Animatable),
                                           Vec3(&Node::second, "value 3", {0, 0, 0}, Animatable), VALUE_OUTPUTS};
constexpr CvarDescriptor kNoiseCvars[] = {Float(&Node::first, "Frequency", 1, 0, 100),
                                          Float(&Node::second, "Scale", 1, 0, 10),
                                          Vec3(&Node::third, "Phase", {0, 0, 0}),
                                          Float(&Node::fourth, "Base", 0, -10, 10),
                                          Bool(&Node::fifth, "Absolute Value", false),
                                          VALUE_OUTPUTS,
                                          VALUE_READOUT};
constexpr CvarDescriptor kMultiplyAddCvars[] = {
    Vec3(&Node::first, "Multiply A", {0, 0, 0}, Animatable), Vec3(&Node::second, "Multiply B", {0, 0, 0}, Animatable),
    Vec3(&Node::third, "Add", {0, 0, 0}, Animatable), VALUE_OUTPUTS, VALUE_READOUT};
constexpr CvarDescriptor kQuantizeCvars[] = {
    Vec3(&Node::first, "Input", {0, 0, 0}), Vec3(&Node::second, "Step", {1, 1, 1}, Animatable),
    Vec3(&Node::third, "Offset", {0, 0, 0}, Animatable), VALUE_OUTPUTS, VALUE_READOUT};
#undef VALUE_OUTPUTS
#undef VALUE_READOUT

constexpr PinDescriptor kPins[] = {Output<&Node::output>("value", PinTypeValue)};

// Each number is padded to 7 characters and shows 3 significant digits, so 0.12345 appears as
// 0.123 after two spaces.
constexpr const char* kReadout = "X:{0:7.3} Y:{1:7.3} Z:{2:7.3}";
constexpr const char* kNoiseReadout = "[V = (Noise() + Base) * Scale] ";

constexpr ComponentKind kValue = ComponentKind::Value;
// Each row lists the component's identity, its cvar table, its formula and the text put before the
// readout. A null prefix means that no readout is written.
constexpr ValueNodeMember kMembers[] = {
    {{ComponentType::ValueWave, "ValueWave", kValue, "Value: Wave"}, kWaveCvars, wave, ""},
    {{ComponentType::ValueLinear, "ValueLinear", kValue, "Value: Linear"}, kLinearCvars, linear, ""},
    {{ComponentType::ValueManual, "ValueManual", kValue, "Value: Manual"}, kManualCvars, manual, nullptr},
    {{ComponentType::ValueNoise, "ValueNoise", kValue, "Value: Noise"}, kNoiseCvars, noise, kNoiseReadout},
    {{ComponentType::ValueMultiplyAdd, "ValueMultiplyAdd", kValue, "Value: MultiplyAdd"},
     kMultiplyAddCvars,
     multiplyAdd,
     ""},
    {{ComponentType::ValueQuantize, "ValueQuantize", kValue, "Value: Quantize"}, kQuantizeCvars, quantize, ""},
};

// Every type has the one "value" output.
std::span<const PinDescriptor> valuePins(const ValueNodeMember&) { return kPins; }
} // namespace

static const ComponentRegistration registration{MemberTable<valuenodefx, kMembers, &valuePins>::descriptors()};

valuenodefx::valuenodefx(const ValueNodeMember& member, const std::string& name)
    : EngineComponent(member.row.type, name), member(member),
      output(fmt::format("{0}/internal/output", name), {0, 0, 0})
{
    beginDeclaredBranch();
}

void valuenodefx::Process(RenderList*, Timestep timestep)
{
    const vec3 v = member.formula(*this, timestep.time);
    output.values = {v.x, v.y, v.z};
    // One bit per component: x is 1, y is 2, z is 4, so x and z alone give 5. The values above are
    // stored in full even for components that are switched off; only the mask tells them apart.
    output.mask = (outputX.isOn() ? 1 : 0) | (outputY.isOn() ? 2 : 0) | (outputZ.isOn() ? 4 : 0);
    if (member.readoutPrefix)
        values.string_value = member.readoutPrefix + fmt::format(kReadout, v.x, v.y, v.z);
}

void valuenodefx::OnInputChanged(int32_t inputPinId)
{
    // Only the first input leads to a new configuration; the node then configures itself before
    // telling the consumers of its output.
    if (allInputs.empty() || allInputs.front()->id != inputPinId)
        return;
    PreConfigure();
    notifyOutputChanged(allOutputs.front()->id);
}
