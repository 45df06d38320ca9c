#include <shaders/instance_modifiers/instance_modifier_types.glsl>

struct InstanceModifierLookAt_Params
{
	vec3 position;
	int  look_away;
	int  axis; // 0 x, 1 y, 2 z
};

// Turns the chosen axis towards the point, keeping the instance's scale.
void instance_modifier_look_at(InstanceModifierLookAt_Params params, inout ModifierFactor mf, inout InstanceData instance, uint id)
{
	vec3 t   = instance_translation(instance);
	vec3 dir = params.position - t;
	if (dot(dir, dir) < 1e-12)
		return;
	dir = normalize(params.look_away != 0 ? -dir : dir);
	mat3 linear = instance_linear(instance);
	vec3 scale  = vec3(length(linear[0]), length(linear[1]), length(linear[2]));
	vec3 up     = abs(dir.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
	vec3 a      = normalize(cross(up, dir));
	vec3 b      = cross(dir, a);
	mat3 basis;
	if (params.axis == 0)
		basis = mat3(dir, b, -a);
	else if (params.axis == 1)
		basis = mat3(a, dir, cross(a, dir));
	else
		basis = mat3(a, b, dir);
	mat3 turned = mat3(basis[0] * scale.x, basis[1] * scale.y, basis[2] * scale.z);
	instance_set(instance, mat3(mix(linear[0], turned[0], mf.factor), mix(linear[1], turned[1], mf.factor), mix(linear[2], turned[2], mf.factor)), t);
}
