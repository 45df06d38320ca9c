#version 460
// Gathers a disc of golden-angle taps around each pixel, as wide as its circle of confusion; a tap counts only
// as far as its own circle reaches the pixel, so that sharp surfaces do not bleed into the blur.
#include <shaders/post/depth_of_field_common.glsl>

uniform sampler2D sCoCDepth;
layout(location = 0) out vec4 outColor;

const int kTaps = 12;

void main()
{
    vec2 uv = gl_FragCoord.xy * dof_size.zw;
    vec2 centreCoC = textureLod(sCoCDepth, uv, 0.0).rg;
#if defined(DOF_SHOW_BLUR_SIZE)
    // The debug view is a program of its own, not a test of a uniform: lavapipe compiles a program again, and
    // keeps each copy, whenever uniform data that such a test depends on is bound anew.
    outColor = vec4(centreCoC.r, centreCoC.g, 0.0, 1.0);
#else
    vec4 centre = textureLod(sColor, uv, 0.0);
    float radius = centreCoC.r * dofMaxRadius();
    if (radius < 0.5)
    {
        outColor = centre; // in focus: nothing to gather
        return;
    }
    vec3 sum = postFinite(centre.rgb);
    float weight = 1.0;
    for (int i = 1; i < kTaps; i++)
    {
        float r = sqrt(float(i) / float(kTaps)) * radius;
        float a = float(i) * 2.39996323;
        vec2 tapUV = uv + vec2(cos(a), sin(a)) * r * dof_size.zw;
        float tapCoC = textureLod(sCoCDepth, tapUV, 0.0).r * dofMaxRadius();
        float w = clamp(tapCoC - r + 1.0, 0.0, 1.0);
        sum += postFinite(textureLod(sColor, tapUV, 0.0).rgb) * w;
        weight += w;
    }
    outColor = vec4(sum / weight, centre.a);
#endif
}
