#pragma once
#include "engine/api/resource_binding.h"

#include <cstdint>
#include <string>

// The head of every instance set and of its GPU parameter buffer.
struct InstanceParams
{
    uint32_t capacity = 0;
    uint32_t three = 3;
    uint32_t zero = 0;
    uint32_t liveCount = 0;
};

// The GPU buffers of one set of instances, as the instancing components share them.
class InstanceBufferSet
{
  public:
    uint32_t instanceCount = 0;
    BufferRange params;                    // the 16-byte InstanceParams buffer
    GpuBufferHandle* readback = nullptr;   // 16 bytes; the dispatch copies InstanceParams here
    GpuBufferHandle* transforms = nullptr; // three vec4 rows per instance
    GpuBufferHandle* colors = nullptr;     // one u32 per instance
    GpuBufferHandle* hashes = nullptr;     // one u32 per instance
    GpuBufferHandle* flipbookCards = nullptr;

    // Adds the set's five buffers under prefix + their binding names.
    void Bind(BufferBindings& bindings, const std::string& prefix) const;
};
