#version 460
// The full-screen quad of the external post shaders: corners from the vertex index (0 (0, 0), 1 (1, 0),
// 2 (0, 1), 3 (1, 1)) cover the target, and the corner is the texture coordinate (top row at v = 0).
out vec2 vTexcoord0;

void main()
{
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
    vTexcoord0 = corner;
}
