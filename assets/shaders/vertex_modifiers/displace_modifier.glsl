#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierDisplaceParams
{
	vec3  normal_displacement;
	float normal_displacement_factor;
	vec3  displacement;
	float displacement_factor;
	int   influence_scope;
};

void vertex_modifier_displace_apply(VertexModifierDisplaceParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input, CoordinateSystemTrasforms cs_transforms)
{
	vec3 offset = params.displacement * params.displacement_factor;
	// The global scope gives the offset in model space.
	if (params.influence_scope == 1)
		offset = mat3(cs_transforms.mat_local_to_model_inv) * offset;
	vtx_input.pos += (vtx_input.normal * params.normal_displacement * params.normal_displacement_factor + offset) * modifier_factor.factor;
}
