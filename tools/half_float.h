/*
 * Converts a float to the bit pattern of a half with integer operations, treating special values,
 * overflow, subnormals and normals separately.
 */
#pragma once
#include <bit>
#include <cstdint>

// IEEE half from float, rounding to nearest even; overflow becomes infinity.
inline uint16_t halfFromFloat(float value)
{
    const uint32_t f = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t exponent = (f >> 23) & 0xffu;
    uint32_t mantissa = f & 0x7fffffu;
    if (exponent == 0xff)
        return uint16_t(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    const int e = int(exponent) - 127 + 15;
    if (e >= 31)
        return uint16_t(sign | 0x7c00u);
    if (e <= 0)
    {
        // Below 2^-25 the value is under half the smallest subnormal and rounds to signed zero.
        if (e < -10)
            return uint16_t(sign);
        mantissa |= 0x800000u;
        // Ranges from 14 for e = 0 to 24 for e = -10; rounding up from 0x3ff gives 0x400, the
        // smallest normal.
        const uint32_t shift = uint32_t(14 - e);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1u);
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half; // may carry into the exponent, which is still correct
    return uint16_t(sign | half);
}
