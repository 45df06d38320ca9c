#ifndef PARTICLE_EMISSION_GLSL
#define PARTICLE_EMISSION_GLSL
// How the emitter blocks of a lifecycle step share out the slots free in it. The step's program declares
// `emission` for its slot before the blocks run.

// The rank of every slot that is free when the step's emitters run (dead after the ageing), counted in slot order
// by a pass before this one; a program without emitters never reads it.
layout(std430) readonly buffer ParticleFreeRanksData { uint particle_free_ranks[]; };

// What the emitters of the chain have taken in this slot's step.
struct ParticleEmission
{
	uint id;
	bool free;  // dead after the ageing: the slot has a rank
	int  taken; // ranks taken by the emitters before
};

// The emitters take the free slots by rank, in chain order: each the next `budget` ranks after those of the
// emitters before it, so the n-th free slot always gets the same particle, whatever order the device runs the
// slots in. The slot of the k-th rank of the range gets the unit budget - k, the countdown its budget runs through;
// any other slot 0. Every slot counts every budget, free or not.
int prt_emission_take(inout ParticleEmission emission, int budget)
{
	int first       = emission.taken;
	emission.taken += clamp(budget, 0, 0x7fffffff - first);
	if (!emission.free)
		return 0;
	int rank = int(particle_free_ranks[emission.id]);
	return rank >= first && rank < emission.taken ? budget - (rank - first) : 0;
}

#endif
