#version 460
// Voxelization fragments: one per column of grid cells that a face covers. Each lights the face (diffuse, without
// shadows) at the cells of its column that the face touches and adds the colour and the face's opacity to those
// cells' voxel words.
#define RT_VOXEL_LIGHT_BUFFER
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/commons_material.glsl>

layout(location = 0) in vec3 partitionGrid;
layout(location = 1) flat in uint partitionFace;
layout(location = 2) flat in uint partitionAxis;
layout(location = 3) flat in vec4 partitionPixelBox;
layout(location = 4) flat in vec3 partitionDepth;

// A storage block, not a uniform one: its light count bounds the light loop, and lavapipe compiles the program
// again, and keeps each copy, when the uniform values that bound its loops change; bound anew for every instance
// drawn, the copies would pile up for as long as the editor runs.
layout(std430) readonly buffer VoxelizationDispatchParamsBuffer
{
    uint vx_light_count;
    uint vx_tag_mask;
};

ivec3 fromAxisLast(ivec3 c, uint axis) { return axis == 0u ? c.zxy : (axis == 1u ? c.yzx : c); }

vec3 faceColour(uint face)
{
    vec4 sum = vec4(0.0);
    for (uint corner = 0u; corner < 3u; corner++)
        sum += rt_load_vertex(rt_face_vertex_index(face, corner)).colour;
    return sum.rgb / 3.0;
}

// Emission plus the diffuse light of the frame's lights, from either side of the face.
vec3 litColour(MaterialPropertiesGPU material, vec3 albedo, vec3 position, vec3 normal)
{
    vec3 colour = material.emissive * material.emissive_factor;
    for (uint i = 0u; i < min(vx_light_count, uint(MAX_LIGHTS)); i++)
    {
        vec3 to_light;
        vec3 radiance = lightIncoming(lights[i], position, to_light);
        colour += albedo / PI * radiance * abs(dot(normal, to_light));
    }
    return colour;
}

void main()
{
    vec2 xy = partitionGrid.xy;
    if (any(lessThan(xy, partitionPixelBox.xy)) || any(greaterThan(xy, partitionPixelBox.zw)))
        return;
    MaterialPropertiesGPU material =
        materials[clamp(int(rt_location(rt_face_instance(partitionFace), RT_LOCATION_MATERIAL)), 0, MAX_MATERIALS - 1)];
    vec3 albedo = material.diffuse * faceColour(partitionFace);
    vec3 normal = rt_face_normal(partitionFace);
    vec3 cells_per_unit = rt_grid_cells_per_unit();
    int first = int(floor(max(partitionGrid.z - partitionDepth.z, partitionDepth.x)));
    int last = int(floor(min(partitionGrid.z + partitionDepth.z, partitionDepth.y)));
    for (int d = first; d <= last && d < first + 4; d++)
    {
        ivec3 cell = fromAxisLast(ivec3(ivec2(floor(xy)), d), partitionAxis);
        if (!rt_cell_inside(cell))
            continue;
        uint index = rt_cell_index(cell);
        vec3 position = rt_grid_min() + (vec3(cell) + 0.5) / cells_per_unit;
        rt_voxel_add(index, litColour(material, albedo, position, normal), 1.0 - material.transparency);
        rt_voxel_mark_block(cell);
    }
}
