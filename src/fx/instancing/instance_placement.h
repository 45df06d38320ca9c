#pragma once
// Where the CPU placers put their instances: plain functions of their settings, so that a placement can be
// checked without a device.
#include "core/math.h"

#include <cstdint>
#include <vector>

struct Cvar;

// The most instances one placer writes. Counts come from cvars and files; a larger count would exhaust memory
// or hang the frame, so it is clamped to this with a warning.
constexpr uint32_t kMaxPlacedInstances = 0x100000;

// One placed instance: the rows (M[r][0], M[r][1], M[r][2], t[r]) of its transform, its colour and its hash.
struct PlacedInstance
{
    float rows[12];
    vec4 color;
    uint32_t hash;
};

// What a placer wrote, packed from index 0, and the count the set was sized for before writing (the grid and
// the path size for every cell or sample and may write fewer).
struct Placement
{
    std::vector<PlacedInstance> instances;
    uint32_t sizedFor = 0;
    bool clamped = false; // the asked count exceeded kMaxPlacedInstances

    void begin(uint64_t asked);
    // False once the placement is full.
    bool put(const Matrix& m, vec4 color, uint32_t hash);
    bool full() const { return instances.size() >= sizedFor; }
};

constexpr vec4 kWhite = {1, 1, 1, 1};

// A count cvar's value as an integer of at least 1; what does not compare as at least 1 (NaN too) gives 1.
uint64_t countAtLeastOne(float value);

struct ReplicatorSettings
{
    float pattern = 0; // < 1 grid, < 2 radial, < 3 circular; others place nothing
    vec3 position{0, 0, 0};
    vec3 scale{1, 1, 1};
    vec3 rotation{0, 0, 0};
    vec3 replicas{1, 1, 1};
    bool exteriorOnly = false;
    float radius = 0;
};

// False, with the placement untouched, for a pattern value outside the three patterns.
bool placeReplicas(const ReplicatorSettings& settings, Placement& placement);

// The orientation of a path sample moving along d with roll r.z: the local z axis onto d, the local y axis
// onto the up vector (sin roll, cos roll, 0) made orthogonal to d. The identity for |d| <= 0.01.
Matrix pathFrame(vec3 direction, float rollDegrees);

struct PathSettings
{
    const Cvar* position = nullptr;
    const Cvar* rotation = nullptr;
    const Cvar* scale = nullptr;
    float replicas = 10;
    float timeBase = 0;
    float timeStep = 0.1f;
};

// Samples the keyframe tracks of the three cvars at i * step + base seconds for each replica.
void placePath(const PathSettings& settings, Placement& placement);
