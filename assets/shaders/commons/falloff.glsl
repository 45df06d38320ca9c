#ifndef COMMONS_FALLOFF_GLSL
#define COMMONS_FALLOFF_GLSL

// Falloff modes: 0 linear, 1 quadratic, 2 smoothstep. The weight is 1 at the centre and 0 from the
// ellipsoid of the given radius outwards; inverse swaps inside and outside.
float falloff_weight(vec3 position, vec3 centre, vec3 radius, int mode, int inverse)
{
	vec3 r  = max(abs(radius), vec3(1e-6));
	float t = clamp(1.0 - length((position - centre) / r), 0.0, 1.0);
	if (mode == 1)
		t = t * t;
	else if (mode == 2)
		t = t * t * (3.0 - 2.0 * t);
	return inverse != 0 ? 1.0 - t : t;
}

#endif
