/*
 * Implements nodes that feed numbers and shader text into instancing programs, driven by one table
 * instead of a class per node. A table row names a node's cvars, how they are packed, its frame
 * and when its parameter buffer is uploaded. Consumers see the node through its record: code text,
 * parameter text, buffer and stage. Declaration creates the buffer, configuration completes the
 * record, and Process either uploads at once or queues a render item. RenderPass then does the
 * uploads that depend on a camera, a pass or the item's matrix.
 */
#include "fx/instancing/modifier_factors.h"

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_texture.h"
#include "graph/component_links.h"
#include "graph/component_naming.h"
#include "graph/graph_evaluation.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "scene/camera.h"
#include "shaders/modifier_templates.h"
#include "shaders/shader_reflection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace
{
using namespace declare;
using enum FactorForm;
using enum FrameValue;

// The lists end in a null pointer, and an entry's position is the number its cvar holds: Multiply
// is 4 here. Inserting or reordering entries changes what existing numbers mean to the shaders.
const char* const kFunctions[] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
const char* const kScopes[] = {"Per Instance", "Global", nullptr};
const char* const kWaves[] = {"Sine", "Triangle", "Square", nullptr};
// The position also selects the code text of the noise node, through its codeChoice, so the order
// must match that of the node's templates.
const char* const kNoiseTypes[] = {"Simplex", "Simplex2", "Voronoi", nullptr};
const char* const kOutOfBounds[] = {"Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", nullptr};

constexpr const char* kP = kFactorParams;

// In these lists fills() names the shader block member that takes the row's value, and as() the
// form it is converted to on the way. The display name doubles as the lookup key for cvar(), so
// renaming a row that kMembers refers to breaks that reference.
constexpr CvarDescriptor kMulAdd[] = {
    Float("Multiply", 1, -10, 10, Animatable).fills(kP, "multiply"),
    Float("Add", 0, -10, 10, Animatable).fills(kP, "add"),
};

// The enable flags are packed beside the bounds, so a bound that is switched off still reaches the
// block with its number.
constexpr CvarDescriptor kClamp[] = {
    Bool("Lower Bound Enable", true).fills(kP, "lower_bound_enable"),
    Float("Lower Bound", 0, -10, 10, Animatable).fills(kP, "lower_bound"),
    Bool("Upper Bound Enable", true).fills(kP, "upper_bound_enable"),
    Float("Upper Bound", 1, -10, 10, Animatable).fills(kP, "upper_bound"),
};

constexpr CvarDescriptor kWrap[] = {
    Float("Min", 0, -10, 10, Animatable).fills(kP, "min_value"),
    Float("Max", 1, -10, 10, Animatable).fills(kP, "max_value"),
};

constexpr CvarDescriptor kWave[] = {
    Enum("Wave Type", kWaves, 0, Animatable).fills(kP, "wave_type"),
    Bool("Modulate", false).fills(kP, "modulate"),
    Float("Frequency", 1, 0, 10, Animatable).fills(kP, "frequency"),
    Float("Phase Shift", 0, 0, 10, Animatable).fills(kP, "phase_shift"),
    Float("Amplitude", 1, -10, 10, Animatable).fills(kP, "amplitude"),
    Float("Base Value", 0, 0, 10, Animatable).fills(kP, "base_value"),
};

// The curve itself does not go into the block: its member takes the CurveRow form of the cvar. The
// other rows are plain numbers.
constexpr CvarDescriptor kCurve[] = {
    Curve(kRowCvar, "Curve").fills(kP, "curve_row", as(CurveRow)),
    Float("Input Range Min", 0, 0, 1).fills(kP, "input_min"),
    Float("Input Range Max", 1, 0, 1).fills(kP, "input_max"),
    Float("Output Amplitude", 1, -10, 10, Animatable).fills(kP, "output_amplitude"),
    Float("Output Base Value", 0, -10, 10, Animatable).fills(kP, "output_base"),
};

// The Info row fills no block member and serves as help text. By its formula, instance 7 with
// multiplier 1, range 4 and base 2 gives 7 mod 4 = 3, plus 2 = 5.
constexpr CvarDescriptor kInstanceId[] = {
    Enum("Modifier Function", kFunctions, 0).fills(kP, "function"),
    Float("Multiplier", 1, 0, 10, Animatable).fills(kP, "multiplier"),
    Float("Range", 1, -10, 10, Animatable).fills(kP, "range"),
    Float("Base", 0, -10, 10, Animatable).fills(kP, "base"),
    Text("Info", "Formula: v = ((instance_id * multiplier) %% range) + base", InfoOnly | OneLine),
};
// The packed rows equal those of kInstanceId in name, default and range; only the Info text is
// absent.
constexpr CvarDescriptor kHash[] = {
    Enum("Modifier Function", kFunctions, 0).fills(kP, "function"),
    Float("Multiplier", 1, 0, 10, Animatable).fills(kP, "multiplier"),
    Float("Range", 1, -10, 10, Animatable).fills(kP, "range"),
    Float("Base", 0, -10, 10, Animatable).fills(kP, "base"),
};

// Type, Position and Rotation have no fills(). Type picks the code text, and the other two reach
// the shader as one matrix through the frame and kInverseFrame.
constexpr CvarDescriptor kNoise[] = {
    Enum("Modifier Function", kFunctions, 0).fills(kP, "function"),
    Enum("Influence Scope", kScopes, 0).fills(kP, "influence_scope"),
    Enum("Type", kNoiseTypes, 0),
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Vec3("Noise Domain Scale", {1, 1, 1}, Animatable).fills(kP, "domain_scale"),
    Vec3("Noise Domain Offset", {0, 0, 0}, Animatable).fills(kP, "domain_offset"),
    Float("Noise Value Scale", 1, 0, 100, Animatable).fills(kP, "value_scale"),
    Float("Noise Value Offset", 0, -10, 10, Animatable).fills(kP, "value_offset"),
};
// Shared by the noise, radial and plane nodes. The value is worked out from the frames given to
// packFactorComputed, not from a cvar, which is why it stands apart from the rows.
constexpr FactorCompute kInverseFrame[] = {{"inverse_frame", InverseFrame}};

// Radius is the scale of the node's frame, so it reaches the shader inside the inverse matrix and
// not as a member of its own. The function default is 1, Override, where the noise node starts at
// 0, Keep.
constexpr CvarDescriptor kRadial[] = {
    Enum("Modifier Function", kFunctions, 1).fills(kP, "function"),
    Enum("Influence Scope", kScopes, 0).fills(kP, "influence_scope"),
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Vec3("Radius", {1, 1, 1}, Animatable),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Bool("Repeat Domain X", false).fills(kP, "repeat_domain_x"),
    Bool("Repeat Domain Y", false).fills(kP, "repeat_domain_y"),
    Bool("Repeat Domain Z", false).fills(kP, "repeat_domain_z"),
};

// Range is a single float used as a uniform scale of the frame. Gizmo Scale changes only the box
// drawn in the editor and never reaches the block.
constexpr CvarDescriptor kPlane[] = {
    Enum("Modifier Function", kFunctions, 1).fills(kP, "function"),
    Enum("Influence Scope", kScopes, 0).fills(kP, "influence_scope"),
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Float("Range", 1, 0, 100, Animatable),
    Float("Gizmo Scale", 1, 0, 100),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Bool("Mirror Domain", false).fills(kP, "mirror_domain"),
    Bool("Repeat Domain", false).fills(kP, "repeat_domain"),
};

constexpr CvarDescriptor kQuantize[] = {
    Vec3("Step", {1, 1, 1}, Animatable).fills(kP, "step_size"),
    Vec3("Offset", {0, 0, 0}, Animatable).fills(kP, "offset"),
    Bool("Quantize X", true, Animatable).fills(kP, "quantize_x"),
    Bool("Quantize Y", true, Animatable).fills(kP, "quantize_y"),
    Bool("Quantize Z", true, Animatable).fills(kP, "quantize_z"),
};

constexpr CvarDescriptor kRemap[] = {
    Float("Input Min", 0, 0, 1, Animatable).fills(kP, "input_min"),
    Float("Input Max", 1, 0, 1, Animatable).fills(kP, "input_max"),
    Float("Output Min", 0, 0, 1, Animatable).fills(kP, "output_min"),
    Float("Output Max", 1, 0, 1, Animatable).fills(kP, "output_max"),
    Enum("Min Out Of Bounds", kOutOfBounds, 0).fills(kP, "min_out_of_bounds"),
    Enum("Max Out Of Bounds", kOutOfBounds, 0).fills(kP, "max_out_of_bounds"),
};

constexpr CvarDescriptor kNormal[] = {
    Enum("Modifier Function", kFunctions, 0).fills(kP, "function"),
    Enum("Influence Scope", kScopes, 0).fills(kP, "influence_scope"),
    Vec3("Direction", {0, 1, 0}, Animatable).fills(kP, "direction"),
    Bool("Wrap Around", false).fills(kP, "wrap_around"),
};

constexpr CvarDescriptor kFunctionOnly[] = {Enum("Modifier Function", kFunctions, 0).fills(kP, "function")};
constexpr FactorCompute kCustomComputed[] = {{"component", AlwaysZero}};

constexpr CvarDescriptor kColor[] = {
    Enum("Modifier Function", kFunctions, 0).fills(kP, "function"),
    Color("Color Factor", {0.33f, 0.33f, 0.33f, 0.0f}).fills(kP, "color_factor"),
};

// Position, Rotation and Scale are not packed one by one; they form the frame that the computed
// member below carries.
constexpr CvarDescriptor kFromPosition[] = {
    Enum("Modifier Function", kFunctions, 0).fills(kP, "function"),
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Vec3("Scale", {1, 1, 1}, Animatable),
};
// This node takes the frame forward, unlike the distance and noise nodes, which take its inverse.
constexpr FactorCompute kFromPositionComputed[] = {{"frame", ForwardFrame}};

constexpr CvarDescriptor kValue[] = {Float("Value", 1, 0, 1, Animatable).fills(kP, "value")};

constexpr CvarDescriptor kFrustum[] = {
    Vec3("Position", {0, 0, 0}, Animatable),
    Vec3("Rotation", {0, 0, 0}, Animatable),
    Float("Instance Radius", 0, 0, 100).fills(kP, "instance_radius"),
};
// View and projection need a camera, so a row using them must upload from RenderPass. Process
// passes a null camera.
constexpr FactorCompute kFrustumComputed[] = {
    {"inverse_frame", InverseFrame}, {"view", CameraView}, {"projection", CameraProjection}};

// These numbers are not interchangeable with kFunctions: Override is 0 here and 1 there.
const char* const kMixing[] = {"Override", "Modulate", "Add", nullptr};
const char* const kAxes[] = {"X", "Y", "Z", nullptr};
const char* const kSeeds[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", nullptr};
// Repeats kSeeds with None added at the end, so the first three numbers mean the same in both
// randomizers.
const char* const kSeedsOrNone[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", "None", nullptr};

// The OnWithGradient form depends on a second row: convertRow looks up the GradientRow row of the
// same list and passes its cvar along. Both rows must therefore stay in one list.
constexpr CvarDescriptor kToColor[] = {
    Color("Color", {1, 1, 1, 1}, Animatable | NoAlpha).fills(kP, "color"),
    Enum("Mixing Mode", kMixing, 0).fills(kP, "mixing_mode"),
    Bool("Use Gradient", false).fills(kP, "use_gradient", as(OnWithGradient)),
    ResourceName("Color Gradient", "", PinTypeGradient).fills(kP, "gradient_row", as(GradientRow)),
};

constexpr CvarDescriptor kToScale[] = {
    Vec3("Scale", {1, 1, 1}, Animatable).fills(kP, "scale"),
    Enum("Mixing Mode", kMixing, 0).fills(kP, "mixing_mode"),
};

constexpr CvarDescriptor kToFlipbook[] = {
    Float("Scale", 1, 0, 10, Animatable).fills(kP, "scale"),
    Int("Flipbook Cards", 8, Animatable).fills(kP, "card_count", as(AsCount)),
};

// Position is packed as it stands and also sets the node's frame, which places the gizmo.
constexpr CvarDescriptor kLookAt[] = {
    Enum("Axis", kAxes, 0, Animatable).fills(kP, "axis"),
    Vec3("Position", {0, 0, 0}, Animatable).fills(kP, "position"),
    Bool("Look Away", false).fills(kP, "look_away"),
};

// Falloff Radius is used twice: the frame takes it as its scale, while the block gets it in the
// AsHalfVec3 form. The rotation rows go through a radians form, so the cvars themselves hold the
// unconverted numbers.
constexpr CvarDescriptor kRandomizer[] = {
    Vec3("Position", {0, 0, 0}, Animatable).fills(kP, "position"),
    Vec3("Falloff Radius", {1, 1, 1}, Animatable).fills(kP, "falloff_half_extents", as(AsHalfVec3)),
    Curve(kRowCvar, "Falloff Curve").fills(kP, "falloff_row", as(CurveRow)),
    Enum("Randomization Input", kSeeds, 0).fills(kP, "randomization_input"),
    Bool("Inverse Falloff", false).fills(kP, "inverse_falloff"),
    Bool("Replace Rotation/Scale", false).fills(kP, "replace_rotation_scale"),
    Bool("Replace Position", false).fills(kP, "replace_position"),
    Float("Randomness", 1, 0, 100).fills(kP, "randomness"),
    Vec3("Position Modifier Base", {0, 0, 0}).fills(kP, "position_base"),
    Vec3("Position Modifier Range", {1, 1, 1}).fills(kP, "position_range"),
    Vec3("Rotation Modifier Base", {0, 0, 0}).fills(kP, "rotation_base", as(RadiansVec3InFloat)),
    Vec3("Rotation Modifier Range", {1, 1, 1}).fills(kP, "rotation_range", as(RadiansVec3InFloat)),
    Vec3("Scale Modifier Base", {1, 1, 1}).fills(kP, "scale_base"),
    Vec3("Scale Modifier Range", {1, 1, 1}).fills(kP, "scale_range"),
    ResourceName("Color Gradient", "", PinTypeGradient).fills(kP, "gradient_row", as(GradientRow)),
};

// Base and range each carry a separate factor. Rotation Range and Scale Range start at 0 here,
// whereas kRandomizer starts them at 1. With no frame or gizmo fields in its table row, the node's
// Position Base moves nothing in the editor.
constexpr CvarDescriptor kRandomizerV2[] = {
    Enum("Randomization Input", kSeedsOrNone, 0).fills(kP, "randomization_input"),
    Bool("Replace Rotation/Scale", false).fills(kP, "replace_rotation_scale"),
    Bool("Replace Position", false).fills(kP, "replace_position"),
    Vec3("Position Base", {0, 0, 0}, Animatable).fills(kP, "position_base"),
    Float("Position Base Factor", 1, 0, 10, Animatable).fills(kP, "position_base_factor"),
    Vec3("Position Range", {1, 1, 1}, Animatable).fills(kP, "position_range"),
    Float("Position Range Factor", 1, 0, 10, Animatable).fills(kP, "position_range_factor"),
    Vec3("Rotation Base", {0, 0, 0}, Animatable).fills(kP, "rotation_base", as(RadiansVec3InFloat)),
    Float("Rotation Base Factor", 1, 0, 10, Animatable).fills(kP, "rotation_base_factor"),
    Vec3("Rotation Range", {0, 0, 0}, Animatable).fills(kP, "rotation_range", as(RadiansVec3InFloat)),
    Float("Rotation Range Factor", 1, 0, 10, Animatable).fills(kP, "rotation_range_factor"),
    Vec3("Scale Base", {1, 1, 1}, Animatable).fills(kP, "scale_base"),
    Float("Scale Base Factor", 1, 0, 10, Animatable).fills(kP, "scale_base_factor"),
    Vec3("Scale Range", {0, 0, 0}, Animatable).fills(kP, "scale_range"),
    Float("Scale Range Factor", 1, 0, 10, Animatable).fills(kP, "scale_range_factor"),
};

using T = ComponentType;
using U = FactorUpload;
using M = FactorFrame;

// One row describes one node type, and a field left out keeps the default of FactorMember. The
// strings in position, rotation, scale, gizmoScale and codeChoice must equal display names in the
// row's cvar list. Rows of the factor kind must stay together at the front: kFactorRows counts up
// to the first row of another kind, so a factor added below that point would be missing from
// modifierFactorMembers().
const FactorMember kMembers[] = {
    {.row = {T::ModifierFactorMulAdd, "ModifierFactorMulAdd", ComponentKind::ModifierFactor,
             "Modifier Factor: Multiply-Add"},
     .upload = U::Process,
     .cvars = kMulAdd},
    {.row = {T::ModifierFactorClamp, "ModifierFactorClamp", ComponentKind::ModifierFactor, "Modifier Factor: Clamp"},
     .upload = U::Process,
     .cvars = kClamp},
    {.row = {T::ModifierFactorNoise, "ModifierFactorNoise", ComponentKind::ModifierFactor, "Modifier Factor: Noise"},
     .upload = U::Spatial,
     .frame = M::Rigid,
     .position = "Position",
     .rotation = "Rotation",
     .transformable = true,
     .cvars = kNoise,
     .computed = kInverseFrame,
     .box = {-1, -1, 0, 1, 1, 0},
     .gizmoMode = 1,
     .codeChoice = "Type"},
    {.row = {T::ModifierFactorWrap, "ModifierFactorWrap", ComponentKind::ModifierFactor, "Modifier Factor: Wrap"},
     .upload = U::Process,
     .cvars = kWrap},
    {.row = {T::ModifierFactorWaveTransfer, "ModifierFactorWaveTransfer", ComponentKind::ModifierFactor,
             "Modifier Factor: Wave Transfer"},
     .upload = U::Process,
     .cvars = kWave},
    {.row = {T::ModifierFactorCurveTransfer, "ModifierFactorCurveTransfer", ComponentKind::ModifierFactor,
             "Modifier Factor: Curve Transfer"},
     .upload = U::Process,
     .cvars = kCurve},
    {.row = {T::ModifierFactorDistanceRadial, "ModifierFactorDistanceRadial", ComponentKind::ModifierFactor,
             "Modifier Factor: Distance Radial"},
     .upload = U::GeometryPass,
     .frame = M::ScaledVec3,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Radius",
     .transformable = true,
     .cvars = kRadial,
     .computed = kInverseFrame,
     .box = {-1, -1, -1, 1, 1, 1},
     .gizmoMode = 1},
    {.row = {T::ModifierFactorDistancePlane, "ModifierFactorDistancePlane", ComponentKind::ModifierFactor,
             "Modifier Factor: Distance Plane"},
     .upload = U::Spatial,
     .frame = M::ScaledFloat,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Range",
     .transformable = true,
     .cvars = kPlane,
     .computed = kInverseFrame,
     .box = {-1, -1, 0, 1, 1, 1},
     .gizmoScale = "Gizmo Scale",
     .gizmoMode = 0},
    {.row = {T::ModifierFactorInstanceID, "ModifierFactorInstanceID", ComponentKind::ModifierFactor,
             "Modifier Factor: Instance ID"},
     .upload = U::EveryPass,
     .cvars = kInstanceId},
    {.row = {T::ModifierFactorHash, "ModifierFactorHash", ComponentKind::ModifierFactor, "Modifier Factor: Hash"},
     .upload = U::EveryPass,
     .cvars = kHash},
    {.row = {T::ModifierFactorQuantizePosition, "ModifierFactorQuantizePosition", ComponentKind::ModifierFactor,
             "Modifier Factor: Quantize Position"},
     .upload = U::Process,
     .cvars = kQuantize},
    {.row = {T::ModifierFactorRangeRemap, "ModifierFactorRangeRemap", ComponentKind::ModifierFactor,
             "Modifier Factor: Range Remap"},
     .upload = U::Process,
     .cvars = kRemap},
    {.row = {T::ModifierFactorNormal, "ModifierFactorNormal", ComponentKind::ModifierFactor, "Modifier Factor: Normal"},
     .upload = U::EveryPass,
     .cvars = kNormal},
    {.row = {T::ModifierFactorFromCustom, "ModifierFactorFromCustom", ComponentKind::ModifierFactor,
             "Modifier Factor: From Custom"},
     .upload = U::EveryPass,
     .cvars = kFunctionOnly,
     .computed = kCustomComputed},
    {.row = {T::ModifierFactorFromColor, "ModifierFactorFromColor", ComponentKind::ModifierFactor,
             "Modifier Factor: From Color"},
     .upload = U::EveryPass,
     .cvars = kColor},
    {.row = {T::ModifierFactorFromPosition, "ModifierFactorFromPosition", ComponentKind::ModifierFactor,
             "Modifier Factor: From Position"},
     .upload = U::EveryPass,
     .frame = M::ScaledVec3,
     .position = "Position",
     .rotation = "Rotation",
     .scale = "Scale",
     .cvars = kFromPosition,
     .computed = kFromPositionComputed},
    {.row = {T::ModifierFactorSet, "ModifierFactorSet", ComponentKind::ModifierFactor, "Modifier Factor: Set"},
     .upload = U::Process,
     .cvars = kValue},
    {.row = {T::ModifierFactorAbsolute, "ModifierFactorAbsolute", ComponentKind::ModifierFactor,
             "Modifier Factor: Absolute"},
     .upload = U::None,
     .cvars = kValue},
    {.row = {T::ModifierFactorUseWorldPosition, "ModifierFactorUseWorldPosition", ComponentKind::ModifierFactor,
             "Modifier Factor: Use World Position"},
     .upload = U::None},
    {.row = {T::ModifierFactorUseLocalPosition, "ModifierFactorUseLocalPosition", ComponentKind::ModifierFactor,
             "Modifier Factor: Use Local Position"},
     .upload = U::None},
    {.row = {T::ModifierFactorFrustumCull, "ModifierFactorFrustumCull", ComponentKind::ModifierFactor,
             "Modifier Factor: Frustum Cull"},
     .upload = U::GeometryPass,
     .frame = M::Rigid,
     .position = "Position",
     .rotation = "Rotation",
     .transformable = true,
     .cvars = kFrustum,
     .computed = kFrustumComputed,
     .gizmoMode = 1},
    // Instance modifiers, after every factor.
    {.row = {T::InstanceModifierRandomizer, "InstanceModifierRandomizer", ComponentKind::Instancing,
             "Instance Randomizer"},
     .upload = U::Process,
     .frame = M::ScaledVec3,
     .position = "Position",
     .scale = "Falloff Radius",
     .transformable = true,
     .cvars = kRandomizer,
     .gizmoMode = 1,
     .kind = PinTypeInstanceModifier},
    {.row = {T::InstanceModifierRandomizer2, "InstanceModifierRandomizer2", ComponentKind::Instancing,
             "Instance Randomizer V2"},
     .upload = U::Process,
     .cvars = kRandomizerV2,
     .kind = PinTypeInstanceModifier},
    {.row = {T::InstanceModifierFactorToColor, "InstanceModifierFactorToColor", ComponentKind::Instancing,
             "Instance Modifier: Factor To Color"},
     .upload = U::Process,
     .cvars = kToColor,
     .kind = PinTypeInstanceModifier},
    {.row = {T::InstanceModifierFactorToScale, "InstanceModifierFactorToScale", ComponentKind::Instancing,
             "Instance Modifier: Factor To Scale"},
     .upload = U::Process,
     .cvars = kToScale,
     .kind = PinTypeInstanceModifier},
    {.row = {T::InstanceModifierFactorToFlipbook, "InstanceModifierFactorToFlipbook", ComponentKind::Instancing,
             "Instance Modifier: Factor To Flipbook"},
     .upload = U::Process,
     .cvars = kToFlipbook,
     .kind = PinTypeInstanceModifier},
    {.row = {T::InstanceModifierLookAt, "InstanceModifierLookAt", ComponentKind::Instancing,
             "Instance Modifier: Look At"},
     .upload = U::EveryPass,
     .frame = M::Rigid,
     .position = "Position",
     .transformable = true,
     .cvars = kLookAt,
     .box = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f},
     .gizmoMode = 1,
     .kind = PinTypeInstanceModifier},
};

// The factors come first: hosts that take only factors are handed that part.
const size_t kFactorRows = size_t(std::find_if(std::begin(kMembers), std::end(kMembers),
                                               [](const FactorMember& m) { return m.kind != PinTypeModifierFactor; }) -
                                  std::begin(kMembers));

// The class name of a type, which names its buffers: its registry name in lower case, with "fx".
std::string className(ComponentType type)
{
    // For ModifierFactorClamp this gives "modifierfactorclampfx", which the constructor joins with
    // the node's name, as in "modifierfactorclampfx/MyNode".
    std::string name = ComponentRegistry[size_t(type)].typeName;
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name + "fx";
}

// The same string finds the shader templates and the output pin, so it has to agree with the names
// in the pin tables below.
const char* pinNameOf(int32_t kind)
{
    if (kind == PinTypeVertexModifier)
        return "vm";
    return kind == PinTypeInstanceModifier ? "im" : "mf";
}

// The three tables differ only in pin name and type; they publish the same record member.
constexpr PinDescriptor kFactorPins[] = {Output<&modifierfactorfx::record>("mf", PinTypeModifierFactor)};
constexpr PinDescriptor kInstanceModifierPins[] = {Output<&modifierfactorfx::record>("im", PinTypeInstanceModifier)};
constexpr PinDescriptor kVertexModifierPins[] = {Output<&modifierfactorfx::record>("vm", PinTypeVertexModifier)};

} // namespace

std::span<const FactorMember> modifierFactorMembers() { return std::span(kMembers).first(kFactorRows); }

std::span<const PinDescriptor> factorPins(const FactorMember& member)
{
    if (member.kind == PinTypeVertexModifier)
        return kVertexModifierPins;
    if (member.kind == PinTypeInstanceModifier)
        return kInstanceModifierPins;
    return kFactorPins;
}

// Stays below kMembers, because globals of one source file are initialised from top to bottom and
// the descriptors are built from that table.
static const ComponentRegistration registration{factorDescriptors<kMembers>()};

// The template lookup may find nothing, so later uses of templates test it first. The record takes
// its kind from the table row, and its name later names the GPU buffer too.
modifierfactorfx::modifierfactorfx(const FactorMember& member, const std::string& name)
    : EngineComponent(member.row.type, name), member(member),
      templates(modifierTemplateFind(member.row.typeName, pinNameOf(member.kind))),
      record(member.kind, fmt::format("{0}/{1}", className(member.row.type), name))
{
    // Stage 1 is the starting value for vertex modifiers; PostConfigure and edits may replace it,
    // depending on the row's stage rule.
    if (member.kind == PinTypeVertexModifier)
        record.stage = 1;
    beginDeclaredBranch();
}

modifierfactorfx::~modifierfactorfx()
{
    // A node without a parameter layout never created a buffer.
    if (buffer)
        gpubufferRelease(buffer);
}

// Callers pass the optional names of the table row straight in and test the result for null where
// the name may be absent.
Cvar* modifierfactorfx::cvar(const char* name) { return componentCvar(*this, name); }

const Cvar* modifierfactorfx::cvar(const char* name) const { return componentCvar(*this, name); }

// False means the node cannot be moved in the editor, and the outputs are then left untouched.
// When it returns true, rotation is null if the row does not report one.
bool modifierfactorfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    if (!member.transformable)
        return false;
    *position = cvar(member.position);
    *rotation = member.reportsRotation ? cvar(member.rotation) : nullptr;
    *scale = cvar(member.scale);
    return true;
}

