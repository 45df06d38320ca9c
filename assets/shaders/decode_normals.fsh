#version 460
// The G-buffer's normal target as colours for the editor's preview: a world normal n shows as n * 0.5 + 0.5.
// Drawn full-screen into the 768 x 432 preview target; the G-buffer is scaled onto it.
#include <shaders/materials/commons_gbuffer.glsl>

uniform usampler2D s_texture0;

layout(location = 0) out vec4 outColour;

const vec2 kPreviewSize = vec2(768.0, 432.0);

void main()
{
    ivec2 size = textureSize(s_texture0, 0);
    ivec2 texel = min(ivec2(gl_FragCoord.xy / kPreviewSize * vec2(size)), size - 1);
    vec3 n = gbufferDecodeNormal(texelFetch(s_texture0, texel, 0).r);
    outColour = vec4(n * 0.5 + 0.5, 1.0);
}
