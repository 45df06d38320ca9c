#version 460
// Ribbons through the ring of particle snapshots. Vertices 2k and 2k + 1 are the two sides of the k-th
// cross-section, k = 0 being the newest snapshot. The strip draw gives each particle an instance of its own;
// the indexed draw covers 64 ribbons per instance. A ribbon is as long as its particle has lived, and a dead
// particle draws none. A renderer's vertex modifier chain, when it injects one, moves the ribbon's vertices.
#include <shaders/particles/particle_types.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

#ifdef INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
#endif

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

readonly buffer ParticleStatesData { ParticleState particle_states[]; };
readonly buffer RibbonPositionsData { float ribbon_positions[]; };
readonly buffer RibbonStatesData { uvec2 ribbon_states[]; };

// Outside every clip volume: a ribbon whose vertices all land here is dropped whole.
const vec4 kRibbonNotDrawn = vec4(0.0, 0.0, -2.0, 1.0);

vec3 snapshotPosition(uint ringParticle, int section)
{
    int segments = max(ribbon_segments, 1);
    int slot = ((ribbon_current_slot - section) % segments + segments) % segments;
    uint e = (uint(slot) * uint(ribbon_particle_count) + ringParticle) * 3u;
    if (e + 2u >= uint(ribbon_positions.length()))
        return vec3(0.0);
    return vec3(ribbon_positions[e], ribbon_positions[e + 1u], ribbon_positions[e + 2u]);
}

void main()
{
    int segments = max(ribbon_segments, 2);
    int vertex = SYS_VertexIndex;
    uint particle = ribbon_strips != 0 ? uint(SYS_InstanceIndex) : uint(SYS_InstanceIndex * 64 + vertex / (2 * segments));
    vertex = vertex % (2 * segments);
    uint ringParticle = uint(ribbon_particle_offset) + particle;
    bool alive = particle < uint(particle_states.length()) && prt_is_alive(particle_states[particle]);
    uint age = ringParticle < uint(ribbon_states.length()) ? ribbon_states[ringParticle].y : 0u;
    if (!alive || age == 0u)
    {
        gl_Position = kRibbonNotDrawn;
        return;
    }
    // Sections older than the particle fold onto its first snapshot.
    int last = min(int(age) - 1, segments - 1);
    int section = min(vertex / 2, last);
    vec3 centre = snapshotPosition(ringParticle, section);
    vec3 along = snapshotPosition(ringParticle, max(section - 1, 0)) - snapshotPosition(ringParticle, min(section + 1, last));
    vec3 toCamera = transform_params.vCameraPosition - centre;
    vec3 side = cross(along, toCamera);
    side = length(side) > 1e-8 ? normalize(side) : vec3(0.0);
    float sign = (vertex & 1) != 0 ? 1.0 : -1.0;
    vec3 normal = length(toCamera) > 0.0 ? normalize(toCamera) : vec3(0.0, 1.0, 0.0);
    vec2 uv = vec2(float(section) / float(segments - 1), sign * 0.5 + 0.5);
    vec4 colour = prt_color(particle_states[particle]);
    colour.rgb *= 1.0 - 0.75 * uv.x;
    vec3 position = centre + side * sign * 0.5 * ribbon_thickness;
#ifdef INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK
    VertexInput vtx_input;
    vtx_input.pos = position;
    vtx_input.normal = normal;
    vtx_input.color = colour;
    vtx_input.uv0 = uv;
    vtx_input.uv1 = vec2(0.0);
    vtx_input.vLocalPos = position;
    vtx_input.vCameraRelativeWorldPos = (transform_params.mModel * vec4(position, 1.0)).xyz - transform_params.vCameraPosition;
    vtx_input.vertex_id = uint(SYS_VertexIndex);
    ModifierFactor modifier_factor = modifier_factor_init(position, particle);
    modifier_factor.normal = normal;
    modifier_factor.color = colour;
    CoordinateSystemTrasforms cs_transforms;
    cs_transforms.mat_local_to_model = transform_params.mModel;
    cs_transforms.mat_local_to_instance = mat4(1.0);
    cs_transforms.mat_local_to_model_inv = transform_params.mModelInverse;
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    position = vtx_input.pos;
    normal = vtx_input.normal;
    colour = vtx_input.color;
    uv = vtx_input.uv0;
#endif
    emitSurfaceVertex(position, normal, colour * base_colour, uv, mat4(1.0), particle);
}
