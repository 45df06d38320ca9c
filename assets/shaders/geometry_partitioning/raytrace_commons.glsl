#ifndef RAYTRACE_COMMONS_GLSL
#define RAYTRACE_COMMONS_GLSL

#include <shaders/geometry_partitioning/raytrace_buffers.glsl>

uvec4 rt_surface_location(int surface)
{
	return transformed_locations[uint(surface) * 4u];
}

// Faces of the surfaces first .. first + count - 1; 0 for none.
uint rt_surface_face_count(int first_surface, int surface_count)
{
	uint faces = 0u;
	for (int s = 0; s < surface_count; s++)
		faces += rt_surface_location(first_surface + s).y;
	return faces;
}

// The global index of the n-th face of that run of surfaces.
uint rt_surface_face(int first_surface, uint n)
{
	uvec4 location = rt_surface_location(first_surface);
	for (int s = 0; n >= location.y && location.y > 0u; s++)
	{
		n -= location.y;
		location = rt_surface_location(first_surface + s + 1);
	}
	return location.x + n;
}

vec3 rt_vertex(uint index)
{
	uint v = transformed_indices[index] * 3u;
	return vec3(transformed_geometry[v], transformed_geometry[v + 1u], transformed_geometry[v + 2u]);
}

void rt_face_vertices(uint face, out vec3 a, out vec3 b, out vec3 c)
{
	uint first = transformed_faces[face].x;
	a = rt_vertex(first);
	b = rt_vertex(first + 1u);
	c = rt_vertex(first + 2u);
}

vec3 rt_face_normal(uint face)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	vec3 n = cross(b - a, c - a);
	return dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 1.0, 0.0);
}

// Uniform over the triangle for u, v in [0, 1).
vec3 rt_face_sample(uint face, vec2 uv)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	if (uv.x + uv.y > 1.0)
		uv = 1.0 - uv;
	return a + (b - a) * uv.x + (c - a) * uv.y;
}

vec3 rt_closest_point_on_face(uint face, vec3 p)
{
	vec3 a, b, c;
	rt_face_vertices(face, a, b, c);
	vec3 ab = b - a, ac = c - a, ap = p - a;
	float d1 = dot(ab, ap), d2 = dot(ac, ap);
	if (d1 <= 0.0 && d2 <= 0.0)
		return a;
	vec3 bp = p - b;
	float d3 = dot(ab, bp), d4 = dot(ac, bp);
	if (d3 >= 0.0 && d4 <= d3)
		return b;
	vec3 cp = p - c;
	float d5 = dot(ab, cp), d6 = dot(ac, cp);
	if (d6 >= 0.0 && d5 <= d6)
		return c;
	float vc = d1 * d4 - d3 * d2;
	if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
		return a + ab * (d1 / (d1 - d3));
	float vb = d5 * d2 - d1 * d6;
	if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
		return a + ac * (d2 / (d2 - d6));
	float va = d3 * d6 - d5 * d4;
	if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
		return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
	float denom = 1.0 / (va + vb + vc);
	return a + ab * (vb * denom) + ac * (vc * denom);
}

#endif
