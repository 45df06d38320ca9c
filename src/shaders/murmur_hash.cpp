/*
 * Computes the 128-bit MurmurHash3 of a byte buffer: whole 16-byte blocks first, then the leftover
 * bytes, then a final mix that also takes in the length. The shader compiler names its on-disk
 * cache entries after this hash, so a change to the result turns stored entries into misses. It
 * keeps no state between calls.
 */
#include "shaders/murmur_hash.h"

#include <cstring>

namespace
{
// r must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined here.
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
} // namespace

// Each step can be undone, so two different inputs never give the same output; zero maps to zero.
uint64_t murmurHash3_fmix64(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

Hash128 murmurHash3_x64_128(const void* key, int32_t length, uint32_t seed)
{
    const auto* data = static_cast<const uint8_t*>(key);
    const int32_t blocks = length / 16;
    uint64_t h1 = seed;
    uint64_t h2 = seed;
    const uint64_t c1 = 0x87c37b91114253d5ull;
    const uint64_t c2 = 0x4cf5ad432745937full;

    for (int32_t i = 0; i < blocks; i++)
    {
        uint64_t k1, k2;
        // memcpy lets the key have any alignment; the words come out in the host's byte order.
        memcpy(&k1, data + i * 16, 8);
        memcpy(&k2, data + i * 16 + 8, 8);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl64(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t* tail = data + blocks * 16;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    // The fallthrough gathers the leftover bytes from the last down to the first. A length of 21
    // leaves 5: the switch enters at case 5, k1 takes tail[4] down to tail[0], and k2 stays
    // unused. With nothing left over no case runs.
    switch (length & 15)
    {
    case 15:
        k2 ^= uint64_t(tail[14]) << 48;
        [[fallthrough]];
    case 14:
        k2 ^= uint64_t(tail[13]) << 40;
        [[fallthrough]];
    case 13:
        k2 ^= uint64_t(tail[12]) << 32;
        [[fallthrough]];
    case 12:
        k2 ^= uint64_t(tail[11]) << 24;
        [[fallthrough]];
    case 11:
        k2 ^= uint64_t(tail[10]) << 16;
        [[fallthrough]];
    case 10:
        k2 ^= uint64_t(tail[9]) << 8;
        [[fallthrough]];
    case 9:
        k2 ^= uint64_t(tail[8]);
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        [[fallthrough]];
    case 8:
        k1 ^= uint64_t(tail[7]) << 56;
        [[fallthrough]];
    case 7:
        k1 ^= uint64_t(tail[6]) << 48;
        [[fallthrough]];
    case 6:
        k1 ^= uint64_t(tail[5]) << 40;
        [[fallthrough]];
    case 5:
        k1 ^= uint64_t(tail[4]) << 32;
        [[fallthrough]];
    case 4:
        k1 ^= uint64_t(tail[3]) << 24;
        [[fallthrough]];
    case 3:
        k1 ^= uint64_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint64_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= uint64_t(tail[0]);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }

    h1 ^= uint64_t(length);
    h2 ^= uint64_t(length);
    h1 += h2;
    h2 += h1;
    h1 = murmurHash3_fmix64(h1);
    h2 = murmurHash3_fmix64(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}
