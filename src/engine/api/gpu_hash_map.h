#pragma once
#include "engine/api/gpu_buffer.h"

#include <cstdint>
#include <string>

// Storage of an open-addressing hash table that compute shaders fill and read: a key buffer of a 16-byte
// header and 8-byte slots, and for maps with their own storage a buffer of one 32-bit value per slot. The
// host writes the header and empties the slots; the owner releases the buffers.
// "GPUHashMapSetupParamsBuffer" of the setup program: x the capacity (a test holds it against the program's block).
struct GPUHashMapSetupParams
{
    uint32_t hashMapSetup[4];
};

struct GPUHashMap
{
    static constexpr int32_t kOwnCapacity = 4194304;
    static constexpr int32_t kPooledCapacity = 2097152;
    static constexpr uint32_t kHeaderBytes = 16;

    int32_t kind = 0; // 0 own buffers; 1 key buffer from the cached buffer pool, no value buffer
    GpuBufferHandle* keys = nullptr;
    GpuBufferHandle* values = nullptr;
    int32_t capacity = 0;
    int32_t slotsInUse = 0; // the header's capacity: probes never leave the first slotsInUse slots

    void Init(const std::string& name);
    void InitPooled();
    // Writes the header for that many slots (at most the capacity).
    void Setup(int32_t slots);
    // Marks every slot in use empty; the header and the values stay.
    void Clear();
};
