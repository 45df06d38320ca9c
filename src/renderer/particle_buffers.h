#pragma once
#include <cstdint>

struct GpuBufferHandle;

// The GPU memory of one particle population, handed whole to every reader. Each buffer holds room for
// max(capacity, kParticleMinimumAllocation) particles; only the first `capacity` are simulated and drawn.
struct ParticleBuffers
{
    int32_t capacity = 0;
    GpuBufferHandle* positions = nullptr;     // "ParticlePositions", vec3 per particle
    GpuBufferHandle* prevPositions = nullptr; // "ParticlePositionsPrev", only with position history
    GpuBufferHandle* states = nullptr;        // "ParticleStates", 16 bytes per particle
};

constexpr int32_t kParticleMinimumAllocation = 64;
constexpr uint64_t kParticlePositionBytes = 12;
constexpr uint64_t kParticleStateBytes = 16;

// The particles a container may hold: negative requests are 0, the states buffer, the largest per particle, must
// stay within the device's storage-buffer range, and every slot must be one the free-slot scan can rank.
int32_t particleCapacityFor(int64_t requested, uint64_t maxStorageBufferRange);
// Particles a buffer is sized for.
inline uint64_t particleAllocationFor(int32_t capacity)
{
    return uint64_t(capacity > kParticleMinimumAllocation ? capacity : kParticleMinimumAllocation);
}
