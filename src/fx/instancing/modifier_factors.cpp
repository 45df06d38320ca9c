#include "fx/instancing/modifier_factors.h"

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "graph/component_links.h"
#include "graph/graph_evaluation.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "renderer/lookup_textures.h"
#include "scene/camera.h"
#include "shaders/modifier_templates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace
{
using namespace declare;
using F = modifierfactorfx;
using P = FactorPack;
using enum FactorField;

const char* const kFunctions[] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
const char* const kScopes[] = {"Per Instance", "Global", nullptr};
const char* const kWaves[] = {"Sine", "Triangle", "Square", nullptr};
const char* const kNoiseTypes[] = {"Simplex", "Simplex2", "Voronoi", nullptr};
const char* const kOutOfBounds[] = {"Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", nullptr};

constexpr CvarDescriptor kMulAdd[] = {
    Float(&F::s0, "Multiply", 1, -10, 10, Animatable),
    Float(&F::s1, "Add", 0, -10, 10, Animatable),
};
constexpr P kMulAddFields[] = {{0, AsFloat, 0}, {4, AsFloat, 1}};

constexpr CvarDescriptor kClamp[] = {
    Bool(&F::s0, "Lower Bound Enable", true),
    Float(&F::s1, "Lower Bound", 0, -10, 10, Animatable),
    Bool(&F::s2, "Upper Bound Enable", true),
    Float(&F::s3, "Upper Bound", 1, -10, 10, Animatable),
};
constexpr P kClampFields[] = {{0, AsFloat, 1}, {4, AsFloat, 3}, {8, AsBool, 0}, {12, AsBool, 2}};

constexpr CvarDescriptor kWrap[] = {
    Float(&F::s0, "Min", 0, -10, 10, Animatable),
    Float(&F::s1, "Max", 1, -10, 10, Animatable),
};
constexpr P kWrapFields[] = {{0, AsFloat, 0}, {4, AsFloat, 1}};

constexpr CvarDescriptor kWave[] = {
    Enum(&F::s0, "Wave Type", kWaves, 0, Animatable),   Bool(&F::s1, "Modulate", false),
    Float(&F::s2, "Frequency", 1, 0, 10, Animatable),   Float(&F::s3, "Phase Shift", 0, 0, 10, Animatable),
    Float(&F::s4, "Amplitude", 1, -10, 10, Animatable), Float(&F::s5, "Base Value", 0, 0, 10, Animatable),
};
constexpr P kWaveFields[] = {{0, AsInt, 0},    {4, AsBool, 1},   {8, AsFloat, 2},
                             {12, AsFloat, 3}, {16, AsFloat, 4}, {20, AsFloat, 5}};

constexpr CvarDescriptor kCurve[] = {
    Curve(&F::s0, "Curve"),
    Float(&F::s1, "Input Range Min", 0, 0, 1),
    Float(&F::s2, "Input Range Max", 1, 0, 1),
    Float(&F::s3, "Output Amplitude", 1, -10, 10, Animatable),
    Float(&F::s4, "Output Base Value", 0, -10, 10, Animatable),
};
constexpr P kCurveFields[] = {{0, CurveRow, 0}, {4, AsFloat, 1}, {8, AsFloat, 2}, {12, AsFloat, 3}, {16, AsFloat, 4}};

constexpr CvarDescriptor kInstanceId[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 0),
    Float(&F::s1, "Multiplier", 1, 0, 10, Animatable),
    Float(&F::s2, "Range", 1, -10, 10, Animatable),
    Float(&F::s3, "Base", 0, -10, 10, Animatable),
    Text(&F::s4, "Info", "Formula: v = ((instance_id * multiplier) %% range) + base", InfoOnly | OneLine),
};
constexpr CvarDescriptor kHash[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 0),
    Float(&F::s1, "Multiplier", 1, 0, 10, Animatable),
    Float(&F::s2, "Range", 1, -10, 10, Animatable),
    Float(&F::s3, "Base", 0, -10, 10, Animatable),
};
constexpr P kFunctionRangeFields[] = {{0, AsInt, 0}, {4, AsFloat, 1}, {8, AsFloat, 2}, {12, AsFloat, 3}};

constexpr CvarDescriptor kNoise[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 0),
    Enum(&F::s1, "Influence Scope", kScopes, 0),
    Enum(&F::s2, "Type", kNoiseTypes, 0),
    Vec3(&F::s3, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s4, "Rotation", {0, 0, 0}, Animatable),
    Vec3(&F::s5, "Noise Domain Scale", {1, 1, 1}, Animatable),
    Vec3(&F::s6, "Noise Domain Offset", {0, 0, 0}, Animatable),
    Float(&F::s7, "Noise Value Scale", 1, 0, 100, Animatable),
    Float(&F::s8, "Noise Value Offset", 0, -10, 10, Animatable),
};
constexpr P kNoiseFields[] = {{0, InverseFrame}, {64, AsVec3, 5},  {76, AsInt, 0}, {80, AsVec3, 6},
                              {92, AsFloat, 7},  {96, AsFloat, 8}, {100, AsInt, 1}};

