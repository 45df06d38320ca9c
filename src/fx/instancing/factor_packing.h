#pragma once
// The parameter packing the modifier-factor, particle and vertex-modifier families share: the forms a row's value
// takes on its way into a parameter block, the members the frame gives, written by member name.
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"

#include <cstdint>
#include <span>

class Camera;

// How a row's own value goes into the member it fills (the row's CvarDescriptor::gpuForm, set through `as`); a row
// without a form goes in as its type gives it.
enum class FactorForm : uint8_t
{
    AsVec3 = 1,         // three floats
    AsSplat4,           // the value in four floats
    AsHalfVec3,         // three floats halved: half extents of a full size
    AsCount,            // truncated, at least 1
    AsAtLeastOne,       // 1 when the truncated value is 1 or more
    AsOctaveCount,      // clamped to 1..128, then truncated
    GradientRow,        // the gradient texture row of the named gradient, -1 when unresolved
    CurveRow,           // the row the curve is baked into now
    OnWithGradient,     // a switch that holds only while the member's gradient (its GradientRow row) resolves
    WaveDirections,     // 64 words of half sine and cosine from the randomisation cvar
    EulerAxis,          // (0, 0, 1) turned by the Euler angles (degrees) of a vec3 cvar
    RadiansVec3InFloat, // three angles in degrees, each times 3.1415927f and then over 180, in float
    RadiansDivideFirst, // one angle in degrees over 180 in float, then times pi in double
    RadiansInDouble,    // one angle in degrees times pi and then over 180, in double
    UvTransform,        // R' S of the owner's rotation and scale cvars, the row's shift in R'
};

constexpr uint8_t as(FactorForm form) { return uint8_t(form); }

// A value the frame gives a parameter member; no setting holds it.
enum class FrameValue : uint8_t
{
    AlwaysZero,       // an int that is always 0
    AlwaysOne,        // a float that is always 1
    InverseFrame,     // the affine inverse of the effective frame
    ForwardFrame,     // the node's own frame, not inverted
    EffectiveFrame,   // the frame the pass places the node in, not inverted
    FrameTranslation, // the translation column of the effective frame
    CameraView,       // the pass camera's view matrix
    CameraProjection, // the pass camera's projection matrix
    TransformHeader,  // six matrices from the item's W and the node's frame T: W^-1, W, T, T^-1, T^-1 W, (T^-1 W)^-1
    MaterialIndex,    // the material entry the node appended this frame, 0 when none
    TextureFlag,      // the flipY byte of the last texture the node found
    TimeStep,         // the step's delta in seconds
};

// A parameter member the frame gives a value, not a setting.
struct FactorCompute
{
    const char* member;
    FrameValue value;
};

// The frames a pack may write, and the camera of the pass (null outside a pass).
struct FactorFrames
{
    const Matrix* effective;
    const Matrix* own;
    Camera* camera;
    int32_t materialIndex = 0; // the frame's material entry of the owner's texture; 0 without one
    int32_t textureFlag = 0;   // that texture is stored upside down
    float timeStep = 0.0f;     // the step's delta in seconds
};

// The owner's cvars that some forms read besides the row's own value.
struct FactorRowCvars
{
    const Cvar* gate = nullptr;     // the gradient an OnWithGradient switch depends on
    const Cvar* rotation = nullptr; // the frame cvars a UvTransform is built from
    const Cvar* scale = nullptr;
};

// True when no row's form needs the owner's cvars: the rows convertFactorValue can take.
constexpr bool formsReadOwnValueOnly(std::span<const CvarDescriptor> rows)
{
    for (const CvarDescriptor& row : rows)
        if (row.gpuForm == as(FactorForm::UvTransform))
            return false;
    return true;
}

// Writes the members the frames give into a parameter block.
void packFactorComputed(GpuBlock& block, std::span<const FactorCompute> computed, const FactorFrames& frames);
// A GpuBlock::RowConverter for rows whose form needs their own value alone (formsReadOwnValueOnly), for the
// families that pack with these forms.
void convertFactorValue(GpuBlock& block, const EngineComponent& component, const CvarDescriptor& row,
                        const Cvar& value);
// Writes a row's value into the block member it fills, in the row's form, with the owner's cvars that form reads.
void packFactorRow(GpuBlock& block, const CvarDescriptor& row, const Cvar& value, const FactorRowCvars& cvars);
// T(position) x R(rotation, Euler degrees; none when null) x S(scale), row-major.
Matrix cvarFrame(const Cvar& position, const Cvar* rotation, vec3 scale);

// T(Position) x R(Rotation, Euler degrees) of a component's "Position" and "Rotation" cvars.
Matrix BuildCvarTransform(EngineComponent* component);
// Bytes the GPU reads for a struct of these bytes: std140 rounds a struct to 16.
inline uint64_t modifierFactorBufferSize(uint16_t bytes) { return (uint64_t(bytes) + 15u) & ~uint64_t(15u); }
