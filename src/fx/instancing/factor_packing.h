#pragma once
// The parameter packing the modifier-factor, particle and vertex-modifier families share: the forms a row's value
// takes on its way into a parameter block, the members the frame gives, written by member name.
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"

#include <cstdint>
#include <span>

class Camera;

enum class FactorField : uint8_t
{
    AsFloat,          // the cvar's value
    AsInt,            // truncated toward zero
    AsBool,           // 1 when above 0.5
    AsVec3,           // three floats
    AsVec4,           // four floats
    AsSplat4,         // the value in four floats
    AsRadians,        // three angles given in degrees
    AsHalfVec3,       // three floats halved: half extents of a full size
    AsCount,          // truncated, at least 1
    GradientRow,      // the gradient texture row of the named gradient, -1 when unresolved
    CurveRow,         // the row the curve is baked into now
    AlwaysZero,       // an int that is always 0
    InverseFrame,     // the affine inverse of the effective frame
    ForwardFrame,     // the node's own frame, not inverted
    EffectiveFrame,   // the frame the pass places the node in, not inverted
    CameraView,       // the pass camera's view matrix
    CameraProjection, // the pass camera's projection matrix
    TransformHeader,  // six matrices from the item's W and the node's frame T: W^-1, W, T, T^-1, T^-1 W, (T^-1 W)^-1
    AsAngle,          // degrees as radians: value / 180 in float, times pi in double
    AsAtLeastOne,     // 1 when the truncated value is 1 or more
    AsOctaveCount,    // clamped to 1..128, then truncated
    AlwaysOne,        // a float that is always 1
    WaveDirections,   // 64 words of half sine and cosine from the randomisation cvar
    UvTransform,      // R' S of the member's rotation and scale, the slot's shift in R'
    MaterialIndex,    // the material entry the node appended this frame, 0 when none
    TextureFlag,      // the flipY byte of the last texture the node found
    FrameTranslation, // the translation column of the effective frame
    DegreesToRadian,  // one angle given in degrees, converted in double precision
    EulerAxis,        // (0, 0, 1) turned by the Euler angles (degrees) of a vec3 cvar
    TimeStep,         // the step's delta in seconds
    OnWithGradient,   // a switch that holds only while the member's gradient (its GradientRow row) resolves
};

// A parameter member the frame gives a value, not a setting.
struct FactorCompute
{
    const char* member;
    FactorField field;
};

// The frames a pack may write, and the camera of the pass (null outside a pass).
struct FactorFrames
{
    const Matrix* effective;
    const Matrix* own;
    Camera* camera;
    const Cvar* rotation = nullptr; // the owner's frame cvars, read by packs built from them
    const Cvar* scale = nullptr;
    int32_t materialIndex = 0; // the frame's material entry of the owner's texture; 0 without one
    int32_t textureFlag = 0;   // that texture is stored upside down
    float timeStep = 0.0f;     // the step's delta in seconds
};

// Writes the members the frames give into a parameter block.
void packFactorComputed(GpuBlock& block, std::span<const FactorCompute> computed, const FactorFrames& frames);
// A GpuBlock::RowConverter for rows whose form needs their own value alone (half extents, a gradient's or a
// curve's row, degrees as radians, an Euler axis...), for the families that pack with these forms.
void convertFactorValue(GpuBlock& block, const EngineComponent& component, const CvarDescriptor& row,
                        const Cvar& value);
// Writes a row's value into the block member it fills, in the row's form. A switch with a `gate` holds only while
// that gradient resolves; `frames` gives the frame cvars of the forms built from them.
void packFactorRow(GpuBlock& block, const CvarDescriptor& row, const Cvar& value, const Cvar* gate,
                   const FactorFrames& frames);
// T(position) x R(rotation, Euler degrees; none when null) x S(scale), row-major.
Matrix cvarFrame(const Cvar& position, const Cvar* rotation, vec3 scale);

// T(Position) x R(Rotation, Euler degrees) of a component's "Position" and "Rotation" cvars.
Matrix BuildCvarTransform(EngineComponent* component);
// Bytes the GPU reads for a struct of these bytes: std140 rounds a struct to 16.
inline uint64_t modifierFactorBufferSize(uint16_t bytes) { return (uint64_t(bytes) + 15u) & ~uint64_t(15u); }
