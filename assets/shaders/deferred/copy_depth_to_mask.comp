#version 460
// A shadow map as a coverage mask: 1 where the light's view meets geometry, 0 where it sees nothing.

layout(local_size_x = 8, local_size_y = 8) in;

// "DepthToMaskTransferParams" (4 bytes): nothing is read from it yet.
uniform DepthToMaskTransferParams
{
    uint depth_to_mask_reserved;
};

uniform sampler2D sTextureDepth;
layout(r8) writeonly uniform image2D imMask;

void main()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    // The groups are rounded up: the last row and column reach past the image.
    ivec2 size = min(imageSize(imMask), textureSize(sTextureDepth, 0));
    if (any(greaterThanEqual(texel, size)))
        return;
    float depth = texelFetch(sTextureDepth, texel, 0).r;
    imageStore(imMask, texel, vec4(depth < 1.0 ? 1.0 : 0.0));
}
