#version 460
// The deferred full-screen quad, pulled from its geometry and placed by the camera-less projection.
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(std140, row_major) uniform BasicDeferredParamsBuffer
{
    BasicDeferredParams basic_params;
};

void main()
{
    vec3 position = vertexPosition(uint(gl_VertexIndex));
    gl_Position = basic_params.mProjection * vec4(position.xy, -1.0, 1.0);
#ifdef DEFERRED_QUAD_AT_FAR_PLANE
    // On the far plane, where only the background's cleared depth equals the quad's: a depth test then splits
    // the background from the surfaces before any shading.
    gl_Position.z = gl_Position.w;
#endif
}
