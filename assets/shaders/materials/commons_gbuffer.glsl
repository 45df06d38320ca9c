// The G-buffer encoding: what the surface passes write and the lighting, AO and composite passes read.
//   colour 0 "rgba16f": albedo rgb, coverage a
//   colour 1 "r32ui":   world normal, octahedral, two snorm16
//   colour 2 "rgba16ui": metalness, roughness (unorm16), material index, low 16 bits of the tag mask
//   colour 3 "rgba16f": emitted radiance rgb
#ifndef COMMONS_GBUFFER_GLSL
#define COMMONS_GBUFFER_GLSL

// The texel a nearest lookup at uv (0 to 1) reads, clamped to the edge like the samplers the G-buffer and the
// passes' targets are bound with: a fetch costs less than a sampled lookup on a CPU driver.
vec4 gbufferNearest(sampler2D image, vec2 uv)
{
    ivec2 size = textureSize(image, 0);
    return texelFetch(image, min(ivec2(uv * vec2(size)), size - 1), 0);
}

uvec4 gbufferNearest(usampler2D image, vec2 uv)
{
    ivec2 size = textureSize(image, 0);
    return texelFetch(image, min(ivec2(uv * vec2(size)), size - 1), 0);
}

vec2 gbufferOctWrap(vec2 v) { return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }

uint gbufferEncodeNormal(vec3 n)
{
    n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-6);
    vec2 e = n.z >= 0.0 ? n.xy : gbufferOctWrap(n.xy);
    return packSnorm2x16(e);
}

vec3 gbufferDecodeNormal(uint packed)
{
    vec2 e = unpackSnorm2x16(packed);
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    float t = clamp(-n.z, 0.0, 1.0);
    n.xy += vec2(n.x >= 0.0 ? -t : t, n.y >= 0.0 ? -t : t);
    return normalize(n);
}

uvec4 gbufferEncodeMaterial(float metalness, float roughness, int material_index, uint tag_mask)
{
    return uvec4(uint(clamp(metalness, 0.0, 1.0) * 65535.0 + 0.5), uint(clamp(roughness, 0.0, 1.0) * 65535.0 + 0.5),
                 uint(clamp(material_index, 0, 65535)), tag_mask & 0xffffu);
}

float gbufferMetalness(uvec4 m) { return float(m.x) / 65535.0; }
float gbufferRoughness(uvec4 m) { return float(m.y) / 65535.0; }
int gbufferMaterialIndex(uvec4 m) { return int(m.z); }

// Depth 1 is the cleared far plane: no geometry.
bool gbufferIsBackground(float depth) { return depth >= 1.0; }

#endif
