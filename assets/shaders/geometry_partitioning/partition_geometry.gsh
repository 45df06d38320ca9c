#version 460
// Rasterises each face of a partition instance into the 256 x 256 partition target along the axis its normal
// is closest to, so that every pixel stands for one column of grid cells along that axis. The face is widened
// by half a cell on every side (pixels outside its box are dropped by the fragment stage), so that it reaches
// every cell it touches without conservative rasterisation.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

uniform PartitionGeometryDrawParamsBuffer
{
    uvec4 partition_draw; // x: the instance drawn
};

layout(location = 8) in vec3 partitionWorld[]; // after the surface outputs of the shared vertex stage

layout(location = 0) out vec3 partitionGrid;             // grid coordinates, projected axis last
layout(location = 1) flat out uint partitionFace;
layout(location = 2) flat out uint partitionAxis;        // 0 x, 1 y, 2 z: the axis the pixel column runs along
layout(location = 3) flat out vec4 partitionPixelBox;    // the face's projected box, in cells
layout(location = 4) flat out vec3 partitionDepth;       // the face's extent along the axis, and half its
                                                         // depth change across one cell

vec3 toAxisLast(vec3 g, uint axis) { return axis == 0u ? g.yzx : (axis == 1u ? g.zxy : g); }

void main()
{
    vec3 g[3];
    for (int i = 0; i < 3; i++)
        g[i] = rt_world_to_grid(partitionWorld[i]);
    vec3 n = cross(g[1] - g[0], g[2] - g[0]);
    if (dot(n, n) == 0.0)
        return;
    vec3 an = abs(n);
    uint axis = an.x >= an.y && an.x >= an.z ? 0u : (an.y >= an.z ? 1u : 2u);
    vec3 p[3];
    for (int i = 0; i < 3; i++)
        p[i] = toAxisLast(g[i], axis);

    // Half-cell widening: move each edge out by half a cell diagonal and meet the moved edges again.
    float orientation = sign((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x));
    if (orientation == 0.0)
        return;
    vec3 lines[3];
    for (int i = 0; i < 3; i++)
    {
        vec2 a = p[i].xy, b = p[(i + 1) % 3].xy;
        vec3 line = cross(vec3(a, 1.0), vec3(b, 1.0)) * orientation;
        line.z += 0.5 * (abs(line.x) + abs(line.y));
        lines[i] = line;
    }
    vec2 lo = min(p[0].xy, min(p[1].xy, p[2].xy)), hi = max(p[0].xy, max(p[1].xy, p[2].xy));
    float dlo = min(p[0].z, min(p[1].z, p[2].z)), dhi = max(p[0].z, max(p[1].z, p[2].z));
    vec3 an2 = toAxisLast(n, axis);
    float spread = 0.5 * (abs(an2.x) + abs(an2.y)) / abs(an2.z);
    uint face = rt_location(partition_draw.x, RT_LOCATION_FIRST_FACE) + uint(gl_PrimitiveIDIn);
    for (int i = 0; i < 3; i++)
    {
        vec3 corner = cross(lines[(i + 2) % 3], lines[i]);
        vec2 xy = abs(corner.z) > 1e-12 ? corner.xy / corner.z : p[i].xy;
        // The depth follows the face's plane to the moved corner.
        float depth = p[i].z - (an2.x * (xy.x - p[i].x) + an2.y * (xy.y - p[i].y)) / an2.z;
        partitionGrid = vec3(xy, depth);
        partitionFace = face;
        partitionAxis = axis;
        partitionPixelBox = vec4(lo - 0.5, hi + 0.5);
        partitionDepth = vec3(dlo, dhi, spread);
        gl_Position = vec4(xy / float(RT_GRID_CELLS) * 2.0 - 1.0, clamp(depth / float(RT_GRID_CELLS), 0.0, 1.0), 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
