#version 460
// Exclusive prefix sums of 32-bit words, without atomics: the result depends on the values alone, never on the
// order in which the device runs the groups. Each group scans a block of PREFIX_SCAN_BLOCK values and leaves the
// block's total; the totals are scanned the same way, and the add pass lifts every block by the blocks before it.
#define PREFIX_SCAN_THREADS 256u
#define PREFIX_SCAN_PER_THREAD 4u
#define PREFIX_SCAN_BLOCK (PREFIX_SCAN_THREADS * PREFIX_SCAN_PER_THREAD)

layout(local_size_x = 256) in;

uniform PrefixScanParamsBuffer
{
	uvec4 scanParams; // x: the number of values
};

#if defined(PREFIX_SCAN_MAIN_BLOCKS)
// Values and offsets may be the same buffer: every value is read before the group writes any offset.
layout(std430) readonly buffer PrefixScanValuesBuffer { uint scanValues[]; };
layout(std430) buffer PrefixScanOffsetsBuffer { uint scanOffsets[]; };
layout(std430) buffer PrefixScanBlockSumsBuffer { uint scanBlockSums[]; };

shared uint scanThreadSums[2][PREFIX_SCAN_THREADS];

void PREFIX_SCAN_MAIN_BLOCKS()
{
	uint count = scanParams.x;
	uint t     = gl_LocalInvocationID.x;
	uint first = gl_WorkGroupID.x * PREFIX_SCAN_BLOCK + t * PREFIX_SCAN_PER_THREAD;
	uint values[PREFIX_SCAN_PER_THREAD];
	uint sum = 0u;
	for (uint k = 0u; k < PREFIX_SCAN_PER_THREAD; ++k)
	{
		values[k] = first + k < count ? scanValues[first + k] : 0u;
		sum += values[k];
	}

	// Inclusive scan of the threads' sums, reading one half while writing the other.
	uint from = 0u;
	scanThreadSums[from][t] = sum;
	barrier();
	for (uint d = 1u; d < PREFIX_SCAN_THREADS; d <<= 1u)
	{
		uint x = scanThreadSums[from][t];
		if (t >= d)
			x += scanThreadSums[from][t - d];
		scanThreadSums[1u - from][t] = x;
		from = 1u - from;
		barrier();
	}

	uint running = scanThreadSums[from][t] - sum;
	for (uint k = 0u; k < PREFIX_SCAN_PER_THREAD; ++k)
	{
		if (first + k < count)
			scanOffsets[first + k] = running;
		running += values[k];
	}
	if (t == PREFIX_SCAN_THREADS - 1u)
		scanBlockSums[gl_WorkGroupID.x] = running;
}
#endif

#if defined(PREFIX_SCAN_MAIN_ADD)
layout(std430) buffer PrefixScanOffsetsBuffer { uint scanOffsets[]; };
layout(std430) readonly buffer PrefixScanBlockOffsetsBuffer { uint scanBlockOffsets[]; };

void PREFIX_SCAN_MAIN_ADD()
{
	uint count = scanParams.x;
	uint lift  = scanBlockOffsets[gl_WorkGroupID.x];
	uint first = gl_WorkGroupID.x * PREFIX_SCAN_BLOCK + gl_LocalInvocationID.x;
	for (uint k = 0u; k < PREFIX_SCAN_PER_THREAD; ++k)
	{
		uint i = first + k * PREFIX_SCAN_THREADS;
		if (i < count)
			scanOffsets[i] += lift;
	}
}
#endif
