#version 460
// Meshes: vertices pulled from the geometry's attribute buffers, placed by the draw and its instances. A
// renderer's vertex modifier chain, when it injects one, changes the local vertex first. Each instance's colour
// tints its copy, and its flipbook card picks the card it shows of a geometry that holds several (baked poses).
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/materials/commons_instancing.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

readonly buffer InstanceFlipbookCardBuffer { uint instance_flipbook_cards[]; };

#ifdef INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
#endif

// Only the factor chains read Custom0: programs without one need no binding for it.
#if defined(INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK) || defined(INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK)
#define SURFACE_READS_CUSTOM0
readonly buffer VTXCustom0 { uint vtx_custom0[]; };

// Custom0 read as a float, as the geometry nodes bake factors into it; 0 without the attribute.
float vertexCustom0(uint vertex)
{
    if (!geometryHasAttribute(6u))
        return 0.0;
    uint e = geometryElement(6u, vertex);
    return e < uint(vtx_custom0.length()) ? uintBitsToFloat(vtx_custom0[e]) : 0.0;
}
#endif

void main()
{
    uint instance = uint(SYS_InstanceIndex);
    uint card = instance < uint(instance_flipbook_cards.length()) ? instance_flipbook_cards[instance] : 0u;
    uint vertex = geometryCardVertex(uint(SYS_VertexIndex), card);
    mat4 placement = instanceTransform(instance);
#ifdef INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK
    VertexInput vtx_input;
    vtx_input.pos = vertexPosition(vertex);
    vtx_input.normal = vertexNormal(vertex);
    vtx_input.color = vec4(vertexAlbedo(vertex), 1.0);
    vtx_input.uv0 = vertexUV0(vertex);
    vtx_input.uv1 = vec2(0.0);
    vtx_input.vLocalPos = vtx_input.pos;
    vtx_input.vCameraRelativeWorldPos =
        (transform_params.mModel * placement * vec4(vtx_input.pos, 1.0)).xyz - transform_params.vCameraPosition;
    vtx_input.vertex_id = vertex;
    ModifierFactor modifier_factor = modifier_factor_init(vtx_input.pos, vertex);
    modifier_factor.normal = vtx_input.normal;
    modifier_factor.color = vtx_input.color;
    CoordinateSystemTrasforms cs_transforms;
    cs_transforms.mat_local_to_model = transform_params.mModel;
    cs_transforms.mat_local_to_instance = placement;
    cs_transforms.mat_local_to_model_inv = transform_params.mModelInverse;
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    vec4 colour = vtx_input.color * base_colour * instanceColour(instance);
    emitSurfaceVertex(vtx_input.pos, vtx_input.normal, colour, vtx_input.uv0, placement, instance);
    surface.custom.x = vertexCustom0(vertex);
#else
    vec4 colour = vec4(vertexAlbedo(vertex), 1.0) * base_colour * instanceColour(instance);
    emitSurfaceVertex(vertexPosition(vertex), vertexNormal(vertex), colour, vertexUV0(vertex), placement, instance);
#ifdef SURFACE_READS_CUSTOM0
    surface.custom.x = vertexCustom0(vertex);
#endif
#endif
}
