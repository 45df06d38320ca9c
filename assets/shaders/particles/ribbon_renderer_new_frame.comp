#version 460
// Keeps the ring states of a container's particles as their positions are copied into the ribbon ring's current
// slot (the positions themselves are a buffer copy beside this program). Each particle keeps, in its ring state,
// the remaining life it last saw and how many snapshots that particle has lived: a particle whose life grew was
// respawned and starts a new ribbon, so the vertex program never joins the old path to the new one.
layout(local_size_x = 64) in;

// Read as words: only the remaining life (word 1 of a particle's 16 bytes) is needed.
readonly buffer ParticleStatesData { float particle_state_words[]; };
// Only its length is read: it bounds the slots the states are kept for.
readonly buffer RibbonPositionsData { float ribbon_positions[]; };
// x: the remaining life last seen (float bits), y: snapshots taken of the particle (0 when dead)
buffer RibbonStatesData { uvec2 ribbon_states[]; };

uniform ParticleSnapshotParamsBuffer
{
	int snapshot_first_element; // current slot x n + the particles of earlier containers
	int snapshot_count;         // the container's capacity
	int snapshot_new_slot;
};

void main()
{
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
	if (id >= uint(snapshot_count))
		return;
	uint n       = uint(ribbon_states.length());
	uint element = uint(snapshot_first_element) + id;
	if (n == 0u || element * 3u + 2u >= uint(ribbon_positions.length()))
		return;

	// The particle is the element past the whole slots before it. The quotient is worked out in floats, exact for
	// the ring's elements (fewer than 2^24) but for one step of rounding that is corrected: an integer division is
	// one scalar division per lane on some devices.
	uint slot = uint(float(element) / float(n));
	if (slot * n > element)
		--slot;
	else if ((slot + 1u) * n <= element)
		++slot;
	float life    = particle_state_words[id * 4u + 1u];
	uint particle = element - slot * n;
	uvec2 seen    = ribbon_states[particle];
	if (!(life > 0.0))
		seen = uvec2(0u);
	else if (seen.y == 0u || life > uintBitsToFloat(seen.x))
		seen = uvec2(floatBitsToUint(life), 1u);
	else
		seen = uvec2(floatBitsToUint(life), seen.y + uint(snapshot_new_slot != 0 && seen.y < 0x7fffffffu));
	ribbon_states[particle] = seen;
}
