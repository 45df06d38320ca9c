// Open-addressing hash map on the GPU, shared by the host's setup pass and the programs that insert and look
// up keys.
//
// Key buffer: a 16-byte header, then `capacity` slots of two words: {key, payload}. A slot whose words are
// both 0xFFFFFFFF is empty (the host clears a map by filling the slots with that). The key 0xFFFFFFFF is
// therefore not a valid key. A map that owns a value buffer keeps one value word per slot, at the slot's index.
// Keys are claimed with one compare-and-swap on the key word and probed linearly from their hash, at most
// `probeLimit` slots.

#define GPU_HASHMAP_EMPTY 0xFFFFFFFFu
#define GPU_HASHMAP_NOT_FOUND 0xFFFFFFFFu
#define GPU_HASHMAP_MAX_PROBES 64u

struct GPUHashMapHeader
{
    uint capacity;
    uint probeLimit;
    uint reserved0;
    uint reserved1;
};

// Murmur3's finaliser: neighbouring keys land far apart.
uint gpuHashMapHash(uint key)
{
    key ^= key >> 16;
    key *= 0x85ebca6bu;
    key ^= key >> 13;
    key *= 0xc2b2ae35u;
    key ^= key >> 16;
    return key;
}

uint gpuHashMapProbe(GPUHashMapHeader header, uint key, uint probe)
{
    return (gpuHashMapHash(key) + probe) % max(header.capacity, 1u);
}

// Declares a key buffer block under the name the host binds: GPU_HASHMAP_KEYS_BLOCK(MyKeysBuffer, myMap)
// gives myMap.header and myMap.slots[] (glslang accepts the block instance name as a variable).
#define GPU_HASHMAP_KEYS_BLOCK(BLOCK, INSTANCE)                                                                  \
    buffer BLOCK                                                                                                 \
    {                                                                                                            \
        GPUHashMapHeader header;                                                                                 \
        uvec2 slots[];                                                                                           \
    }                                                                                                            \
    INSTANCE

// Finds or claims the slot of KEY in the map INSTANCE; SLOT receives its index or GPU_HASHMAP_NOT_FOUND when
// the probe limit passed without a free slot, and CLAIMED (bool) whether this invocation put the key there.
#define GPU_HASHMAP_CLAIM(INSTANCE, KEY, SLOT, CLAIMED)                                                          \
    {                                                                                                            \
        SLOT = GPU_HASHMAP_NOT_FOUND;                                                                            \
        CLAIMED = false;                                                                                         \
        for (uint probe_ = 0u; probe_ < INSTANCE.header.probeLimit; probe_++)                                    \
        {                                                                                                        \
            uint at_ = gpuHashMapProbe(INSTANCE.header, KEY, probe_);                                            \
            uint previous_ = atomicCompSwap(INSTANCE.slots[at_].x, GPU_HASHMAP_EMPTY, KEY);                      \
            if (previous_ == GPU_HASHMAP_EMPTY || previous_ == KEY)                                              \
            {                                                                                                    \
                SLOT = at_;                                                                                      \
                CLAIMED = previous_ == GPU_HASHMAP_EMPTY;                                                        \
                break;                                                                                           \
            }                                                                                                    \
        }                                                                                                        \
    }

#define GPU_HASHMAP_INSERT(INSTANCE, KEY, SLOT)                                                                  \
    {                                                                                                            \
        bool claimed_;                                                                                           \
        GPU_HASHMAP_CLAIM(INSTANCE, KEY, SLOT, claimed_);                                                        \
    }

// The slot of KEY, or GPU_HASHMAP_NOT_FOUND; an empty slot ends the search.
#define GPU_HASHMAP_FIND(INSTANCE, KEY, SLOT)                                                                    \
    {                                                                                                            \
        SLOT = GPU_HASHMAP_NOT_FOUND;                                                                            \
        for (uint probe_ = 0u; probe_ < INSTANCE.header.probeLimit; probe_++)                                    \
        {                                                                                                        \
            uint at_ = gpuHashMapProbe(INSTANCE.header, KEY, probe_);                                            \
            uint found_ = INSTANCE.slots[at_].x;                                                                 \
            if (found_ == KEY)                                                                                   \
                SLOT = at_;                                                                                      \
            if (found_ == KEY || found_ == GPU_HASHMAP_EMPTY)                                                    \
                break;                                                                                           \
        }                                                                                                        \
    }

