#ifndef VOXEL_CONE_TRACING_GLSL
#define VOXEL_CONE_TRACING_GLSL

// Reading the voxelizer's textures over the partition's grid box. "VoxelColors" holds the lit colour of the
// cells the voxelizer reached (rgb) and how much of the texel was reached (a); "VoxelOccupancy" the opacity. A mip
// texel averages the cells it covers, the colour weighted by alpha. Only mips 0 to 4 are written: reads stop
// there.

#include <shaders/geometry_partitioning/raytrace_commons.glsl>

#define VOXEL_LAST_WRITTEN_MIP 4.0

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;

// False before the first build of the grid: the box words are still zero.
bool voxel_grid_valid()
{
	vec3 cells = rt_grid_cells_per_unit();
	return all(greaterThan(cells, vec3(0.0))) && all(lessThan(cells, vec3(1e30)));
}

vec3 voxel_uvw(vec3 world) { return rt_world_to_grid(world) / float(RT_GRID_CELLS); }

bool voxel_uvw_inside(vec3 uvw) { return all(greaterThanEqual(uvw, vec3(0.0))) && all(lessThanEqual(uvw, vec3(1.0))); }

// The grid box as the marching loops use it, read from the box words once per invocation rather than at every
// step: buffer reads cost more on a CPU driver than the arithmetic around them.
struct VoxelGrid
{
	vec3 minimum;
	vec3 cells_per_unit;
	float cell; // world units per cell, the mean of the three axes
};

VoxelGrid voxel_grid()
{
	VoxelGrid grid;
	grid.minimum = rt_grid_min();
	grid.cells_per_unit = rt_grid_cells_per_unit();
	grid.cell = (1.0 / grid.cells_per_unit.x + 1.0 / grid.cells_per_unit.y + 1.0 / grid.cells_per_unit.z) / 3.0;
	return grid;
}

// Grid coordinates (cells) and texture coordinates of a world point, as rt_world_to_grid and voxel_uvw.
vec3 voxel_grid_cells(VoxelGrid grid, vec3 world) { return (world - grid.minimum) * grid.cells_per_unit; }

vec3 voxel_grid_uvw(VoxelGrid grid, vec3 world) { return voxel_grid_cells(grid, world) / float(RT_GRID_CELLS); }

// The light sent out around a texture coordinate at a level of detail, weighted by how much of it was reached
// (rgb), and the opacity there (a).
vec4 voxel_sample(vec3 uvw, float mip)
{
	if (!voxel_uvw_inside(uvw))
		return vec4(0.0);
	float lod = clamp(mip, 0.0, VOXEL_LAST_WRITTEN_MIP);
	vec4 colour = textureLod(s_voxel_colors_filtered, uvw, lod);
	float opacity = textureLod(s_voxel_occupancy_filtered, uvw, lod).r;
	return vec4(colour.rgb * colour.a, opacity);
}

// One level of the colour texture around a texture coordinate, filtered as its trilinear sampler filters it (along
// x, then y, then z; texels past the edge are the transparent black border), from plain fetches: cheaper than
// filtering on a CPU driver. reached: whether any of the eight texels holds light or reached cells.
vec3 voxel_level_light_fetched(vec3 uvw, int level, out bool reached)
{
	ivec3 size = textureSize(s_voxel_colors_filtered, level);
	vec3 s = uvw * vec3(size) - 0.5;
	vec3 low = floor(s);
	vec3 w = s - low;
	ivec3 c0 = ivec3(low), c1 = c0 + 1;
	vec3 in0 = vec3(greaterThanEqual(c0, ivec3(0))), in1 = vec3(lessThan(c1, size));
	c0 = max(c0, ivec3(0));
	c1 = min(c1, size - 1);
	vec4 t000 = texelFetch(s_voxel_colors_filtered, ivec3(c0.x, c0.y, c0.z), level) * (in0.x * in0.y * in0.z);
	vec4 t100 = texelFetch(s_voxel_colors_filtered, ivec3(c1.x, c0.y, c0.z), level) * (in1.x * in0.y * in0.z);
	vec4 t010 = texelFetch(s_voxel_colors_filtered, ivec3(c0.x, c1.y, c0.z), level) * (in0.x * in1.y * in0.z);
	vec4 t110 = texelFetch(s_voxel_colors_filtered, ivec3(c1.x, c1.y, c0.z), level) * (in1.x * in1.y * in0.z);
	vec4 t001 = texelFetch(s_voxel_colors_filtered, ivec3(c0.x, c0.y, c1.z), level) * (in0.x * in0.y * in1.z);
	vec4 t101 = texelFetch(s_voxel_colors_filtered, ivec3(c1.x, c0.y, c1.z), level) * (in1.x * in0.y * in1.z);
	vec4 t011 = texelFetch(s_voxel_colors_filtered, ivec3(c0.x, c1.y, c1.z), level) * (in0.x * in1.y * in1.z);
	vec4 t111 = texelFetch(s_voxel_colors_filtered, ivec3(c1.x, c1.y, c1.z), level) * (in1.x * in1.y * in1.z);
	vec4 total = t000 + t100 + t010 + t110 + t001 + t101 + t011 + t111;
	reached = total.r + total.g + total.b + total.a > 0.0;
	return mix(mix(mix(t000.rgb, t100.rgb, w.x), mix(t010.rgb, t110.rgb, w.x), w.y),
	           mix(mix(t001.rgb, t101.rgb, w.x), mix(t011.rgb, t111.rgb, w.x), w.y), w.z);
}