constexpr CvarDescriptor kRadial[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 1), Enum(&F::s1, "Influence Scope", kScopes, 0),
    Vec3(&F::s2, "Position", {0, 0, 0}, Animatable),  Vec3(&F::s3, "Rotation", {0, 0, 0}, Animatable),
    Vec3(&F::s4, "Radius", {1, 1, 1}, Animatable),    Curve(&F::s5, "Falloff Curve"),
    Bool(&F::s6, "Inverse Falloff", false),           Bool(&F::s7, "Repeat Domain X", false),
    Bool(&F::s8, "Repeat Domain Y", false),           Bool(&F::s9, "Repeat Domain Z", false),
};
constexpr P kRadialFields[] = {{0, InverseFrame}, {64, CurveRow, 5}, {68, AsBool, 6}, {72, AsBool, 7},
                               {76, AsBool, 8},   {80, AsBool, 9},   {84, AsInt, 1},  {88, AsInt, 0}};

constexpr CvarDescriptor kPlane[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 1),
    Enum(&F::s1, "Influence Scope", kScopes, 0),
    Vec3(&F::s2, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s3, "Rotation", {0, 0, 0}, Animatable),
    Float(&F::s4, "Range", 1, 0, 100, Animatable),
    Float(&F::s5, "Gizmo Scale", 1, 0, 100),
    Curve(&F::s6, "Falloff Curve"),
    Bool(&F::s7, "Inverse Falloff", false),
    Bool(&F::s8, "Mirror Domain", false),
    Bool(&F::s9, "Repeat Domain", false),
};
constexpr P kPlaneFields[] = {{0, InverseFrame}, {64, CurveRow, 6}, {68, AsBool, 7}, {72, AsBool, 8},
                              {76, AsBool, 9},   {80, AsInt, 1},    {84, AsInt, 0}};

constexpr CvarDescriptor kQuantize[] = {
    Vec3(&F::s0, "Step", {1, 1, 1}, Animatable),  Vec3(&F::s1, "Offset", {0, 0, 0}, Animatable),
    Bool(&F::s2, "Quantize X", true, Animatable), Bool(&F::s3, "Quantize Y", true, Animatable),
    Bool(&F::s4, "Quantize Z", true, Animatable),
};
constexpr P kQuantizeFields[] = {{0, AsVec3, 0}, {16, AsVec3, 1}, {28, AsBool, 2}, {32, AsBool, 3}, {36, AsBool, 4}};

constexpr CvarDescriptor kRemap[] = {
    Float(&F::s0, "Input Min", 0, 0, 1, Animatable),    Float(&F::s1, "Input Max", 1, 0, 1, Animatable),
    Float(&F::s2, "Output Min", 0, 0, 1, Animatable),   Float(&F::s3, "Output Max", 1, 0, 1, Animatable),
    Enum(&F::s4, "Min Out Of Bounds", kOutOfBounds, 0), Enum(&F::s5, "Max Out Of Bounds", kOutOfBounds, 0),
};
constexpr P kRemapFields[] = {{0, AsFloat, 0},  {4, AsFloat, 1}, {8, AsFloat, 2},
                              {12, AsFloat, 3}, {16, AsInt, 4},  {20, AsInt, 5}};

constexpr CvarDescriptor kNormal[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 0),
    Enum(&F::s1, "Influence Scope", kScopes, 0),
    Vec3(&F::s2, "Direction", {0, 1, 0}, Animatable),
    Bool(&F::s3, "Wrap Around", false),
};
constexpr P kNormalFields[] = {{0, AsVec3, 2}, {12, AsBool, 3}, {16, AsInt, 0}, {20, AsInt, 1}};

constexpr CvarDescriptor kFunctionOnly[] = {Enum(&F::s0, "Modifier Function", kFunctions, 0)};
constexpr P kCustomFields[] = {{0, AsInt, 0}, {4, AlwaysZero}};

constexpr CvarDescriptor kColor[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 0),
    Color(&F::s1, "Color Factor", {0.33f, 0.33f, 0.33f, 0.0f}),
};
constexpr P kColorFields[] = {{0, AsVec4, 1}, {16, AsInt, 0}};

constexpr CvarDescriptor kFromPosition[] = {
    Enum(&F::s0, "Modifier Function", kFunctions, 0),
    Vec3(&F::s1, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s2, "Rotation", {0, 0, 0}, Animatable),
    Vec3(&F::s3, "Scale", {1, 1, 1}, Animatable),
};
constexpr P kFromPositionFields[] = {{0, ForwardFrame}, {64, AsInt, 0}};

constexpr CvarDescriptor kValue[] = {Float(&F::s0, "Value", 1, 0, 1, Animatable)};
constexpr P kSetFields[] = {{0, AsFloat, 0}};

constexpr CvarDescriptor kFrustum[] = {
    Vec3(&F::s0, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s1, "Rotation", {0, 0, 0}, Animatable),
    Float(&F::s2, "Instance Radius", 0, 0, 100),
};
constexpr P kFrustumFields[] = {{0, InverseFrame}, {64, CameraView}, {128, CameraProjection}};

