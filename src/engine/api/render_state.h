#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

enum class CullMode : int32_t
{
    Front = 0,
    Back = 1,
    None = 2,
};

enum class CompareMode : int32_t
{
    Never = 0,
    Always = 1,
    Greater = 2,
    Less = 3,
    GreaterEqual = 4,
    LessEqual = 5,
    Equal = 6,
};

// Vulkan's first four blend factors, in the same order.
enum class BlendFactor : int32_t
{
    Zero = 0,
    One = 1,
    SrcColour = 2,
    OneMinusSrcColour = 3,
};

enum class BlendOp : int32_t
{
    Off = 0,
    Add = 1,
    Subtract = 2,
    ReverseSubtract = 3,
    Min = 4,
    Max = 5,
};

// Vulkan's stencil operations, in the same order.
enum class StencilOp : int32_t
{
    Keep = 0,
    Zero = 1,
    Replace = 2,
    IncrementAndClamp = 3,
    DecrementAndClamp = 4,
    Invert = 5,
    IncrementAndWrap = 6,
    DecrementAndWrap = 7,
};

// The fixed-function state of a graphics pass.
struct RenderState
{
    CullMode cullMode = CullMode::Back;
    CompareMode depthCompare = CompareMode::LessEqual;
    BlendFactor srcBlend = BlendFactor::One;
    BlendFactor dstBlend = BlendFactor::One;
    BlendOp blendOp = BlendOp::Off;
    int32_t depthMinusOneToOne = 0;
    StencilOp stencilFailOp = StencilOp::Keep;
    StencilOp stencilDepthFailOp = StencilOp::Keep;
    StencilOp stencilPassOp = StencilOp::Keep;
    CompareMode stencilCompare = CompareMode::Always;
    int32_t stencilReference = 0;
    int32_t stencilMask = -1;
    uint8_t shadingRate = 0;
    uint8_t depthWrite = 1;
    uint8_t depthTest = 1;
    uint8_t stencilTest = 0;
    uint8_t stencilWrite = 0; // stencil ops set up and the depth-stencil attachment writable without a depth test
    uint8_t conservativeRaster = 0;
    uint8_t colourWrite = 1;
    uint8_t depthClamp = 0;
};

// The bytes the pipeline key hashes: the twelve 32-bit fields low byte first, then the eight byte fields.
// Built field by field so that padding never reaches the key.
constexpr size_t kRenderStateBytes = 12 * 4 + 8;
std::array<uint8_t, kRenderStateBytes> renderStateBytes(const RenderState& state);

// The state of a full-screen pass that sets stencil bit 1 wherever its fragments survive, whatever the depth;
// later passes test that bit to run only there.
RenderState stencilMarkState(RenderState state);
