#include "core/shared_random.h"

namespace
{
uint32_t stateX = 0x075BCD15u, stateY = 0x159A55E5u, stateZ = 0x1F123BB5u;
} // namespace

uint32_t sharedRandomNext()
{
    uint32_t x = stateX;
    x ^= x << 16;
    x ^= x >> 5;
    x ^= x << 1;
    const uint32_t next = x ^ stateY ^ stateZ;
    stateX = stateY;
    stateY = stateZ;
    stateZ = next;
    return next;
}

void sharedRandomSeed(uint32_t x, uint32_t y, uint32_t z)
{
    stateX = x;
    stateY = y;
    stateZ = z;
}
