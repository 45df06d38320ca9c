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
}