const char* const kMixing[] = {"Override", "Modulate", "Add", nullptr};
const char* const kAxes[] = {"X", "Y", "Z", nullptr};
const char* const kSeeds[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", nullptr};
const char* const kSeedsOrNone[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", "None", nullptr};

constexpr CvarDescriptor kToColor[] = {
    Color(&F::s0, "Color", {1, 1, 1, 1}, Animatable | NoAlpha),
    Enum(&F::s1, "Mixing Mode", kMixing, 0),
    Bool(&F::s2, "Use Gradient", false),
    ResourceName(&F::s3, "Color Gradient", "", PinTypeGradient),
};
constexpr P kToColorFields[] = {{0, AsVec3, 0}, {12, AsBool, 2, 3}, {16, GradientRow, 3}, {20, AsInt, 1}};

constexpr CvarDescriptor kToScale[] = {
    Vec3(&F::s0, "Scale", {1, 1, 1}, Animatable),
    Enum(&F::s1, "Mixing Mode", kMixing, 0),
};
constexpr P kToScaleFields[] = {{0, AsVec3, 0}, {12, AsInt, 1}};

constexpr CvarDescriptor kToFlipbook[] = {
    Float(&F::s0, "Scale", 1, 0, 10, Animatable),
    Int(&F::s1, "Flipbook Cards", 8, Animatable),
};
constexpr P kToFlipbookFields[] = {{0, AsFloat, 0}, {4, AsCount, 1}};

constexpr CvarDescriptor kLookAt[] = {
    Enum(&F::s0, "Axis", kAxes, 0, Animatable),
    Vec3(&F::s1, "Position", {0, 0, 0}, Animatable),
    Bool(&F::s2, "Look Away", false),
};
constexpr P kLookAtFields[] = {{0, AsVec3, 1}, {12, AsBool, 2}, {16, AsInt, 0}};

constexpr CvarDescriptor kRandomizer[] = {
    Vec3(&F::s0, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s1, "Falloff Radius", {1, 1, 1}, Animatable),
    Curve(&F::s2, "Falloff Curve"),
    Enum(&F::s3, "Randomization Input", kSeeds, 0),
    Bool(&F::s4, "Inverse Falloff", false),
    Bool(&F::s5, "Replace Rotation/Scale", false),
    Bool(&F::s6, "Replace Position", false),
    Float(&F::s7, "Randomness", 1, 0, 100),
    Vec3(&F::s8, "Position Modifier Base", {0, 0, 0}),
    Vec3(&F::s9, "Position Modifier Range", {1, 1, 1}),
    Vec3(&F::s10, "Rotation Modifier Base", {0, 0, 0}),
    Vec3(&F::s11, "Rotation Modifier Range", {1, 1, 1}),
    Vec3(&F::s12, "Scale Modifier Base", {1, 1, 1}),
    Vec3(&F::s13, "Scale Modifier Range", {1, 1, 1}),
    ResourceName(&F::s14, "Color Gradient", "", PinTypeGradient),
};
constexpr P kRandomizerFields[] = {{0, AsVec3, 0},      {12, CurveRow, 2},      {16, AsHalfVec3, 1}, {28, AsBool, 4},
                                   {32, AsVec3, 8},     {44, AlwaysZero},       {48, AsVec3, 9},     {60, AsBool, 5},
                                   {64, AsRadians, 10}, {76, AsBool, 6},        {80, AsRadians, 11}, {92, AsInt, 3},
                                   {96, AsVec3, 12},    {108, GradientRow, 14}, {112, AsVec3, 13},   {124, AsFloat, 7}};

constexpr CvarDescriptor kRandomizerV2[] = {
    Enum(&F::s0, "Randomization Input", kSeedsOrNone, 0),
    Bool(&F::s1, "Replace Rotation/Scale", false),
    Bool(&F::s2, "Replace Position", false),
    Vec3(&F::s3, "Position Base", {0, 0, 0}, Animatable),
    Float(&F::s4, "Position Base Factor", 1, 0, 10, Animatable),
    Vec3(&F::s5, "Position Range", {1, 1, 1}, Animatable),
    Float(&F::s6, "Position Range Factor", 1, 0, 10, Animatable),
    Vec3(&F::s7, "Rotation Base", {0, 0, 0}, Animatable),
    Float(&F::s8, "Rotation Base Factor", 1, 0, 10, Animatable),
    Vec3(&F::s9, "Rotation Range", {0, 0, 0}, Animatable),
    Float(&F::s10, "Rotation Range Factor", 1, 0, 10, Animatable),
    Vec3(&F::s11, "Scale Base", {1, 1, 1}, Animatable),
    Float(&F::s12, "Scale Base Factor", 1, 0, 10, Animatable),
    Vec3(&F::s13, "Scale Range", {0, 0, 0}, Animatable),
    Float(&F::s14, "Scale Range Factor", 1, 0, 10, Animatable),
};
constexpr P kRandomizerV2Fields[] = {{0, AsBool, 1},     {4, AlwaysZero},   {8, AsBool, 2},     {12, AsInt, 0},
                                     {16, AsVec3, 3},    {28, AsFloat, 4},  {32, AsVec3, 5},    {44, AsFloat, 6},
                                     {48, AsRadians, 7}, {60, AsFloat, 8},  {64, AsRadians, 9}, {76, AsFloat, 10},
                                     {80, AsVec3, 11},   {92, AsFloat, 12}, {96, AsVec3, 13},   {108, AsFloat, 14}};

using T = ComponentType;
using U = FactorUpload;
using M = FactorFrame;

const FactorMember kMembers[] = {
    {T::ModifierFactorMulAdd, "modifierfactormuladdfx", 16, U::Process, M::None, -1, -1, -1, false, kMulAdd,
     kMulAddFields},
    {T::ModifierFactorClamp, "modifierfactorclampfx", 16, U::Process, M::None, -1, -1, -1, false, kClamp, kClampFields},
    {T::ModifierFactorNoise,
     "modifierfactornoisefx",
     112,
     U::Spatial,
     M::Rigid,
     3,
     4,
     -1,
     true,
     kNoise,
     kNoiseFields,
     {-1, -1, 0, 1, 1, 0},
     -1,
     1,
     2},
    {T::ModifierFactorWrap, "modifierfactorwrapfx", 8, U::Process, M::None, -1, -1, -1, false, kWrap, kWrapFields},
    {T::ModifierFactorWaveTransfer, "modifierfactorwavetransferfx", 24, U::Process, M::None, -1, -1, -1, false, kWave,
     kWaveFields},
    {T::ModifierFactorCurveTransfer, "modifierfactorcurvetransferfx", 20, U::Process, M::None, -1, -1, -1, false,
     kCurve, kCurveFields},
    {T::ModifierFactorDistanceRadial,
     "modifierfactordistanceradialfx",
     92,
     U::GeometryPass,
     M::ScaledVec3,
     2,
     3,
     4,
     true,
     kRadial,
     kRadialFields,
     {-1, -1, -1, 1, 1, 1},
     -1,
     1},
    {T::ModifierFactorDistancePlane,
     "modifierfactordistanceplanefx",
     88,
     U::Spatial,
     M::ScaledFloat,
     2,
     3,
     4,
     true,
     kPlane,
     kPlaneFields,
     {-1, -1, 0, 1, 1, 1},
     5,
     0},
    {T::ModifierFactorInstanceID, "modifierfactorinstanceidfx", 16, U::EveryPass, M::None, -1, -1, -1, false,
     kInstanceId, kFunctionRangeFields},
    {T::ModifierFactorHash, "modifierfactorhashfx", 16, U::EveryPass, M::None, -1, -1, -1, false, kHash,
     kFunctionRangeFields},
    {T::ModifierFactorQuantizePosition, "modifierfactorquantizepositionfx", 40, U::Process, M::None, -1, -1, -1, false,
     kQuantize, kQuantizeFields},
    {T::ModifierFactorRangeRemap, "modifierfactorrangeremapfx", 24, U::Process, M::None, -1, -1, -1, false, kRemap,
     kRemapFields},
    {T::ModifierFactorNormal, "modifierfactornormalfx", 32, U::EveryPass, M::None, -1, -1, -1, false, kNormal,
     kNormalFields},
    {T::ModifierFactorFromCustom, "modifierfactorfromcustomfx", 16, U::EveryPass, M::None, -1, -1, -1, false,
     kFunctionOnly, kCustomFields},
    {T::ModifierFactorFromColor, "modifierfactorfromcolorfx", 32, U::EveryPass, M::None, -1, -1, -1, false, kColor,
     kColorFields},
    {T::ModifierFactorFromPosition, "modifierfactorfrompositionfx", 80, U::EveryPass, M::ScaledVec3, 1, 2, 3, false,
     kFromPosition, kFromPositionFields},
    {T::ModifierFactorSet, "modifierfactorsetfx", 4, U::Process, M::None, -1, -1, -1, false, kValue, kSetFields},
    {T::ModifierFactorAbsolute, "modifierfactorabsolutefx", 0, U::None, M::None, -1, -1, -1, false, kValue, {}},
    {T::ModifierFactorUseWorldPosition,
     "modifierfactoruseworldpositionfx",
     0,
     U::None,
     M::None,
     -1,
     -1,
     -1,
     false,
     {},
     {}},
    {T::ModifierFactorUseLocalPosition,
     "modifierfactoruselocalpositionfx",
     0,
     U::None,
     M::None,
     -1,
     -1,
     -1,
     false,
     {},
     {}},
    {T::ModifierFactorFrustumCull,
     "modifierfactorfrustumcullfx",
     196,
     U::GeometryPass,
     M::Rigid,
     0,
     1,
     -1,
     true,
     kFrustum,
     kFrustumFields,
     {0, 0, 0, 0, 0, 0},
     -1,
     1},
    // Instance modifiers, after every factor.
    {.type = T::InstanceModifierRandomizer,
     .className = "instancemodifierrandomizerfx",
     .bytes = 128,
     .upload = U::Process,
     .frame = M::ScaledVec3,
     .position = 0,
     .scale = 1,
     .transformable = true,
     .cvars = kRandomizer,
     .fields = kRandomizerFields,
     .gizmoMode = 1,
     .kind = PinTypeInstanceModifier},
    {.type = T::InstanceModifierRandomizer2,
     .className = "instancemodifierrandomizer2fx",
     .bytes = 112,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kRandomizerV2,
     .fields = kRandomizerV2Fields,
     .kind = PinTypeInstanceModifier},
    {.type = T::InstanceModifierFactorToColor,
     .className = "instancemodifierfactortocolorfx",
     .bytes = 24,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kToColor,
     .fields = kToColorFields,
     .kind = PinTypeInstanceModifier},
    {.type = T::InstanceModifierFactorToScale,
     .className = "instancemodifierfactortoscalefx",
     .bytes = 16,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kToScale,
     .fields = kToScaleFields,
     .kind = PinTypeInstanceModifier},
    {.type = T::InstanceModifierFactorToFlipbook,
     .className = "instancemodifierfactortoflipbookfx",
     .bytes = 8,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kToFlipbook,
     .fields = kToFlipbookFields,
     .kind = PinTypeInstanceModifier},
    {.type = T::InstanceModifierLookAt,
     .className = "instancemodifierlookatfx",
     .bytes = 20,
     .upload = U::EveryPass,
     .frame = M::Rigid,
     .position = 1,
     .transformable = true,
     .cvars = kLookAt,
     .fields = kLookAtFields,
     .box = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f},
     .gizmoMode = 1,
     .kind = PinTypeInstanceModifier},
};

// The factors come first: hosts that take only factors are handed that part.
const size_t kFactorRows = size_t(std::find_if(std::begin(kMembers), std::end(kMembers),
                                               [](const FactorMember& m) { return m.kind != PinTypeModifierFactor; }) -
                                  std::begin(kMembers));

const char* pinNameOf(int32_t kind)
{
    if (kind == PinTypeVertexModifier)
        return "vm";
    return kind == PinTypeInstanceModifier ? "im" : "mf";
}

constexpr PinDescriptor kFactorPins[] = {Output<&F::record>("mf", PinTypeModifierFactor)};
constexpr PinDescriptor kInstanceModifierPins[] = {Output<&F::record>("im", PinTypeInstanceModifier)};
constexpr PinDescriptor kVertexModifierPins[] = {Output<&F::record>("vm", PinTypeVertexModifier)};

vec3 vec3Of(const Cvar& cvar) { return {cvar.value.x, cvar.value.y, cvar.value.z}; }

} // namespace