// The mean light of the surfaces in the texel around a texture coordinate at a level of detail, however little
// of the texel they fill; black where there are none: the trilinear read of the colour texture at that level.
// Between two levels the eight texels of the coarser one span the texels of the finer one that the filter reads
// and are built from them, so where all eight are black and empty the light is black at both levels and the
// finer one is not read (rounding to 8 bits could hide only a nearly black finer texel under nearly empty
// coarser ones).
vec3 voxel_surface_light(vec3 uvw, float mip)
{
	if (!voxel_uvw_inside(uvw))
		return vec3(0.0);
	float lod = clamp(mip, 0.0, VOXEL_LAST_WRITTEN_MIP);
	int level = int(lod);
	float blend = lod - float(level);
	bool reached;
	if (blend <= 0.0)
		return voxel_level_light_fetched(uvw, level, reached);
	vec3 coarse = voxel_level_light_fetched(uvw, level + 1, reached);
	if (!reached)
		return vec3(0.0);
	return mix(voxel_level_light_fetched(uvw, level, reached), coarse, blend);
}

// True where a cone at uvw has left the grid box and moves away from it: it meets nothing more.
bool voxel_cone_leaves(vec3 uvw, vec3 direction)
{
	bvec3 below = lessThan(uvw, vec3(0.0)), above = greaterThan(uvw, vec3(1.0));
	return (below.x && direction.x <= 0.0) || (below.y && direction.y <= 0.0) || (below.z && direction.z <= 0.0) ||
	       (above.x && direction.x >= 0.0) || (above.y && direction.y >= 0.0) || (above.z && direction.z >= 0.0);
}

// One cone from origin along direction (unit) whose radius grows by aperture per unit of distance. Front to back:
// light collected over what the nearer cells left visible; rgb the light, a the occlusion. Distances are in
// cells; light_falloff and occlusion_falloff weaken what lies further away, step_scale stretches the steps, and
// offset (0 to 1) moves the samples along the first step, which turns the steps' banding into noise that a
// temporal resolve averages. At most 16 steps; a cone that has left the grid box and moves away from it meets
// nothing more.
//
// The invocations of a SIMD row run every step of the sampling loop together, each step at the cost of its
// samples whether a lane reads anything or not, until the last lane is done. So the steps outside the box before
// the cone enters it, which read nothing, are only counted, in a loop without samples; and the sampling loop
// tests for its end after a step, not before the next, where a test at the top would cost the row one more pass
// through the samples with every lane done.
vec4 voxel_cone_trace(VoxelGrid grid, vec3 origin, vec3 direction, float aperture, float max_cells,
                      float light_falloff, float occlusion_falloff, float step_scale, float offset)
{
	float cell = grid.cell;
	vec3 light = vec3(0.0);
	float occlusion = 0.0;
	float distance_cells = 1.0 + offset;
	int steps = 0;
	vec3 uvw = voxel_grid_uvw(grid, origin + direction * (distance_cells * cell));
	while (steps < 16 && distance_cells < max_cells && !voxel_uvw_inside(uvw) && !voxel_cone_leaves(uvw, direction))
	{
		float diameter = max(1.0, 2.0 * aperture * distance_cells);
		distance_cells += max(0.75 * diameter, 1.0) * max(step_scale, 0.1);
		steps++;
		uvw = voxel_grid_uvw(grid, origin + direction * (distance_cells * cell));
	}
	if (steps < 16 && distance_cells < max_cells && !voxel_cone_leaves(uvw, direction))
		for (;;)
		{
			float diameter = max(1.0, 2.0 * aperture * distance_cells);
			vec4 s = voxel_sample(uvw, log2(diameter));
			float visible = 1.0 - occlusion;
			light += visible * s.rgb / (1.0 + light_falloff * distance_cells);
			occlusion += visible * s.a / (1.0 + occlusion_falloff * distance_cells);
			distance_cells += max(0.75 * diameter, 1.0) * max(step_scale, 0.1);
			steps++;
			uvw = voxel_grid_uvw(grid, origin + direction * (distance_cells * cell));
			if (steps >= 16 || !(occlusion < 0.95) || !(distance_cells < max_cells) ||
			    voxel_cone_leaves(uvw, direction))
				break;
		}
	return vec4(light, occlusion);
}

#endif
