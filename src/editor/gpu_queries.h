#pragma once

// Filters of the pass timings list; ">0.5ms Filter" is stored but nothing reads it.
extern bool gpuQueriesFilterTenth;
extern bool gpuQueriesFilterHalf;
extern bool gpuQueriesShowBuffers;

// The performance readout: frame timer, pooled render targets, stage cache, command buffers, buffers,
// the ray tracer's partition and the GPU pass timings. The close button clears *open.
void uiDrawGpuQueries(bool* open);