Matrix cvarFrame(const Cvar& position, const Cvar* rotation, vec3 scale)
{
    Matrix m;
    if (rotation)
        m = entRotationFromEuler(rotation->value.x, rotation->value.y, rotation->value.z);
    else
        mat4Identity(&m);
    const float s[3] = {scale.x, scale.y, scale.z};
    const float t[3] = {position.value.x, position.value.y, position.value.z};
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= s[c];
        m.m[4 * r + 3] = t[r];
    }
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}

namespace
{
int32_t gradientRowOf(const Cvar& name)
{
    if (name.string_value.empty())
        return -1;
    const auto* resource = dynamic_cast<GradientResource*>(get_by_name_type(name.string_value, PinTypeGradient));
    return resource && resource->gradient ? resource->gradient->textureRow : -1;
}

Matrix inverseOf(const Matrix& m)
{
    Matrix inverse;
    matrixInverseAffine(m, inverse);
    return inverse;
}

// a . b with a on the left.
Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix out;
    mat4Mul(&b, &out, &a);
    return out;
}

// Started afresh on every upload, so the directions depend on the randomisation alone.
void waveDirections(float randomization, uint32_t words[64])
{
    uint32_t x = 124242u, y = 1190164922u, z = 362560311u;
    for (int i = 0; i < 64; ++i)
    {
        uint32_t t = x ^ (x << 16);
        t ^= t >> 5;
        t ^= t << 1;
        x = y;
        y = z;
        z = t ^ x ^ y;
        const float angle = (float(z & 0x7fffu) / 32767.0f * 2.0f - 1.0f) * randomization * 3.1415927f;
        words[i] = uint32_t(floatToHalf(std::cos(angle))) << 16 | floatToHalf(std::sin(angle));
    }
}