void modifierfactorfx::OnDeclared()
{
    // std140 reads the whole rounded struct: a shorter uniform range than its block is invalid, so the buffer
    // takes the rounded size of the struct the shaders declare.
    params = templates && member.upload != FactorUpload::None ? modifierParamsLayout(*templates) : nullptr;
    // No layout means no buffer, and UploadParams relies on that: a buffer implies that params is
    // set.
    if (params)
        buffer = gpubufferCreate(record.name, modifierFactorBufferSize(uint16_t(params->size)));
    // The pin is kept because change notices and the search for downstream renderers need its id.
    for (OutputPin* pin : allOutputs)
        if (pin->name == pinNameOf(member.kind))
            output = pin;
    // Either the texts wait for the configuration, or the buffer does.
    if (member.bufferAtCreation)
    {
        record.paramsBuffer = buffer;
        return;
    }
    // The null buffer marks the record as incomplete until refreshRecord fills it in. Template 0
    // is used for now because a code choice is not configured yet.
    record.paramsBuffer = nullptr;
    if (templates)
    {
        record.codeTemplate = templates->code(0);
        record.paramsTemplate = templates->params;
    }
}

// Brings the record up to date from the current cvars. The code text comes from the program cvar
// if the row names one, else from the template picked by codeChoice, else from template 0. A noise
// node with Type 2 publishes code(2), the Voronoi entry.
void modifierfactorfx::refreshRecord()
{
    record.paramsBuffer = buffer;
    if (!templates)
        return;
    if (member.program)
    {
        record.codeTemplate = cvar(member.program)->string_value;
        record.codeTextName = componentTextName(*this);
    }
    else
        record.codeTemplate = templates->code(member.codeChoice ? cvar(member.codeChoice)->asInt() : 0);
    record.paramsTemplate = templates->params;
}

