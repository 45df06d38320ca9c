#ifndef MODIFIER_FACTOR_TYPES_GLSL
#define MODIFIER_FACTOR_TYPES_GLSL

// The running value of a modifier chain and the attributes of the element it is evaluated for. The host
// fills the attributes before the chain runs; factors read them and write factor (and some position).
struct ModifierFactor
{
	float factor;
	vec3  position;
	vec3  normal;
	vec4  color;
	vec4  custom;
	uint  element_id;
};

struct CoordinateSystemTrasforms
{
	mat4 mat_local_to_model;
	mat4 mat_local_to_instance;
	mat4 mat_local_to_model_inv;
};

ModifierFactor modifier_factor_init(vec3 position, uint element_id)
{
	ModifierFactor mf;
	mf.factor     = 1.0;
	mf.position   = position;
	mf.normal     = vec3(0.0, 1.0, 0.0);
	mf.color      = vec4(1.0);
	mf.custom     = vec4(0.0);
	mf.element_id = element_id;
	return mf;
}

mat4 mat_identity()
{
	return mat4(1.0);
}

// a is applied first, then b.
mat4 mat_mul_affine(mat4 a, mat4 b)
{
	return b * a;
}

vec4 vector_transform_by_mat43(vec3 v, mat4 m)
{
	return vec4((m * vec4(v, 1.0)).xyz, 1.0);
}

vec4 vector_transform_by_mat43(vec4 v, mat4 m)
{
	return vector_transform_by_mat43(v.xyz, m);
}

// "Modifier Function": 0 keep, 1 override, 2 add, 3 subtract, 4 multiply.
float modifier_factor_combine(float current, float value, int function)
{
	if (function == 1)
		return value;
	if (function == 2)
		return current + value;
	if (function == 3)
		return current - value;
	if (function == 4)
		return current * value;
	return current;
}

// The element's position in model space, or the model's origin for the global influence scope.
vec3 modifier_factor_scope_position(ModifierFactor mf, CoordinateSystemTrasforms cs, int influence_scope)
{
	if (influence_scope == 1)
		return cs.mat_local_to_model[3].xyz;
	return (cs.mat_local_to_model * vec4(mf.position, 1.0)).xyz;
}

#endif