// R' S: the rotation with the shift in rows 0 and 1, its first two columns scaled.
Matrix uvTransform(const Cvar& rotation, const Cvar& scale, const Cvar& shift)
{
    Matrix m = entRotationFromEuler(rotation.value.x, rotation.value.y, rotation.value.z);
    const float s[2] = {scale.value.x, scale.value.y};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            m.m[4 * r + c] *= s[c];
    m.m[3] = shift.value.x;
    m.m[7] = shift.value.y;
    m.m[11] = 0.0f;
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}
} // namespace

std::span<const FactorMember> modifierFactorMembers() { return std::span(kMembers).first(kFactorRows); }

const FactorMember* modifierFactorMember(ComponentType type)
{
    for (const FactorMember& member : kMembers)
        if (member.type == type)
            return &member;
    return nullptr;
}

Matrix BuildCvarTransform(EngineComponent* component)
{
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
    Matrix identity;
    mat4Identity(&identity);
    if (!component->GetTransformVariables(&position, &rotation, &scale) || !position || !rotation)
        return identity;
    return cvarFrame(*position, rotation, {1, 1, 1});
}

std::span<const PinDescriptor> factorPins(const FactorMember& member)
{
    if (member.kind == PinTypeVertexModifier)
        return kVertexModifierPins;
    if (member.kind == PinTypeInstanceModifier)
        return kInstanceModifierPins;
    return kFactorPins;
}