void modifierfactorfx::PostConfigure()
{
    // Runs after configuration, since the code choice and program text are read from cvars. A
    // stage rule that matches neither branch below keeps the stage set earlier.
    refreshRecord();
    if (member.stage == FactorStage::Local || member.stage == FactorStage::LocalOnEdit)
        record.stage = 0;
    else if (member.stage == FactorStage::FromCvar)
        record.stage = cvar(member.stageCvar)->asInt();
}

// A row with a frame other than None must name a position, and a scaled one also a scale, because
// both are dereferenced. Rotation may be missing, as for Look At, and is passed on as a pointer. A
// plane with Range 3 gets the scale {3, 3, 3}.
Matrix modifierfactorfx::OwnFrame()
{
    Matrix identity;
    mat4Identity(&identity);
    const Cvar* rotation = cvar(member.rotation);
    switch (member.frame)
    {
    case FactorFrame::None:
        return identity;
    case FactorFrame::Rigid:
        return cvarFrame(*cvar(member.position), rotation, {1, 1, 1});
    case FactorFrame::ScaledVec3:
        return cvarFrame(*cvar(member.position), rotation, cvar(member.scale)->asVec3());
    case FactorFrame::ScaledFloat:
    {
        const float s = cvar(member.scale)->asFloat();
        return cvarFrame(*cvar(member.position), rotation, {s, s, s});
    }
    }
    return identity;
}

