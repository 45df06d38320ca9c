#version 460
// Ribbons through the last snapshots of each particle: vertices 2k and 2k + 1 are the two sides of the k-th
// cross-section, k = 0 being the newest snapshot; 64 ribbons per instance.
#include <shaders/materials/commons_surface_vertex.glsl>

uniform RibbonRenderParamsBuffer
{
    int ribbon_segments;
    int ribbon_particle_offset;
    int ribbon_current_slot;
    int ribbon_particle_count;
    float ribbon_thickness;
    int ribbon_light_count;
    int ribbon_material_slot;
    float ribbon_slot_fraction;
    int ribbon_strips;
};

readonly buffer SnapshotPositions { float snapshot_positions[]; };

vec3 snapshotPosition(int particle, int section)
{
    int segments = max(ribbon_segments, 1);
    int slot = ((ribbon_current_slot - section) % segments + segments) % segments;
    uint e = uint(slot * ribbon_particle_count + ribbon_particle_offset + particle) * 3u;
    return vec3(snapshot_positions[e], snapshot_positions[e + 1u], snapshot_positions[e + 2u]);
}

void main()
{
    int segments = max(ribbon_segments, 2);
    int vertex = SYS_VertexIndex;
    int particle = SYS_InstanceIndex * 64 + vertex / (2 * segments);
    int section = (vertex % (2 * segments)) / 2;
    vec3 centre = snapshotPosition(particle, section);
    vec3 along = snapshotPosition(particle, max(section - 1, 0)) - snapshotPosition(particle, min(section + 1, segments - 1));
    vec3 toCamera = transform_params.vCameraPosition - centre;
    vec3 side = cross(along, toCamera);
    side = length(side) > 0.0 ? normalize(side) : vec3(0.0);
    float sign = (vertex & 1) != 0 ? 1.0 : -1.0;
    vec3 normal = length(toCamera) > 0.0 ? normalize(toCamera) : vec3(0.0, 1.0, 0.0);
    vec2 uv = vec2(float(section) / float(segments - 1), sign * 0.5 + 0.5);
    emitSurfaceVertex(centre + side * sign * 0.5 * ribbon_thickness, normal, base_colour, uv, mat4(1.0),
                      uint(particle));
}
