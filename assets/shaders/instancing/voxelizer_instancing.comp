// Voxelizer instancing: one invocation per cell of a grid over the voxelizer's grid box or over the node's own
// box; a cell whose voxel occupancy rises above the threshold emits an instance coloured by the voxels.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>
#include <shaders/geometry_partitioning/voxel_cone_tracing.glsl>

layout(local_size_x = 64) in;

uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_occupancy;

layout(std140) uniform InstancingGeneratorParamsBuffer
{
	float color_sampling_lod;
	float occupancy_sampling_lod;
	float occupancy_threshold;
	uint  boundary_from_voxelizer;
	int   grid_x, grid_y, grid_z;
	vec3  box_min;
	vec3  box_size;
	vec3  base_scale;
	vec3  scale_factor;
};

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	uint id = generator_thread_index();
	ivec3 grid = ivec3(grid_x, grid_y, grid_z);
	if (id >= uint(grid.x * grid.y * grid.z) || !voxel_grid_valid())
		return;

	ivec3 cell = ivec3(int(id) % grid.x, (int(id) / grid.x) % grid.y, int(id) / (grid.x * grid.y));
	vec3 unit = (vec3(cell) + 0.5) / vec3(grid);
	vec3 position;
	vec3 uvw;
	if (boundary_from_voxelizer != 0u)
	{
		uvw = unit;
		position = rt_grid_min() + unit * float(RT_GRID_CELLS) / rt_grid_cells_per_unit();
	}
	else
	{
		position = box_min + unit * box_size;
		uvw = voxel_uvw(position);
		if (!voxel_uvw_inside(uvw))
			return;
	}

	// Below half a level the cells are read exactly; above it, the filtered mips.
	float occupancy = occupancy_sampling_lod < 0.5
	                      ? textureLod(s_voxel_occupancy, uvw, 0.0).r
	                      : textureLod(s_voxel_occupancy_filtered, uvw, min(occupancy_sampling_lod, VOXEL_LAST_WRITTEN_MIP)).r;
	if (occupancy <= occupancy_threshold)
		return;
	vec4 colour = color_sampling_lod < 0.5
	                  ? textureLod(s_voxel_colors, uvw, 0.0)
	                  : textureLod(s_voxel_colors_filtered, uvw, min(color_sampling_lod, VOXEL_LAST_WRITTEN_MIP));

	vec3 scale = base_scale + scale_factor * occupancy;
	InstanceData instance;
	instance_set(instance, mat3(scale.x, 0.0, 0.0, 0.0, scale.y, 0.0, 0.0, 0.0, scale.z), position);
	instance.color = vec4(colour.a > 0.0 ? colour.rgb : vec3(1.0), 1.0);
	instance.hash = hash_u32(id);
	instance.flipbook_card = 0u;

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(position, id);
	modifier_factor.color = instance.color;

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

	generator_emit(instance);
}
