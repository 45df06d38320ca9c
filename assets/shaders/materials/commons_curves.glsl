#ifndef COMMONS_CURVES_GLSL
#define COMMONS_CURVES_GLSL

// The shared lookup rows: one baked curve (r16f) or gradient (rgba) per row, 128 samples over [0, 1].
uniform sampler2D s_Curves;
uniform sampler2D s_Gradients;

vec2 lookup_row_uv(sampler2D lookup, int row, float x)
{
	vec2 size = vec2(textureSize(lookup, 0));
	float u   = (clamp(x, 0.0, 1.0) * (size.x - 1.0) + 0.5) / size.x;
	return vec2(u, (float(row) + 0.5) / size.y);
}

// A row below 0 means no curve: the identity.
float curve_sample(int row, float x)
{
	if (row < 0)
		return clamp(x, 0.0, 1.0);
	return textureLod(s_Curves, lookup_row_uv(s_Curves, row, x), 0.0).r;
}

vec4 gradient_sample(int row, float x)
{
	return textureLod(s_Gradients, lookup_row_uv(s_Gradients, row, x), 0.0);
}

// Weight 1 at the centre falling to 0 at distance 1 through the curve; inverse swaps inside and outside.
float curve_falloff(int row, float distance, int inverse)
{
	float w = curve_sample(row, 1.0 - clamp(distance, 0.0, 1.0));
	return inverse != 0 ? 1.0 - w : w;
}

#endif