// Maps keyed by two words (KEY, KEY2): the slot's second word holds KEY2 instead of a payload. Each word is
// claimed with its own compare-and-swap; a slot whose first word is KEY but whose second went to another KEY2
// is passed over, so every pair ends in exactly one slot. Neither word may be 0xFFFFFFFF.
uint gpuHashMapHash2(uint key, uint key2) { return gpuHashMapHash(key ^ gpuHashMapHash(key2)); }

#define GPU_HASHMAP_INSERT2(INSTANCE, KEY, KEY2, SLOT, CLAIMED)                                                  \
    {                                                                                                            \
        SLOT = GPU_HASHMAP_NOT_FOUND;                                                                            \
        CLAIMED = false;                                                                                         \
        uint hash_ = gpuHashMapHash2(KEY, KEY2);                                                                 \
        for (uint probe_ = 0u; probe_ < INSTANCE.header.probeLimit; probe_++)                                    \
        {                                                                                                        \
            uint at_ = (hash_ + probe_) % max(INSTANCE.header.capacity, 1u);                                     \
            uint previous_ = atomicCompSwap(INSTANCE.slots[at_].x, GPU_HASHMAP_EMPTY, KEY);                      \
            if (previous_ != GPU_HASHMAP_EMPTY && previous_ != KEY)                                              \
                continue;                                                                                        \
            uint previous2_ = atomicCompSwap(INSTANCE.slots[at_].y, GPU_HASHMAP_EMPTY, KEY2);                    \
            if (previous2_ == GPU_HASHMAP_EMPTY || previous2_ == KEY2)                                           \
            {                                                                                                    \
                SLOT = at_;                                                                                      \
                CLAIMED = previous2_ == GPU_HASHMAP_EMPTY;                                                       \
                break;                                                                                           \
            }                                                                                                    \
        }                                                                                                        \
    }

// Only after the inserts are complete (a barrier between passes).
#define GPU_HASHMAP_FIND2(INSTANCE, KEY, KEY2, SLOT)                                                             \
    {                                                                                                            \
        SLOT = GPU_HASHMAP_NOT_FOUND;                                                                            \
        uint hash_ = gpuHashMapHash2(KEY, KEY2);                                                                 \
        for (uint probe_ = 0u; probe_ < INSTANCE.header.probeLimit; probe_++)                                    \
        {                                                                                                        \
            uint at_ = (hash_ + probe_) % max(INSTANCE.header.capacity, 1u);                                     \
            uvec2 found_ = INSTANCE.slots[at_];                                                                  \
            if (found_ == uvec2(KEY, KEY2))                                                                      \
                SLOT = at_;                                                                                      \
            if (found_ == uvec2(KEY, KEY2) || found_.x == GPU_HASHMAP_EMPTY)                                     \
                break;                                                                                           \
        }                                                                                                        \
    }

#if defined(GPU_HASHMAP_MAIN_SETUP)
layout(local_size_x = 1) in;

uniform GPUHashMapSetupParamsBuffer
{
    uvec4 hashMapSetup; // x: capacity
};

GPU_HASHMAP_KEYS_BLOCK(GPUHashMapHeaderBuffer, hashMapSetupTarget);

void GPU_HASHMAP_MAIN_SETUP()
{
    hashMapSetupTarget.header.capacity = hashMapSetup.x;
    hashMapSetupTarget.header.probeLimit = min(hashMapSetup.x, GPU_HASHMAP_MAX_PROBES);
    hashMapSetupTarget.header.reserved0 = 0u;
    hashMapSetupTarget.header.reserved1 = 0u;
}
#endif
