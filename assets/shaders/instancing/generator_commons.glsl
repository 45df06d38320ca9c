// What the GPU instancing generators share: the invocation's linear index and the emission of an instance.
//
// Generators that append instances are built twice, so that instances land in thread order (the invocation's
// index, then its emissions in turn) whatever order the device runs the invocations in. Built with
// GENERATOR_COUNTING, an invocation only counts its emissions into its word of "GeneratorEmissionsBuffer"; the
// host turns the counts into exclusive prefix sums, and the program built with GENERATOR_WRITING puts each
// emission at its invocation's offset. An invocation past the buffer's words emits nothing. Generators that
// write fixed slots are built with neither.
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

#if defined(GENERATOR_COUNTING) || defined(GENERATOR_WRITING)
// Counting: the invocation's emissions so far; writing: the offset of its first emission.
layout(std430) buffer GeneratorEmissionsBuffer
{
	uint generator_emissions[];
};

uint generator_emitted = 0u;

#ifdef GENERATOR_COUNTING
bool generator_emit(InstanceData instance)
{
	uint id = generator_thread_index();
	if (id >= uint(generator_emissions.length()))
		return false;
	generator_emissions[id] = ++generator_emitted;
	return true;
}
#else
// An emission past the capacity is dropped, so the set holds the first instances in thread order and the count
// ends at the capacity at most.
bool generator_emit(InstanceData instance)
{
	uint id = generator_thread_index();
	if (id >= uint(generator_emissions.length()))
		return false;
	uint slot = generator_emissions[id] + generator_emitted++;
	if (slot >= uint(instance_params.buffer_capacity))
		return false;
	generator_write(slot, instance);
	atomicAdd(instance_params.instance_count, 1);
	return true;
}
#endif
#endif

#endif
