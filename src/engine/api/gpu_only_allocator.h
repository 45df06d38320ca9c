#pragma once
#include "engine/api/gpu_buffer.h"

#include <string>
#include <utility>

struct ShaderProgram;

// A per-frame bump allocator that lives on the GPU: geometry that compute passes generate takes its space
// from one large pool buffer without any count travelling back to the CPU. Every frame allocates from the
// start of the pool again.
class GPUOnlyMemoryAllocator
{
  public:
    // Makes whatever of the program and the two buffers does not exist yet; cheap when all exist.
    static void Init();
    // Runs one allocation on the GPU for the geometry whose record the range holds; returns the number of
    // allocations made before it in this frame.
    static uint32_t Allocate(const BufferRange& geometry);
    // The info buffer, for programs that allocate from the pool themselves.
    static std::pair<std::string, BufferRange> InfoBinding();
    // Rewinds the pool and the frame's allocation count; the frame start calls it once the allocator exists.
    static void ResetFrame();
    static bool Exists() { return data != nullptr; }

    static ShaderProgram* program;
    static GpuBufferHandle* data; // "GPUOnlyMemoryAllocator::Data"
    static GpuBufferHandle* info; // "GPUOnlyMemoryAllocator::Info": {used words, allocations, pool words, 0}
    static uint32_t allocationCount;
};
