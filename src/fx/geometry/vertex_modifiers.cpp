#include "fx/geometry/vertex_modifiers.h"

namespace
{
using namespace declare;
using F = modifierfactorfx;
using P = FactorPack;
using enum FactorField;

const char* const kScopes[] = {"Per Instance", "Global", nullptr};
const char* const kDisplacementModes[] = {"Along Normal", "Radial", nullptr};
const char* const kBlendModes[] = {"Blend Angle", "Blend Transformed Position", nullptr};
const char* const kClampModes[] = {"Clamp UV", "Wrap UV", nullptr};
const char* const kPlanes[] = {"Plane YZ", "Plane XZ", "Plane XY", nullptr};
const char* const kOverrideModes[] = {"X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial", nullptr};
const char* const kStages[] = {"Local Space", "World Space", nullptr};
const char* const kMixing[] = {"Override", "Modulate", "Add", nullptr};

constexpr CvarDescriptor kNoise[] = {
    Enum(&F::s0, "Influence Scope", kScopes, 0),
    Vec3(&F::s1, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s2, "Rotation", {0, 0, 0}, Animatable),
    Vec3(&F::s3, "Radius", {1, 1, 1}, Animatable),
    Enum(&F::s4, "Displacement Mode", kDisplacementModes, 0),
    Curve(&F::s5, "Falloff Curve"),
    Bool(&F::s6, "Inverse Falloff", false),
    Bool(&F::s7, "Relative to Modifier", true),
    Vec3(&F::s8, "Strength", {1, 1, 1}, Animatable),
    Vec3(&F::s9, "Noise Scale", {1, 1, 1}, Animatable),
    Float(&F::s10, "Noise Base", 0.5f, 0, 2),
    Vec3(&F::s11, "Noise Phase 3D", {0, 0, 0}),
    Float(&F::s12, "Noise Phase Time", 0, -100, 100, Animatable),
    Bool(&F::s13, "Absolute Noise Value", false),
};
constexpr P kNoiseFields[] = {{0, TransformHeader}, {384, AsVec3, 11}, {396, AsFloat, 12}, {400, AsVec3, 9},
                              {412, CurveRow, 5},   {416, AsVec3, 8},  {428, AsBool, 6},   {432, AsVec3, 1},
                              {444, AsInt, 7},      {448, AsVec3, 3},  {460, AsInt, 4},    {464, AsFloat, 10},
                              {468, AsBool, 13},    {472, AsInt, 0}};

constexpr CvarDescriptor kTwist[] = {
    Vec3(&F::s0, "Position", {0, 0, 0}),   Vec3(&F::s1, "Rotation", {0, 0, 0}),
    Vec3(&F::s2, "Radius", {1, 1, 1}),     Enum(&F::s3, "Blend Mode", kBlendModes, 0),
    Curve(&F::s4, "Falloff Curve"),        Bool(&F::s5, "Inverse Falloff", false),
    Vec3(&F::s6, "Twist Axis", {0, 0, 1}), Float(&F::s7, "Angle", 0, -10, 10, Animatable),
};
constexpr P kTwistFields[] = {{0, TransformHeader},   {384, AsVec3, 6}, {396, AsAngle, 7},  {400, AsVec3, 0},
                              {412, AsAtLeastOne, 3}, {416, AsVec3, 2}, {428, CurveRow, 4}, {432, AsBool, 5}};

constexpr CvarDescriptor kCustom[] = {
    Vec3(&F::s0, "Param 0", {0, 0, 0}, Animatable),
    Vec3(&F::s1, "Param 1", {0, 0, 0}, Animatable),
    Vec3(&F::s2, "Param 2", {0, 0, 0}, Animatable),
    Text(&F::s3, "program", "\n\n"),
};
constexpr P kCustomFields[] = {{0, AsVec3, 0}, {16, AsVec3, 1}, {32, AsVec3, 2}};

constexpr CvarDescriptor kUV[] = {
    Vec3(&F::s0, "Position", {0, 0, 0}),
    Enum(&F::s1, "Stage", kStages, 1),
    Vec2(&F::s2, "Shift", 0, 0),
    Vec2(&F::s3, "Scale", 1, 1),
    Vec3(&F::s4, "Rotation", {0, 0, 0}),
    Bool(&F::s5, "Override Original", false),
    Enum(&F::s6, "Override Mode", kOverrideModes, 0),
};
// The override flag is its first byte: a 32-bit 0 or 1 has the same bytes.
constexpr P kUVFields[] = {{0, UvTransform, 2}, {64, AsBool, 5}, {68, AsInt, 6}};

constexpr CvarDescriptor kDisplace[] = {
    Enum(&F::s0, "Influence Scope", kScopes, 0),
    Vec3(&F::s1, "Displacement", {0, 0, 0}, Animatable),
    Float(&F::s2, "Displacement Factor", 1, 0, 10, Animatable),
    Vec3(&F::s3, "Normal Displacement", {0, 0, 0}, Animatable),
    Float(&F::s4, "Normal Displacement Factor", 1, 0, 10, Animatable),
};
constexpr P kDisplaceFields[] = {{0, AsVec3, 3}, {12, AsFloat, 4}, {16, AsVec3, 1}, {28, AsFloat, 2}, {32, AsInt, 0}};

constexpr CvarDescriptor kTextureDisplace[] = {
    Vec3(&F::s0, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::s1, "Rotation", {0, 0, 0}, Animatable),
    Vec2(&F::s2, "Scale", 1, 1, Animatable),
    Vec3(&F::s3, "Radius", {1, 1, 1}, Animatable),
    Enum(&F::s4, "Displacement Mode", kDisplacementModes, 0),
    Enum(&F::s5, "Texture Clamp Mode", kClampModes, 0),
    Enum(&F::s6, "UV Mapping Plane", kPlanes, 2),
    Curve(&F::s7, "Falloff Curve"),
    Bool(&F::s8, "Inverse Falloff", false),
    Vec3(&F::s9, "Strength", {1, 1, 1}, Animatable),
    Float(&F::s10, "Noise Base", 0.5f, 0, 2),
    Bool(&F::s11, "Absolute Value", false),
    Bool(&F::s12, "Radial Mapping", false),
    Bool(&F::s13, "Smooth Displacement", false),
    ResourceName(&F::s14, "Texture", "", PinTypeTexture),
};
constexpr P kTextureDisplaceFields[] = {
    {0, TransformHeader}, {384, AsVec3, 9},  {396, AsFloat, 10}, {400, AsVec3, 2},  {412, AsBool, 8},
    {416, AsVec3, 0},     {428, AsInt, 4},   {432, AsVec3, 3},   {444, AsBool, 11}, {448, CurveRow, 7},
    {452, MaterialIndex}, {456, AsBool, 12}, {460, AsBool, 13},  {464, AsInt, 6},   {480, TextureFlag},
    {484, AlwaysZero},    {488, AlwaysZero}, {492, AlwaysOne}};

constexpr CvarDescriptor kGerstnerWaves[] = {
    Vec3(&F::s0, "Position", {0, 0, 0}),
    Vec3(&F::s1, "Scale", {1, 1, 1}),
    Vec3(&F::s2, "Rotation", {0, 0, 0}),
    Vec3(&F::s3, "Domain Scale", {1, 1, 1}),
    Float(&F::s4, "Phase", 0, 0, 1000),
    Vec3(&F::s5, "Strength", {1, 1, 1}),
    Vec2(&F::s6, "Shift", 0, 0),
    Float(&F::s7, "Wave Length", 0.01f, 0, 100),
    Float(&F::s8, "Wave Steepness", 0.5f, 0, 1),
    Int(&F::s9, "Wave Octaves", 4),
    Float(&F::s10, "Wave Octave Scale", 0.7173f, 0.001f, 2),
    Float(&F::s11, "Wave Direction Randomization", 0.1f, 0, 1),
    Bool(&F::s12, "Override Original", false),
    Enum(&F::s13, "Override Mode", kOverrideModes, 0),
};
constexpr P kGerstnerWavesFields[] = {
    {0, TransformHeader}, {384, WaveDirections, 11}, {640, AsSplat4, 4},      {656, AsVec3, 3},  {672, AsVec3, 5},
    {688, AsVec3, 0},     {700, AlwaysZero},         {704, AlwaysZero},       {708, AlwaysZero}, {712, AlwaysZero},
    {716, AsFloat, 7},    {720, AsFloat, 8},         {724, AsOctaveCount, 9}, {728, AsFloat, 10}};

constexpr CvarDescriptor kColorize[] = {
    Enum(&F::s0, "Mixing Mode", kMixing, 0),
    Color(&F::s1, "Color", {1, 1, 1, 1}, Animatable | NoAlpha),
    Float(&F::s2, "Alpha", 1, 0, 1, Animatable),
    Float(&F::s3, "Color Blend", 1, 0, 1, Animatable),
    Float(&F::s4, "Alpha Blend", 1, 0, 1, Animatable),
    Bool(&F::s5, "Use Gradient", false),
    ResourceName(&F::s6, "Color Gradient", "", PinTypeGradient),
};
constexpr P kColorizeFields[] = {{0, AsVec3, 1},   {12, AsFloat, 2},     {16, AsBool, 5, 6}, {20, AsFloat, 3},
                                 {24, AsFloat, 4}, {28, GradientRow, 6}, {32, AsInt, 0}};

constexpr CvarDescriptor kQuantize[] = {
    Vec3(&F::s0, "Step", {1, 1, 1}, Animatable),
    Vec3(&F::s1, "Offset", {0, 0, 0}, Animatable),
    Float(&F::s2, "Quantization Modifier Factor", 1, 0, 1),
    Bool(&F::s3, "Quantize X", true, Animatable),
    Bool(&F::s4, "Quantize Y", true, Animatable),
    Bool(&F::s5, "Quantize Z", true, Animatable),
};
constexpr P kQuantizeFields[] = {{0, AsVec3, 0},  {12, AsFloat, 2}, {16, AsVec3, 1},
                                 {28, AsBool, 3}, {32, AsBool, 4},  {36, AsBool, 5}};

using T = ComponentType;
using U = FactorUpload;
using M = FactorFrame;
using S = FactorStage;

// Per-pass rows take W from their item's task; the box of a falloff row is [-Radius, +Radius].
const FactorMember kMembers[] = {
    {.type = T::VertexModifierNoise,
     .className = "vertexmodifiernoisefx",
     .bytes = 480,
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = 1,
     .rotation = 2,
     .transformable = true,
     .cvars = kNoise,
     .fields = kNoiseFields,
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .gizmoExtent = 3,
     .stage = S::Local},
    {.type = T::VertexModifierTwist,
     .className = "vertexmodifiertwistfx",
     .bytes = 436,
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = 0,
     .rotation = 1,
     .scale = 2,
     .transformable = true,
     .cvars = kTwist,
     .fields = kTwistFields,
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .reportsRotation = false,
     .gizmoExtent = 2,
     .stage = S::Local},
    {.type = T::VertexModifierCustom,
     .className = "vertexmodifiercustomfx",
     .bytes = 48,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kCustom,
     .fields = kCustomFields,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true,
     .program = 3},
    {.type = T::VertexModifierUV,
     .className = "vertexmodifieruvfx",
     .bytes = 72,
     .upload = U::ItemPass,
     .frame = M::ScaledVec3,
     .position = 0,
     .rotation = 4,
     .scale = 3,
     .transformable = true,
     .cvars = kUV,
     .fields = kUVFields,
     .box = {-1, -1, -1, 1, 1, 1},
     .gizmoMode = 0,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true,
     .stage = S::FromCvar,
     .stageCvar = 1},
    {.type = T::VertexModifierDisplace,
     .className = "vertexmodifierdisplacefx",
     .bytes = 48,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kDisplace,
     .fields = kDisplaceFields,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true},
    {.type = T::VertexModifierTextureDisplace,
     .className = "vertexmodifiertexturedisplacefx",
     .bytes = 496,
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = 0,
     .rotation = 1,
     .transformable = true,
     .cvars = kTextureDisplace,
     .fields = kTextureDisplaceFields,
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .gizmoExtent = 3,
     .stage = S::Local,
     .texture = 14},
    {.type = T::VertexModifierGerstnerWaves,
     .className = "vertexmodifiergerstnerwavesfx",
     .bytes = 732,
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = 0,
     .rotation = 2,
     .scale = 1,
     .transformable = true,
     .cvars = kGerstnerWaves,
     .fields = kGerstnerWavesFields,
     .box = {-1, -1, -1, 1, 1, 1},
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true,
     .stage = S::LocalOnEdit},
    {.type = T::VertexModifierColorize,
     .className = "vertexmodifiercolorizefx",
     .bytes = 36,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kColorize,
     .fields = kColorizeFields,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true},
    {.type = T::VertexModifierQuantize,
     .className = "vertexmodifierquantizefx",
     .bytes = 40,
     .upload = U::Process,
     .frame = M::None,
     .cvars = kQuantize,
     .fields = kQuantizeFields,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true},
};
} // namespace

std::span<const FactorMember> vertexModifierMembers() { return kMembers; }

void fxVertexModifiersRegisterComponents()
{
    for (const ComponentDescriptor& descriptor : factorDescriptors<kMembers>())
        componentRegistryRegister({&descriptor});
}
