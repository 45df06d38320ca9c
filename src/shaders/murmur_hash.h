#pragma once
#include <cstdint>

struct Hash128
{
    uint64_t h1;
    uint64_t h2;
};

// MurmurHash3_x64_128 as published; the length is a 32-bit signed count as the original takes it.
Hash128 murmurHash3_x64_128(const void* key, int32_t length, uint32_t seed);
// The 64-bit finaliser of MurmurHash3: mixes every input bit into every output bit.
uint64_t murmurHash3_fmix64(uint64_t k);