void fxModifierFactorsRegisterComponents()
{
    for (const ComponentDescriptor& descriptor : factorDescriptors<kMembers>())
        componentRegistryRegister({&descriptor});
}

modifierfactorfx::modifierfactorfx(const FactorMember& member, const std::string& name)
    : EngineComponent(member.type, name), member(member),
      templates(modifierTemplateFind(ComponentRegistry[size_t(member.type)].typeName, pinNameOf(member.kind))),
      record(member.kind, fmt::format("{0}/{1}", member.className, name))
{
    if (member.kind == PinTypeVertexModifier)
        record.stage = 1;
    beginDeclaredBranch();
}

modifierfactorfx::~modifierfactorfx()
{
    if (buffer)
        gpubufferRelease(buffer);
}

Cvar& modifierfactorfx::slot(int8_t index)
{
    Cvar* const slots[kSlots] = {&s0, &s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8, &s9, &s10, &s11, &s12, &s13, &s14};
    return *slots[index];
}

bool modifierfactorfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    if (!member.transformable)
        return false;
    *position = &slot(member.position);
    *rotation = member.rotation >= 0 && member.reportsRotation ? &slot(member.rotation) : nullptr;
    *scale = member.scale >= 0 ? &slot(member.scale) : nullptr;
    return true;
}

void modifierfactorfx::OnDeclared()
{
    // std140 reads the whole rounded struct: a shorter uniform range than its block is invalid, so the buffer
    // takes the rounded size and the documented bytes come first.
    if (member.bytes > 0)
        buffer = gpubufferCreate(record.name, modifierFactorBufferSize(member.bytes));
    for (OutputPin* pin : allOutputs)
        if (pin->name == pinNameOf(member.kind))
            output = pin;
    // Either the texts wait for the configuration, or the buffer does.
    if (member.bufferAtCreation)
    {
        record.paramsBuffer = buffer;
        return;
    }
    record.paramsBuffer = nullptr;
    if (templates)
    {
        record.codeTemplate = templates->code(0);
        record.paramsTemplate = templates->params;
    }
}

void modifierfactorfx::refreshRecord()
{
    record.paramsBuffer = buffer;
    if (!templates)
        return;
    if (member.program >= 0)
        record.codeTemplate = slot(member.program).string_value;
    else
        record.codeTemplate = templates->code(member.codeChoice >= 0 ? int32_t(slot(member.codeChoice).value.x) : 0);
    record.paramsTemplate = templates->params;
}

void modifierfactorfx::PostConfigure()
{
    refreshRecord();
    if (member.stage == FactorStage::Local || member.stage == FactorStage::LocalOnEdit)
        record.stage = 0;
    else if (member.stage == FactorStage::FromCvar)
        record.stage = int32_t(slot(member.stageCvar).value.x);
}

Matrix modifierfactorfx::OwnFrame()
{
    Matrix identity;
    mat4Identity(&identity);
    const Cvar* rotation = member.rotation >= 0 ? &slot(member.rotation) : nullptr;
    switch (member.frame)
    {
    case FactorFrame::None:
        return identity;
    case FactorFrame::Rigid:
        return cvarFrame(slot(member.position), rotation, {1, 1, 1});
    case FactorFrame::ScaledVec3:
        return cvarFrame(slot(member.position), rotation, vec3Of(slot(member.scale)));
    case FactorFrame::ScaledFloat:
    {
        const float s = slot(member.scale).value.x;
        return cvarFrame(slot(member.position), rotation, {s, s, s});
    }
    }
    return identity;
}

