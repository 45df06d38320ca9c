#ifndef INSTANCE_MODIFIER_TYPES_GLSL
#define INSTANCE_MODIFIER_TYPES_GLSL

#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/commons/noise.glsl>

// One instance as the modifier chain sees it: three rows of a 3 x 4 transform (translation in w), its
// colour, spawn hash and flipbook card.
struct InstanceData
{
	vec4 m0;
	vec4 m1;
	vec4 m2;
	vec4 color;
	uint hash;
	uint flipbook_card;
};

vec3 instance_translation(InstanceData instance)
{
	return vec3(instance.m0.w, instance.m1.w, instance.m2.w);
}

mat3 instance_linear(InstanceData instance)
{
	return transpose(mat3(instance.m0.xyz, instance.m1.xyz, instance.m2.xyz));
}

void instance_set(inout InstanceData instance, mat3 linear, vec3 translation)
{
	mat3 rows   = transpose(linear);
	instance.m0 = vec4(rows[0], translation.x);
	instance.m1 = vec4(rows[1], translation.y);
	instance.m2 = vec4(rows[2], translation.z);
}

// Euler angles in radians, composed as Ry * Rx * Rz.
mat3 rotation_from_euler(vec3 a)
{
	vec3 s = sin(a);
	vec3 c = cos(a);
	mat3 rx = mat3(1.0, 0.0, 0.0, 0.0, c.x, s.x, 0.0, -s.x, c.x);
	mat3 ry = mat3(c.y, 0.0, -s.y, 0.0, 1.0, 0.0, s.y, 0.0, c.y);
	mat3 rz = mat3(c.z, s.z, 0.0, -s.z, c.z, 0.0, 0.0, 0.0, 1.0);
	return ry * rx * rz;
}

// 0 instance id, 1 instance position, 2 spawn hash, 3 none.
uint instance_random_seed(InstanceData instance, uint id, int input_kind)
{
	if (input_kind == 1)
	{
		uvec3 q = floatBitsToUint(instance_translation(instance));
		return q.x * 73856093u ^ q.y * 19349663u ^ q.z * 83492791u;
	}
	if (input_kind == 2)
		return instance.hash;
	if (input_kind == 3)
		return 0u;
	return id;
}

#endif