namespace
{
// A row of a node's cvars whose value has a form on its way into the parameter block.
void convertRow(GpuBlock& block, const EngineComponent& component, const CvarDescriptor& row, const Cvar& value)
{
    // The cast holds because packParams passes its own node to fill(); the function must not be
    // given to a block of another component type.
    const auto& node = static_cast<const modifierfactorfx&>(component);
    FactorRowCvars cvars{nullptr, node.cvar(node.member.rotation), node.cvar(node.member.scale)};
    // The gradient row is found by its form and not by name, and must itself fill a block member
    // to count.
    if (row.gpuForm == as(OnWithGradient))
        for (const CvarDescriptor& other : node.member.cvars)
            if (other.gpuForm == as(GradientRow) && other.gpuBlock)
                cvars.gate = &componentCvar(node, other);
    packFactorRow(block, row, value, cvars);
}
} // namespace

// Builds the block in two passes, first the cvar rows, then the members computed from the frames.
// It needs a valid params layout, which UploadParams ensures by testing the buffer first.
GpuBlock modifierfactorfx::packParams(const Matrix& effective, Camera* camera)
{
    const Matrix own = OwnFrame();
    const FactorFrames frames{&effective, &own, camera, materialIndex, textureFlag};
    GpuBlock block(params, kFactorParams);
    block.fill(*this, &convertRow);
    packFactorComputed(block, member.computed, frames);
    return block;
}