void packFactorFields(std::span<const FactorPack> fields, std::span<Cvar* const> slots, const FactorFrames& frames,
                      uint8_t* shadow)
{
    auto slot = [&slots](int8_t index) -> Cvar& { return *slots[size_t(index)]; };
    const Matrix& effective = *frames.effective;
    Camera* camera = frames.camera;
    auto put = [shadow](uint16_t offset, const void* data, size_t size) { memcpy(shadow + offset, data, size); };
    for (const FactorPack& pack : fields)
    {
        const vec4 v = pack.slot >= 0 ? slot(pack.slot).value : vec4{0, 0, 0, 0};
        switch (pack.field)
        {
        case AsFloat:
            put(pack.offset, &v.x, 4);
            break;
        case AsInt:
        {
            const int32_t i = int32_t(v.x);
            put(pack.offset, &i, 4);
            break;
        }
        case AsBool:
        {
            const bool gated = pack.gate >= 0 && gradientRowOf(slot(pack.gate)) < 0;
            const int32_t i = v.x > 0.5f && !gated ? 1 : 0;
            put(pack.offset, &i, 4);
            break;
        }
        case AsVec3:
            put(pack.offset, &v, 12);
            break;
        case AsVec4:
            put(pack.offset, &v, 16);
            break;
        case AsSplat4:
        {
            const float splat[4] = {v.x, v.x, v.x, v.x};
            put(pack.offset, splat, 16);
            break;
        }
        case AsRadians:
        {
            const float radians[3] = {v.x * 3.1415927f / 180.0f, v.y * 3.1415927f / 180.0f, v.z * 3.1415927f / 180.0f};
            put(pack.offset, radians, 12);
            break;
        }
        case AsHalfVec3:
        {
            const float half[3] = {v.x * 0.5f, v.y * 0.5f, v.z * 0.5f};
            put(pack.offset, half, 12);
            break;
        }
        case AsCount:
        {
            const int32_t count = std::max(1, int32_t(v.x));
            put(pack.offset, &count, 4);
            break;
        }
        case GradientRow:
        {
            const int32_t row = gradientRowOf(slot(pack.slot));
            put(pack.offset, &row, 4);
            break;
        }
        case CurveRow:
        {
            Cvar& curve = slot(pack.slot);
            const int32_t row = curve.curve ? curveTextureAddCurve(*curve.curve) : -1;
            put(pack.offset, &row, 4);
            break;
        }
        case AlwaysZero:
        {
            const int32_t zero = 0;
            put(pack.offset, &zero, 4);
            break;
        }
        case InverseFrame:
        {
            Matrix inverse;
            matrixInverseAffine(effective, inverse);
            put(pack.offset, inverse.m, 64);
            break;
        }
        case ForwardFrame:
            put(pack.offset, frames.own->m, 64);
            break;
        case EffectiveFrame:
            put(pack.offset, effective.m, 64);
            break;
        case CameraView:
            if (camera)
                put(pack.offset, camera->view.m, 64);
            break;
        case CameraProjection:
            if (camera)
                put(pack.offset, camera->projection.m, 64);
            break;
        case TransformHeader:
        {
            const Matrix& own = *frames.own;
            const Matrix ownInverse = inverseOf(own);
            const Matrix toModifier = product(ownInverse, effective);
            const Matrix header[6] = {inverseOf(effective), effective,  own,
                                      ownInverse,           toModifier, inverseOf(toModifier)};
            put(pack.offset, header, sizeof(header));
            break;
        }
        case AsAngle:
        {
            const float radians = float(double(v.x / 180.0f) * 3.14159265358979323846);
            put(pack.offset, &radians, 4);
            break;
        }
        case AsAtLeastOne:
        {
            const int32_t i = int32_t(v.x) >= 1 ? 1 : 0;
            put(pack.offset, &i, 4);
            break;
        }
        case AsOctaveCount:
        {
            const int32_t count = int32_t(std::clamp(v.x, 1.0f, 128.0f));
            put(pack.offset, &count, 4);
            break;
        }
        case AlwaysOne:
        {
            const float one = 1.0f;
            put(pack.offset, &one, 4);
            break;
        }
        case WaveDirections:
        {
            uint32_t words[64];
            waveDirections(v.x, words);
            put(pack.offset, words, sizeof(words));
            break;
        }
        case UvTransform:
        {
            const Matrix uv = uvTransform(slot(frames.rotation), slot(frames.scale), slot(pack.slot));
            put(pack.offset, uv.m, 64);
            break;
        }
        case MaterialIndex:
            put(pack.offset, &frames.materialIndex, 4);
            break;
        case TextureFlag:
            put(pack.offset, &frames.textureFlag, 4);
            break;
        case FrameTranslation:
        {
            const float t[3] = {effective.m[3], effective.m[7], effective.m[11]};
            put(pack.offset, t, 12);
            break;
        }
        case DegreesToRadian:
        {
            const float radians = float(double(v.x) * 3.14159265358979323846 / 180.0);
            put(pack.offset, &radians, 4);
            break;
        }
        case EulerAxis:
        {
            const Matrix r = entRotationFromEuler(v.x, v.y, v.z);
            const float axis[3] = {r.m[2], r.m[6], r.m[10]};
            put(pack.offset, axis, 12);
            break;
        }
        case TimeStep:
            put(pack.offset, &frames.timeStep, 4);
            break;
        }
    }
}

void modifierfactorfx::UploadParams(const Matrix& effective, Camera* camera)
{
    if (!buffer)
        return;
    Cvar* slots[kSlots];
    for (int8_t i = 0; i < kSlots; ++i)
        slots[i] = &slot(i);
    const Matrix own = OwnFrame();
    packFactorFields(member.fields, slots,
                     {&effective, &own, camera, member.rotation, member.scale, materialIndex, textureFlag},
                     buffer->shadow.get());
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
}

