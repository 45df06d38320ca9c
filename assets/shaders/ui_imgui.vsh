#version 460
// Editor UI vertices, pulled from the frame's vertex words: position, uv and a packed RGBA colour.

readonly buffer UIVertexBuffer
{
    uint uiVertexWords[];
};

uniform UIParams
{
    vec2 uiScale;
    vec2 uiTranslate;
};

layout(location = 0) out vec4 outColour;
layout(location = 1) out vec2 outUV;

void main()
{
    uint base = uint(gl_VertexIndex) * 5u;
    vec2 position = vec2(uintBitsToFloat(uiVertexWords[base]), uintBitsToFloat(uiVertexWords[base + 1u]));
    outUV = vec2(uintBitsToFloat(uiVertexWords[base + 2u]), uintBitsToFloat(uiVertexWords[base + 3u]));
    outColour = unpackUnorm4x8(uiVertexWords[base + 4u]);
    gl_Position = vec4(position * uiScale + uiTranslate, 0.0, 1.0);
}
