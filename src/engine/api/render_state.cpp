/*
 * Flattens a render state into the fixed byte string that pipeline hashing uses, and derives from
 * a state the variant that marks the stencil buffer.
 */
#include "engine/api/render_state.h"

namespace
{
void putI32(uint8_t*& out, int32_t value)
{
    // Shifting an unsigned copy puts the low byte first on any host: a stencilMask of -1 becomes
    // FF FF FF FF, and a value of 1 becomes 01 00 00 00.
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        *out++ = uint8_t(v >> (8 * i));
}
} // namespace

std::array<uint8_t, kRenderStateBytes> renderStateBytes(const RenderState& state)
{
    std::array<uint8_t, kRenderStateBytes> bytes{};
    uint8_t* out = bytes.data();
    for (int32_t v : {int32_t(state.cullMode), int32_t(state.depthCompare), int32_t(state.srcBlend),
                      int32_t(state.dstBlend), int32_t(state.blendOp), state.depthMinusOneToOne,
                      int32_t(state.stencilFailOp), int32_t(state.stencilDepthFailOp), int32_t(state.stencilPassOp),
                      int32_t(state.stencilCompare), state.stencilReference, state.stencilMask})
        putI32(out, v);
    for (uint8_t v : {state.shadingRate, state.depthWrite, state.depthTest, state.stencilTest, state.stencilWrite,
                      state.conservativeRaster, state.colourWrite, state.depthClamp})
        *out++ = v;
    return bytes;
}

RenderState stencilMarkState(RenderState state)
{
    state.cullMode = CullMode::None;
    state.depthWrite = 0;
    state.depthTest = 0;
    state.stencilTest = 1;
    state.stencilWrite = 1;
    // All three outcomes replace, so the bit is written whichever way the stencil and depth tests
    // go. Fields not assigned here keep the caller's values.
    state.stencilFailOp = StencilOp::Replace;
    state.stencilDepthFailOp = StencilOp::Replace;
    state.stencilPassOp = StencilOp::Replace;
    state.stencilReference = 1;
    state.stencilMask = 1;
    return state;
}
