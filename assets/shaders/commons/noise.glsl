#ifndef COMMONS_NOISE_GLSL
#define COMMONS_NOISE_GLSL

uint hash_u32(uint x)
{
	x ^= x >> 16;
	x *= 0x7feb352du;
	x ^= x >> 15;
	x *= 0x846ca68bu;
	x ^= x >> 16;
	return x;
}

// Uniform in [0, 1).
float hash_to_float(uint x)
{
	return float(hash_u32(x) >> 8) * (1.0 / 16777216.0);
}

float random(float x)
{
	return hash_to_float(floatBitsToUint(x));
}

vec3 random3(uint seed)
{
	return vec3(hash_to_float(seed), hash_to_float(seed ^ 0x68e31da4u), hash_to_float(seed ^ 0xb5297a4du));
}

vec3 noise_hash3(vec3 p)
{
	uvec3 q = uvec3(ivec3(floor(p)));
	return random3(q.x * 73856093u ^ q.y * 19349663u ^ q.z * 83492791u);
}

// 3D simplex noise in [-1, 1]. The corners' hashes are noise_hash3's: the lattice coordinates' products are
// taken once and the corners' offsets added to them, which wraps as the products of the sums do.
float simplex_noise(vec3 v)
{
	const float F3 = 1.0 / 3.0;
	const float G3 = 1.0 / 6.0;
	const uvec3 K  = uvec3(73856093u, 19349663u, 83492791u);
	vec3 s  = floor(v + dot(v, vec3(F3)));
	vec3 x0 = v - s + dot(s, vec3(G3));
	vec3 g  = step(x0.yzx, x0.xyz);
	vec3 l  = 1.0 - g;
	vec3 i1 = min(g.xyz, l.zxy);
	vec3 i2 = max(g.xyz, l.zxy);
	vec3 x1 = x0 - i1 + G3;
	vec3 x2 = x0 - i2 + 2.0 * G3;
	vec3 x3 = x0 - 1.0 + 3.0 * G3;
	vec4 w  = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
	w       = w * w;
	w       = w * w;
	uvec3 k0 = uvec3(ivec3(s)) * K;
	uvec3 k1 = k0 + uvec3(i1) * K;
	uvec3 k2 = k0 + uvec3(i2) * K;
	uvec3 k3 = k0 + K;
	vec4 d  = vec4(dot(random3(k0.x ^ k0.y ^ k0.z) * 2.0 - 1.0, x0), dot(random3(k1.x ^ k1.y ^ k1.z) * 2.0 - 1.0, x1),
	               dot(random3(k2.x ^ k2.y ^ k2.z) * 2.0 - 1.0, x2), dot(random3(k3.x ^ k3.y ^ k3.z) * 2.0 - 1.0, x3));
	return clamp(dot(w, d) * 52.0, -1.0, 1.0);
}

// Two octaves of simplex noise, in [-1, 1].
float simplex_noise2(vec3 v)
{
	return (simplex_noise(v) * 2.0 + simplex_noise(v * 2.03 + 17.0)) / 3.0;
}

// Distance to the nearest cell point, in [0, 1].
float voronoi_noise(vec3 v)
{
	vec3 cell    = floor(v);
	float nearest = 8.0;
	for (int z = -1; z <= 1; z++)
		for (int y = -1; y <= 1; y++)
			for (int x = -1; x <= 1; x++)
			{
				vec3 c  = cell + vec3(x, y, z);
				nearest = min(nearest, length(c + noise_hash3(c) - v));
			}
	return clamp(nearest, 0.0, 1.0);
}

vec3 simplex_noise3(vec3 v)
{
	return vec3(simplex_noise(v), simplex_noise(v + vec3(31.4, 0.0, 0.0)), simplex_noise(v + vec3(0.0, 47.2, 0.0)));
}

// Divergence-free flow from the curl of a noise potential.
vec3 curl_noise(vec3 p)
{
	const float e = 0.1;
	vec3 dx = vec3(e, 0.0, 0.0);
	vec3 dy = vec3(0.0, e, 0.0);
	vec3 dz = vec3(0.0, 0.0, e);
	vec3 px0 = simplex_noise3(p - dx);
	vec3 px1 = simplex_noise3(p + dx);
	vec3 py0 = simplex_noise3(p - dy);
	vec3 py1 = simplex_noise3(p + dy);
	vec3 pz0 = simplex_noise3(p - dz);
	vec3 pz1 = simplex_noise3(p + dz);
	float x = (py1.z - py0.z) - (pz1.y - pz0.y);
	float y = (pz1.x - pz0.x) - (px1.z - px0.z);
	float z = (px1.y - px0.y) - (py1.x - py0.x);
	return vec3(x, y, z) / (2.0 * e);
}

#endif