void modifierfactorfx::pushGizmo(Camera* camera, const Matrix& world)
{
    float box[6];
    std::copy(std::begin(member.box), std::end(member.box), box);
    if (member.gizmoScale >= 0)
        for (int i : {0, 1, 3, 4})
            box[i] *= slot(member.gizmoScale).value.x;
    if (member.gizmoExtent >= 0)
    {
        const vec4 extent = slot(member.gizmoExtent).value;
        const float half[3] = {extent.x, extent.y, extent.z};
        for (int i = 0; i < 3; ++i)
        {
            box[i] = -half[i];
            box[i + 3] = half[i];
        }
    }
    renderPushTransformGizmo(this, -1, camera, OwnFrame(), world, box, member.gizmoMode);
}

void modifierfactorfx::RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass)
{
    Matrix identity;
    mat4Identity(&identity);
    Matrix w = itemMatrix ? *itemMatrix : identity;
    switch (member.upload)
    {
    case FactorUpload::None:
    case FactorUpload::Process:
    case FactorUpload::EveryPass:
        if (member.transformable && pass == Renderer::Geometry)
            pushGizmo(camera, w);
        if (member.upload == FactorUpload::EveryPass)
            UploadParams(identity, camera);
        return;
    case FactorUpload::ItemPass:
        UploadParams(w, camera);
        refreshRecord();
        if (member.stage != FactorStage::Fixed)
            record.stage = 0;
        if (pass == Renderer::Geometry)
            pushGizmo(camera, w);
        return;
    case FactorUpload::Spatial:
    case FactorUpload::GeometryPass:
        break;
    }
    const bool spatial = member.upload == FactorUpload::Spatial;
    if (!spatial && pass != Renderer::Geometry)
        return;
    const std::vector<Matrix> downstream = collectDownstreamRendererItems(output->id);
    if (spatial && !downstream.empty() &&
        (!entityOutput || findComponentsConnectedTo(ComponentType::Any, entityOutput->id).empty()))
    {
        Matrix placed;
        mat4Mul(&w, &placed, &downstream.front());
        w = placed;
    }
    if (pass == Renderer::Geometry)
        pushGizmo(camera, w);
    const bool inRendererSpace =
        spatial ? !downstream.empty() : downstream.size() == 1 && hasInstanceModifierConsumer(output->id);
    Matrix effective = w;
    if (inRendererSpace)
    {
        Matrix inverse;
        matrixInverseAffine(downstream.front(), inverse);
        mat4Mul(&w, &effective, &inverse);
    }
    UploadParams(effective, camera);
}

void modifierfactorfx::handOverTexture()
{
    materialIndex = 0;
    const std::string& name = slot(member.texture).string_value;
    const auto* resource =
        name.empty() ? nullptr : dynamic_cast<TextureResource*>(get_by_name_type(name, PinTypeTexture));
    if (!resource || !resource->texture)
        return;
    // An entry the shaders read the texture through; the record's defaults are the remaining fields.
    SurfaceMaterialRecord entry;
    entry.albedoTexture = resource->texture;
    entry.shadowCast = 1;
    entry.shadowReceive = 1;
    Matrix identity;
    mat4Identity(&identity);
    materialIndex = frameMaterialsAppend(entry, identity);
    textureFlag = resource->texture->flipY;
}

void modifierfactorfx::countDownProgram()
{
    record.paramsBuffer = buffer;
    if (programCountdown <= 0 || --programCountdown > 0)
        return;
    refreshRecord();
    if (output)
        notifyOutputChanged(output->id);
}

void modifierfactorfx::Process(RenderList* list, Timestep)
{
    Matrix identity;
    mat4Identity(&identity);
    if (member.upload == FactorUpload::Process)
        UploadParams(identity, nullptr);
    if (member.kind == PinTypeVertexModifier && member.upload == FactorUpload::Process)
    {
        // No item: these write their buffer here and ask for no gizmo.
        if (member.program >= 0)
            countDownProgram();
        else
            refreshRecord();
        return;
    }
    if (member.texture >= 0)
        handOverTexture();
    auto task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    { RenderPass(camera, itemMatrix, pass); };
    list->items.push_back(makeRenderItem(task, this, member.transformable ? OwnFrame() : identity));
    if (member.kind != PinTypeVertexModifier)
        refreshRecord();
}

void modifierfactorfx::VariableResourceModified(Cvar* cvar)
{
    if (member.stage == FactorStage::LocalOnEdit)
        record.stage = 0;
    if (member.stageCvar >= 0)
    {
        record.stage = int32_t(slot(member.stageCvar).value.x);
        if (cvar == &slot(member.stageCvar) && output)
            notifyOutputChanged(output->id);
    }
    if (member.program >= 0 && cvar == &slot(member.program))
        programCountdown = kProgramDelay;
    if (member.codeChoice >= 0 && cvar == &slot(member.codeChoice) && output)
        notifyOutputChanged(output->id);
}