void modifierfactorfx::UploadParams(const Matrix& effective, Camera* camera)
{
    if (!buffer)
        return;
    const GpuBlock block = packParams(effective, camera);
    // Block and buffer sizes come from different calculations, so the copy is limited to the
    // smaller one. The write then sends the whole shadow copy, which keeps the buffer's full range
    // defined by it.
    std::memcpy(buffer->shadow.get(), block.data(), std::min<size_t>(block.size(), buffer->size));
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
}

void modifierfactorfx::pushGizmo(Camera* camera, const Matrix& world)
{
    float box[6];
    std::copy(std::begin(member.box), std::end(member.box), box);
    // Indices 0, 1 and 3, 4 are x and y of the two corners, so depth is unaffected. A plane with
    // Gizmo Scale 3 turns {-1, -1, 0, 1, 1, 1} into {-3, -3, 0, 3, 3, 1}.
    if (const Cvar* scale = cvar(member.gizmoScale))
        for (int i : {0, 1, 3, 4})
            box[i] *= scale->asFloat();
    // An extent replaces the box entirely, including any scaling just done. The cvar holds half
    // sizes: (1, 2, 3) gives {-1, -2, -3, 1, 2, 3}.
    if (const Cvar* extent = cvar(member.gizmoExtent))
    {
        const vec3 half = extent->asVec3();
        const float halves[3] = {half.x, half.y, half.z};
        for (int i = 0; i < 3; ++i)
        {
            box[i] = -halves[i];
            box[i + 3] = halves[i];
        }
    }
    // Index -1 asks for a gizmo on the node as a whole, not on one instance.
    renderPushTransformGizmo(this, -1, camera, OwnFrame(), world, box, member.gizmoMode);
}

