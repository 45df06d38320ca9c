/*
 * Describes the vertex modifier nodes as data. Each node has a table of cvars, where fills() names
 * the parameter block field that a cvar sets, and a row in kMembers that joins the table to its
 * choices of upload, frame, gizmo and stage. The rows are handed out through
 * vertexModifierMembers, and the component descriptors are made from the same rows at static
 * initialisation. Rows refer to cvars by label, so a label such as "Radius" must be spelled the
 * same in the row and in its table.
 */
#include "fx/geometry/vertex_modifiers.h"

#include "fx/instancing/factor_packing.h"

namespace
{
using namespace declare;
using enum FactorForm;
using enum FrameValue;

// In these lists an entry's position is the value of the cvar and a null ends the list. Inserting
// or reordering entries therefore changes what an existing value means.
const char* const kScopes[] = {"Per Instance", "Global", nullptr};
const char* const kDisplacementModes[] = {"Along Normal", "Radial", nullptr};
const char* const kBlendModes[] = {"Blend Angle", "Blend Transformed Position", nullptr};
const char* const kClampModes[] = {"Clamp UV", "Wrap UV", nullptr};
// The texture displacement table starts this list at 2, which is "Plane XY".
const char* const kPlanes[] = {"Plane YZ", "Plane XZ", "Plane XY", nullptr};
// Shared by the UV and Gerstner tables, so a change to the entries reaches both nodes.
const char* const kOverrideModes[] = {"X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial", nullptr};
const char* const kStages[] = {"Local Space", "World Space", nullptr};
const char* const kMixing[] = {"Override", "Modulate", "Add", nullptr};

// Every fills() in the tables below targets this one block name; only the field names differ from
// node to node.
constexpr const char* kP = kFactorParams;
// The six frames of a node placed on an item.
constexpr FactorCompute kTransforms[] = {{"transforms", TransformHeader}};

// "Rotation" fills no field. The row names it as the rotation of the node's frame, and the
// "transforms" field is computed through kTransforms. "Position" and "Radius" serve twice: they
// fill fields of their own, and the row uses them for the frame and for the gizmo's extent.
constexpr CvarDescriptor kNoise[] = {
    Enum("Influence Scope", kScopes, 0).fills(kP, "influence_scope"),
    Vec3("Position", {0, 0, 0}, Animatable).fills(kP, "position"),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Vec3("Radius", {1, 1, 1}, Animatable).fills(kP, "radius"),
    Enum("Displacement Mode", kDisplacementModes, 0).fills(kP, "displacement_mode"),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Bool("Relative to Modifier", true).fills(kP, "relative_to_modifier"),
    Vec3("Strength", {1, 1, 1}, Animatable).fills(kP, "strength"),
    Vec3("Noise Scale", {1, 1, 1}, Animatable).fills(kP, "noise_scale"),
    Float("Noise Base", 0.5f, 0, 2).fills(kP, "noise_base"),
    Vec3("Noise Phase 3D", {0, 0, 0}).fills(kP, "phase"),
    Float("Noise Phase Time", 0, -100, 100, Animatable).fills(kP, "phase_time"),
    Bool("Absolute Noise Value", false).fills(kP, "absolute_value"),
};

// "Radius" has three uses here: a field of the block, the frame's scale and the gizmo's extent. In
// the noise row it is not the scale. The blend mode and the angle go through a conversion instead
// of being stored as entered, and the angle is the only animatable cvar of this table.
constexpr CvarDescriptor kTwist[] = {
    Vec3("Position", {0, 0, 0}).fills(kP, "position"),
    Vec3("Rotation", {0, 0, 0}),
    Vec3("Radius", {1, 1, 1}).fills(kP, "radius"),
    Enum("Blend Mode", kBlendModes, 0).fills(kP, "blend_mode", as(AsAtLeastOne)),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Vec3("Twist Axis", {0, 0, 1}).fills(kP, "twist_axis"),
    Float("Angle", 0, -10, 10, Animatable).fills(kP, "angle", as(RadiansDivideFirst)),
};

// Only the three vectors reach the parameter block. The text has no field, and the row points to
// it by its label through .program, so renaming it here means renaming it there.
constexpr CvarDescriptor kCustom[] = {
    Vec3("Param 0", {0, 0, 0}, Animatable).fills(kP, "param0"),
    Vec3("Param 1", {0, 0, 0}, Animatable).fills(kP, "param1"),
    Vec3("Param 2", {0, 0, 0}, Animatable).fills(kP, "param2"),
    Text("program", "\n\n"),
};

// "Position", "Scale" and "Rotation" have no field of their own: the row names them as the parts
// of its ScaledVec3 frame. "Stage" has none either and is named by the row's .stageCvar; its
// default of 1 is "World Space". The uv_transform field is declared on "Shift" and made by a
// conversion.
constexpr CvarDescriptor kUV[] = {
    Vec3("Position", {0, 0, 0}),
    Enum("Stage", kStages, 1),
    Vec2("Shift", 0, 0).fills(kP, "uv_transform", as(UvTransform)),
    Vec2("Scale", 1, 1),
    Vec3("Rotation", {0, 0, 0}),
    Bool("Override Original", false).fills(kP, "override_original"),
    Enum("Override Mode", kOverrideModes, 0).fills(kP, "override_mode"),
};

// This node has no position, rotation or radius, which is why its row uses the frame M::None and
// sets no gizmo. Both vectors start at zero and both factors at 1.
constexpr CvarDescriptor kDisplace[] = {
    Enum("Influence Scope", kScopes, 0).fills(kP, "influence_scope"),
    Vec3("Displacement", {0, 0, 0}, Animatable).fills(kP, "displacement"),
    Float("Displacement Factor", 1, 0, 10, Animatable).fills(kP, "displacement_factor"),
    Vec3("Normal Displacement", {0, 0, 0}, Animatable).fills(kP, "normal_displacement"),
    Float("Normal Displacement Factor", 1, 0, 10, Animatable).fills(kP, "normal_displacement_factor"),
};

// Labels and field names are separate: "Noise Base" fills base here but noise_base in the noise
// table, so a label can't be used to guess the field. "Scale" has two components and is converted
// for its field. "Texture" fills nothing and is named by the row's .texture instead.
constexpr CvarDescriptor kTextureDisplace[] = {
    Vec3("Position", {0, 0, 0}, Animatable).fills(kP, "position"),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Vec2("Scale", 1, 1, Animatable).fills(kP, "scale", as(AsVec3)),
    Vec3("Radius", {1, 1, 1}, Animatable).fills(kP, "radius"),
    Enum("Displacement Mode", kDisplacementModes, 0).fills(kP, "displacement_mode"),
    Enum("Texture Clamp Mode", kClampModes, 0),
    Enum("UV Mapping Plane", kPlanes, 2).fills(kP, "mapping_plane"),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Vec3("Strength", {1, 1, 1}, Animatable).fills(kP, "strength"),
    Float("Noise Base", 0.5f, 0, 2).fills(kP, "base"),
    Bool("Absolute Value", false).fills(kP, "absolute_value"),
    Bool("Radial Mapping", false).fills(kP, "radial_mapping"),
    Bool("Smooth Displacement", false).fills(kP, "smooth_displacement"),
    ResourceName("Texture", "", PinTypeTexture),
};
// Fields that no single cvar supplies. A row takes one computed list, so the "transforms" entry of
// kTransforms is repeated here beside the material and texture entries. Leaving it out would drop
// the frames from this node's block.
constexpr FactorCompute kTextureDisplaceComputed[] = {{"transforms", TransformHeader},
                                                      {"material_index", MaterialIndex},
                                                      {"texture_flag", TextureFlag},
                                                      {"texture_scale", AlwaysOne}};

// "Scale" is the scale of the node's frame and "Domain Scale" is a field of the block, so the two
// are not interchangeable. "Phase", "Wave Octaves" and "Wave Direction Randomization" are single
// numbers that pass through conversions; the last one is the source of the whole directions field.
constexpr CvarDescriptor kGerstnerWaves[] = {
    Vec3("Position", {0, 0, 0}).fills(kP, "position"),
    Vec3("Scale", {1, 1, 1}),
    Vec3("Rotation", {0, 0, 0}),
    Vec3("Domain Scale", {1, 1, 1}).fills(kP, "domain_scale"),
    Float("Phase", 0, 0, 1000).fills(kP, "phase", as(AsSplat4)),
    Vec3("Strength", {1, 1, 1}).fills(kP, "strength"),
    Vec2("Shift", 0, 0),
    Float("Wave Length", 0.01f, 0, 100).fills(kP, "wave_length"),
    Float("Wave Steepness", 0.5f, 0, 1).fills(kP, "wave_steepness"),
    Int("Wave Octaves", 4).fills(kP, "octave_count", as(AsOctaveCount)),
    Float("Wave Octave Scale", 0.7173f, 0.001f, 2).fills(kP, "octave_scale"),
    Float("Wave Direction Randomization", 0.1f, 0, 1).fills(kP, "directions", as(WaveDirections)),
    Bool("Override Original", false),
    Enum("Override Mode", kOverrideModes, 0),
};

// The colour is declared with NoAlpha, and alpha is a cvar of its own, with a separate blend
// amount for each. The gradient switch passes through OnWithGradient, so the field is not a plain
// copy of the checkbox.
constexpr CvarDescriptor kColorize[] = {
    Enum("Mixing Mode", kMixing, 0).fills(kP, "mixing_mode"),
    Color("Color", {1, 1, 1, 1}, Animatable | NoAlpha).fills(kP, "color"),
    Float("Alpha", 1, 0, 1, Animatable).fills(kP, "alpha"),
    Float("Color Blend", 1, 0, 1, Animatable).fills(kP, "color_blend"),
    Float("Alpha Blend", 1, 0, 1, Animatable).fills(kP, "alpha_blend"),
    Bool("Use Gradient", false).fills(kP, "use_gradient", as(OnWithGradient)),
    ResourceName("Color Gradient", "", PinTypeGradient).fills(kP, "gradient_row", as(GradientRow)),
};

// Step and offset are set per axis, and each axis also has its own switch, on by default, so one
// axis can be turned off without losing its step.
constexpr CvarDescriptor kQuantize[] = {
    Vec3("Step", {1, 1, 1}, Animatable).fills(kP, "step_size"),
    Vec3("Offset", {0, 0, 0}, Animatable).fills(kP, "offset"),
    Float("Quantization Modifier Factor", 1, 0, 1).fills(kP, "quantization_factor"),
    Bool("Quantize X", true, Animatable).fills(kP, "quantize_x"),
    Bool("Quantize Y", true, Animatable).fills(kP, "quantize_y"),
    Bool("Quantize Z", true, Animatable).fills(kP, "quantize_z"),
};

using T = ComponentType;
using U = FactorUpload;
using M = FactorFrame;
using S = FactorStage;

// Per-pass rows take W from their item's task; the box of a falloff row is [-Radius, +Radius].
const FactorMember kMembers[] = {
    {.row = {T::VertexModifierNoise, "VertexModifierNoise", ComponentKind::Geometry, "Vertex Modifier: Noise"},
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = "Position",
     .rotation = "Rotation",
     .transformable = true,
     .cvars = kNoise,
     .computed = kTransforms,
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .gizmoExtent = "Radius",
     .stage = S::Local},
    {.row = {T::VertexModifierTwist, "VertexModifierTwist", ComponentKind::Geometry, "Vertex Modifier: Twist"},
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Radius",
     .transformable = true,
     .cvars = kTwist,
     .computed = kTransforms,
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .reportsRotation = false,
     .gizmoExtent = "Radius",
     .stage = S::Local},
    {.row = {T::VertexModifierCustom, "VertexModifierCustom", ComponentKind::Geometry, "Vertex Modifier: Custom"},
     .upload = U::Process,
     .frame = M::None,
     .cvars = kCustom,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true,
     .program = "program"},
    {.row = {T::VertexModifierUV, "VertexModifierUV", ComponentKind::Geometry, "Vertex Modifier: UV"},
     .upload = U::ItemPass,
     .frame = M::ScaledVec3,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Scale",
     .transformable = true,
     .cvars = kUV,
     .box = {-1, -1, -1, 1, 1, 1},
     .gizmoMode = 0,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true,
     .stage = S::FromCvar,
     .stageCvar = "Stage"},
    {.row = {T::VertexModifierDisplace, "VertexModifierDisplace", ComponentKind::Geometry, "Vertex Modifier: Displace"},
     .upload = U::Process,
     .frame = M::None,
     .cvars = kDisplace,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true},
    {.row = {T::VertexModifierTextureDisplace, "VertexModifierTextureDisplace", ComponentKind::Geometry,
             "Vertex Modifier: Texture Displace"},
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = "Position",
     .rotation = "Rotation",
     .transformable = true,
     .cvars = kTextureDisplace,
     .computed = kTextureDisplaceComputed,
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .gizmoExtent = "Radius",
     .stage = S::Local,
     .texture = "Texture"},
    {.row = {T::VertexModifierGerstnerWaves, "VertexModifierGerstnerWaves", ComponentKind::Geometry,
             "Vertex Modifier: Gerstner Waves"},
     .upload = U::ItemPass,
     .frame = M::Rigid,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Scale",
     .transformable = true,
     .cvars = kGerstnerWaves,
     .computed = kTransforms,
     .box = {-1, -1, -1, 1, 1, 1},
     .gizmoMode = 1,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true,
     .stage = S::LocalOnEdit},
    {.row = {T::VertexModifierColorize, "VertexModifierColorize", ComponentKind::Geometry, "Vertex Modifier: Colorize"},
     .upload = U::Process,
     .frame = M::None,
     .cvars = kColorize,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true},
    {.row = {T::VertexModifierQuantize, "VertexModifierQuantize", ComponentKind::Geometry, "Vertex Modifier: Quantize"},
     .upload = U::Process,
     .frame = M::None,
     .cvars = kQuantize,
     .kind = PinTypeVertexModifier,
     .bufferAtCreation = true},
};
} // namespace

// The span points at a static array and stays valid for the whole run. The rows fall into two
// groups that should stay consistent. Noise, Twist, UV, Texture Displace and Gerstner Waves have a
// frame, upload with ItemPass and set a stage. Custom, Displace, Colorize and Quantize use
// M::None, upload with Process and set neither stage nor gizmo.
std::span<const FactorMember> vertexModifierMembers() { return kMembers; }

// The array itself is the template argument, so a new row in kMembers is registered without a
// change here. This object is defined after the array in the same file, so the rows are ready when
// it is initialised.
static const ComponentRegistration registration{factorDescriptors<kMembers>()};
