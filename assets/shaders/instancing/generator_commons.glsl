// What the GPU instancing generators share: the invocation's linear index and the emission of an instance.
#ifndef INSTANCING_GENERATOR_COMMONS_GLSL
#define INSTANCING_GENERATOR_COMMONS_GLSL

// Large thread counts are dispatched as rows of at most 65,535 groups over y.
uint generator_thread_index()
{
	return gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
}

void generator_write(uint slot, InstanceData instance)
{
	instance_transforms[slot * 3u + 0u] = instance.m0;
	instance_transforms[slot * 3u + 1u] = instance.m1;
	instance_transforms[slot * 3u + 2u] = instance.m2;
	instance_colors[slot]               = uvec2(packHalf2x16(instance.color.xy), packHalf2x16(instance.color.zw));
	instance_hashes[slot]               = instance.hash;
	instance_flipbook_cards[slot]       = instance.flipbook_card;
}

// Appends the instance when the set has room; an emission past the capacity gives its slot back, so the count
// ends at the capacity at most.
bool generator_emit(InstanceData instance)
{
	uint slot = uint(atomicAdd(instance_params.instance_count, 1));
	if (slot >= uint(instance_params.buffer_capacity))
	{
		atomicAdd(instance_params.instance_count, -1);
		return false;
	}
	generator_write(slot, instance);
	return true;
}

#endif
