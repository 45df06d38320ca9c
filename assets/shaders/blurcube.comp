#version 460
// One mip face of a filtered environment cube: every texel is the mean of the base level over a GGX lobe
// around its direction, the lobe widening with the roughness (alpha = roughness / 20, so the step 2.0 reaches
// the widest lobe at mip 10). The source is the base level box-filtered at every size; each sample reads the
// size whose texels cover its share of the lobe, so that few samples still see all of a small bright spot.
// Texels outside the mip are skipped: the dispatch rounds up.

layout(local_size_x = 8, local_size_y = 8) in;

#define PI 3.14159265
#define FILTER_SAMPLES 32u

uniform FilterCubemapParamsBuffer
{
    float filterFaceAsFloat;
    float filterRoughness;
    float filterScale;
    float filterReserved;
    int filterFace;
    float filterMinAlpha;
    float filterSourceMip;
    uint filterTargetSize;
};

uniform samplerCube sSourceCubemapMip;
writeonly uniform image2D imTarget;

// Vulkan's cube face layout: +X, -X, +Y, -Y, +Z, -Z.
vec3 faceDirection(int face, vec2 uv)
{
    switch (face)
    {
    case 0:
        return vec3(1.0, -uv.y, -uv.x);
    case 1:
        return vec3(-1.0, -uv.y, uv.x);
    case 2:
        return vec3(uv.x, 1.0, uv.y);
    case 3:
        return vec3(uv.x, -1.0, -uv.y);
    case 4:
        return vec3(uv.x, -uv.y, 1.0);
    default:
        return vec3(-uv.x, -uv.y, -1.0);
    }
}

vec2 hammersley(uint i, uint n)
{
    return vec2(float(i) / float(n), float(bitfieldReverse(i)) * 2.3283064365386963e-10);
}

vec3 sampleGGX(vec2 xi, float alpha, vec3 n)
{
    float phi = 2.0 * PI * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (alpha * alpha - 1.0) * xi.y));
    float sinTheta = sqrt(max(1.0 - cosTheta * cosTheta, 0.0));
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 tangent = normalize(cross(up, n));
    vec3 bitangent = cross(n, tangent);
    return normalize(tangent * (sinTheta * cos(phi)) + bitangent * (sinTheta * sin(phi)) + n * cosTheta);
}

void main()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (texel.x >= filterTargetSize || texel.y >= filterTargetSize)
        return;
    vec2 uv = (vec2(texel) + 0.5) / float(filterTargetSize) * 2.0 - 1.0;
    vec3 n = normalize(faceDirection(filterFace, uv));
    float alpha = clamp(filterRoughness / 20.0, filterMinAlpha, 1.0);

    float baseSize = float(textureSize(sSourceCubemapMip, 0).x);
    float texelSolidAngle = 4.0 * PI / (6.0 * baseSize * baseSize);
    float alpha2 = alpha * alpha;
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < FILTER_SAMPLES; i++)
    {
        vec3 h = sampleGGX(hammersley(i, FILTER_SAMPLES), alpha, n);
        vec3 l = reflect(-n, h);
        float nDotL = dot(n, l);
        if (nDotL > 0.0)
        {
            // With the view along the normal the sample's density is D(h) / 4.
            float nDotH = dot(n, h);
            float d = nDotH * nDotH * (alpha2 - 1.0) + 1.0;
            float pdf = alpha2 / (PI * d * d) * 0.25;
            float sampleSolidAngle = 1.0 / (float(FILTER_SAMPLES) * pdf);
            float lod = max(0.5 * log2(sampleSolidAngle / texelSolidAngle) + 1.0, 0.0);
            sum += textureLod(sSourceCubemapMip, l, lod).rgb * nDotL;
            weight += nDotL;
        }
    }
    vec3 colour = weight > 0.0 ? sum / weight : textureLod(sSourceCubemapMip, n, 0.0).rgb;
    imageStore(imTarget, ivec2(texel), vec4(colour * filterScale, 1.0));
}