// Runs once per queued item, camera and pass. The upload mode decides whether this call writes the
// buffer and in which space; gizmos are requested in the geometry pass only, so one view does not
// get several.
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
        // These parameters ignore the item's matrix but are rewritten for the camera of the pass.
        if (member.upload == FactorUpload::EveryPass)
            UploadParams(identity, camera);
        return;
    // The buffer follows the item's own matrix, so it is written in whichever pass is running. The
    // record is refreshed here too, and its stage returns to 0 unless the row fixes it.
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
    // Spatial rows continue in any pass, GeometryPass rows only in the geometry pass. Both then
    // share the placement code below.
    const bool spatial = member.upload == FactorUpload::Spatial;
    if (!spatial && pass != Renderer::Geometry)
        return;
    const std::vector<Matrix> downstream = collectDownstreamRendererItems(output->id);
    // A spatial node with no entity attached has no placement of its own, so it is shown relative
    // to the first downstream renderer. An attached one keeps the matrix it was given.
    if (spatial && !downstream.empty() &&
        (!entityOutput || findComponentsConnectedTo(ComponentType::Any, entityOutput->id).empty()))
    {
        Matrix placed;
        mat4Mul(&w, &placed, &downstream.front());
        w = placed;
    }
    if (pass == Renderer::Geometry)
        pushGizmo(camera, w);
    // Decides whether the buffer is expressed in a renderer's space. A spatial node needs at least
    // one renderer downstream. A GeometryPass node needs exactly one, plus an instance modifier
    // consumer, since two renderers would offer no single space to convert to.
    const bool inRendererSpace =
        spatial ? !downstream.empty() : downstream.size() == 1 && hasInstanceModifierConsumer(output->id);
    Matrix effective = w;
    if (inRendererSpace)
    {
        // For an unattached spatial node this undoes the placement above: the item matrix was
        // combined with the renderer's matrix and is now combined with its inverse. The gizmo thus
        // sits at the renderer while the buffer holds the item matrix again, apart from rounding.
        Matrix inverse;
        matrixInverseAffine(downstream.front(), inverse);
        mat4Mul(&w, &effective, &inverse);
    }
    UploadParams(effective, camera);
}

