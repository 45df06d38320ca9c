#version 460
// Keeps the running mean of every frame in the supersampled image: rgb the mean, alpha the frame count.
layout(local_size_x = 8, local_size_y = 8) in;

// A storage block: lavapipe would compile the program again whenever the reset flag changed, and keep each copy.
layout(std430) readonly buffer PostScreenshotAccumulateParamsBuffer
{
    int shot_reset;
};

uniform sampler2D sAlbedo;
layout(rgba32f) uniform image2D imTarget;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(imTarget);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec3 frame = texture(sAlbedo, (vec2(pixel) + 0.5) / vec2(size)).rgb;
    frame = mix(frame, vec3(0.0), bvec3(uvec3(isnan(frame)) | uvec3(isinf(frame))));
    vec4 previous = imageLoad(imTarget, pixel);
    float count = shot_reset != 0 || !(previous.a >= 1.0) ? 0.0 : previous.a;
    vec3 mean = count > 0.0 ? previous.rgb + (frame - previous.rgb) / (count + 1.0) : frame;
    imageStore(imTarget, pixel, vec4(mean, count + 1.0));
}
