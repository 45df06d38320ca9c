#pragma once
#include <cstdint>

// The one process-wide xorshift generator (three 32-bit words) shared by the procedural meshes, the built-in
// noise textures and the wave modifier. Main thread only.
uint32_t sharedRandomNext();
// Restarts the sequence; the triangle cloud does so to come out the same on every call.
void sharedRandomSeed(uint32_t x, uint32_t y, uint32_t z);
