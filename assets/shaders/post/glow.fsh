#version 460
// PASS_BLUR: pass 0 keeps what lies above the threshold and halves the resolution; every pass blurs with a
// tent a little wider than the last. PASS_MERGE: adds the tinted blur to the source.
#include <shaders/post/post_common.glsl>

layout(std140) uniform GlowParamsBuffer
{
    vec2 glow_size;
    vec2 glow_inv_size;
    vec3 glow_threshold;
    float glow_pad0;
    vec3 glow_color;
    float glow_pad1;
    float glow_pass;
};

uniform sampler2D s_texture0;
#if defined(PASS_MERGE)
uniform sampler2D s_texture1;
#endif
layout(location = 0) out vec4 outColor;

#if defined(PASS_BLUR)
vec3 tap(vec2 uv, vec2 texel) { return postFinite(texture(s_texture0, postClampUV(uv, texel)).rgb); }

void main()
{
    vec2 uv = gl_FragCoord.xy * glow_inv_size;
    vec2 texel = 1.0 / vec2(textureSize(s_texture0, 0));
    // A 3 x 3 tent whose taps spread a little further each pass; half-texel steps let the sampler fill the gaps.
    vec2 d = (1.0 + 0.5 * glow_pass) * max(texel, glow_inv_size);
    vec3 c = tap(uv, texel) * 4.0;
    c += (tap(uv + vec2(d.x, 0.0), texel) + tap(uv - vec2(d.x, 0.0), texel) + tap(uv + vec2(0.0, d.y), texel) +
          tap(uv - vec2(0.0, d.y), texel)) * 2.0;
    c += tap(uv + d, texel) + tap(uv - d, texel) + tap(uv + vec2(d.x, -d.y), texel) + tap(uv + vec2(-d.x, d.y), texel);
    c *= 1.0 / 16.0;
    if (glow_pass == 0.0)
        c = max(c - glow_threshold, 0.0);
    outColor = vec4(c, 1.0);
}
#else
void main()
{
    vec2 uv = gl_FragCoord.xy * glow_inv_size;
    vec4 source = texture(s_texture0, uv);
    vec2 blurTexel = 1.0 / vec2(textureSize(s_texture1, 0));
    vec3 glow = texture(s_texture1, postClampUV(uv, blurTexel)).rgb;
    outColor = vec4(source.rgb + glow * glow_color, source.a);
}
#endif
