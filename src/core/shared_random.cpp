/*
 * Steps a three-word xorshift state that starts from fixed words, so equal orders of calls draw
 * equal numbers until a reseed.
 */
#include "core/shared_random.h"

namespace
{
Xorshift3 shared{0x075BCD15u, 0x159A55E5u, 0x1F123BB5u};
} // namespace

uint32_t Xorshift3::next()
{
    uint32_t t = x;
    t ^= t << 16;
    t ^= t >> 5;
    t ^= t << 1;
    const uint32_t following = t ^ y ^ z;
    x = y;
    y = z;
    z = following;
    return following;
}

uint32_t sharedRandomNext() { return shared.next(); }

void sharedRandomSeed(uint32_t x, uint32_t y, uint32_t z) { shared = {x, y, z}; }
