#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierQuantizeParams
{
	vec3  step_size;
	float quantization_factor;
	vec3  offset;
	int   quantize_x;
	int   quantize_y;
	int   quantize_z;
};

void vertex_modifier_quantize_apply(VertexModifierQuantizeParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input, CoordinateSystemTrasforms cs_transforms)
{
	vec3 step    = max(abs(params.step_size), vec3(1e-6));
	vec3 snapped = floor((vtx_input.pos - params.offset) / step + 0.5) * step + params.offset;
	vec3 mask    = vec3(params.quantize_x != 0, params.quantize_y != 0, params.quantize_z != 0);
	float amount = clamp(params.quantization_factor * modifier_factor.factor, 0.0, 1.0);
	vtx_input.pos = mix(vtx_input.pos, snapped, mask * amount);
}