void modifierfactorfx::handOverTexture()
{
    // Index 0 is what the parameters carry when no texture can be handed over, so it is set before
    // the early return.
    materialIndex = 0;
    const std::string& name = cvar(member.texture)->string_value;
    // An empty name skips the lookup, and the cast yields null if the resource found is of another
    // type.
    const auto* resource =
        name.empty() ? nullptr : dynamic_cast<TextureResource*>(get_by_name_type(name, PinTypeTexture));
    if (!resource || !resource->texture)
        return;
    // An entry the shaders read the texture through; the record's defaults are the remaining fields.
    SurfaceMaterialRecord entry;
    entry.setTexture("albedo_texture", resource->texture, kMaterialColourTexture)
        .setFlag(kMaterialFlagShadowCast, true)
        .setFlag(kMaterialFlagShadowReceive, true);
    Matrix identity;
    mat4Identity(&identity);
    // The index is valid for the entry appended in this run, so it is fetched anew on each call
    // and passed on through FactorFrames when the block is packed.
    materialIndex = frameMaterialsAppend(entry, identity);
    textureFlag = resource->texture->flipY;
}

// Delays publishing an edited program by a number of runs. With the countdown at 3, two calls only
// lower it and the third reaches 0 and publishes; at 0 the function stops after setting the
// buffer.
void modifierfactorfx::countDownProgram()
{
    record.paramsBuffer = buffer;
    if (programCountdown <= 0 || --programCountdown > 0)
        return;
    refreshRecord();
    // The flag is raised only around the notice, so consumers can tell settled text from a delayed
    // edit while they react to it. Both flags are cleared afterwards.
    record.textSettled = programSettled;
    if (output)
        notifyOutputChanged(output->id);
    record.textSettled = programSettled = false;
}

