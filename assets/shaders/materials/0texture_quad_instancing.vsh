#version 460
// Particles drawn as camera-facing quads: the mesh copies' x and y span the quad in view space. Their light
// fades with the particle's age.
#define PARTICLE_MESH_LIT_BY_LIST 1
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/materials/commons_particles.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

void main()
{
    uint vertex = uint(SYS_VertexIndex);
    uint particle = batchParticle(vertex, uint(SYS_InstanceIndex));
    bool drawn = particleDrawn(particle);
    vec3 corner = vertexPosition(vertex) * instanced_mesh_size;
    // Rows 0 and 1 of the view matrix are the camera's right and up axes in world space.
    vec3 right = vec3(transform_params.mView[0][0], transform_params.mView[1][0], transform_params.mView[2][0]);
    vec3 up = vec3(transform_params.mView[0][1], transform_params.mView[1][1], transform_params.mView[2][1]);
    vec3 towardsCamera = cross(right, up);
    mat4 placement = mat4(vec4(right, 0.0), vec4(up, 0.0), vec4(towardsCamera, 0.0),
                          vec4(drawn ? particlePosition(particle) : vec3(0.0), 1.0));
    ParticleState state = drawn ? particle_states[particle] : ParticleState(0u, 0.0, 0.0, 0u);
    vec4 colour = prt_color(state);
    float fade = 1.0 - prt_age(state);
    emitSurfaceVertex(corner, vec3(0.0, 0.0, 1.0), vec4(colour.rgb * colour.a * fade, 1.0) * base_colour,
                      vertexUV0(vertex), placement, particle);
    if (!drawn)
        gl_Position = kParticleNotDrawn;
}
