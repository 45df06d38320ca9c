#pragma once
#include <cstdint>

// A xorshift sequence of three 32-bit words.
struct Xorshift3
{
    uint32_t x, y, z;
    uint32_t next();
};

// The one process-wide xorshift generator shared by the procedural meshes and the built-in noise textures.
// Main thread only.
uint32_t sharedRandomNext();
// Restarts the sequence; the triangle cloud does so to come out the same on every call.
void sharedRandomSeed(uint32_t x, uint32_t y, uint32_t z);