void modifierfactorfx::Process(RenderList* list, Timestep)
{
    Matrix identity;
    mat4Identity(&identity);
    // No camera or item exists at this point, so the upload uses the identity and a null camera.
    // Rows with this mode must not compute members from either.
    if (member.upload == FactorUpload::Process)
        UploadParams(identity, nullptr);
    if (member.kind == PinTypeVertexModifier && member.upload == FactorUpload::Process)
    {
        // No item: these write their buffer here and ask for no gizmo.
        if (member.program)
            countDownProgram();
        else
            refreshRecord();
        return;
    }
    if (member.texture)
        handOverTexture();
    // The task keeps a pointer to this node, which must therefore outlive the list's use of the
    // item.
    auto task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    { RenderPass(camera, itemMatrix, pass); };
    list->items.push_back(makeRenderItem(task, this, member.transformable ? OwnFrame() : identity));
    // Vertex modifiers that get this far are skipped here; those with the ItemPass mode refresh
    // their record in RenderPass.
    if (member.kind != PinTypeVertexModifier)
        refreshRecord();
}

// Reacts to an edit in the editor. Stage and code choice changes are announced to consumers at
// once, while a program edit only starts the countdown.
void modifierfactorfx::VariableResourceModified(Cvar* changed)
{
    if (member.stage == FactorStage::LocalOnEdit)
        record.stage = 0;
    if (Cvar* stage = cvar(member.stageCvar))
    {
        record.stage = stage->asInt();
        // The stage is copied on any edit, but consumers are told only when the stage cvar itself
        // changed.
        if (changed == stage && output)
            notifyOutputChanged(output->id);
    }
    if (member.program && changed == cvar(member.program))
    {
        // Each further edit restarts the delay, so a program is not published in the middle of
        // typing.
        programCountdown = kProgramDelay;
        programSettled = false;
    }
    if (member.codeChoice && changed == cvar(member.codeChoice) && output)
        notifyOutputChanged(output->id);
}

void modifierfactorfx::VariableTextSettled(Cvar* changed)
{
    // The typing stopped a while ago: the program is published at the next run, and its consumers build it then.
    VariableResourceModified(changed);
    // Has to follow the call above, which resets the countdown to the full delay and clears the
    // settled flag. With the countdown at 1, the next countDownProgram call reaches 0 and
    // publishes the text as settled.
    if (member.program && changed == cvar(member.program))
    {
        programCountdown = 1;
        programSettled = true;
    }
}
