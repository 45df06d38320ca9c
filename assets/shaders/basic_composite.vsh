#version 460
// The full-screen quad of the plain full-screen draws: corners from the vertex index (0 (0, 0), 1 (1, 0),
// 2 (0, 1), 3 (1, 1)), centred and placed by the camera-less projection.
#include <shaders/materials/commons_deferred.glsl>

layout(std140, row_major) uniform BasicDeferredParamsBuffer
{
    BasicDeferredParams basic_params;
};

void main()
{
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(corner - 0.5, 0.0, 1.0);
}
