// Path instancing samples four keyframe tracks per replica and builds a frame for each. Measured side by side:
// placing 10,000 replicas, and the 40,000 bare track evaluations that placement cannot do without.
#include "fx/instancing/instance_placement.h"
#include "graph/cvar.h"
#include "sequencer/keyframes.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int32_t kReplicas = 10000;

// A looping spline path with a roll and a pulsing scale over 100 seconds of keys.
struct Tracks
{
    Tracks()
    {
        keyframeReset();
        for (int32_t k = 0; k <= 40; ++k)
        {
            const float a = float(k) * 0.4f;
            keyframeSet(&position, k * 250, {10 * std::cos(a), 3 * std::sin(2 * a), 10 * std::sin(a), 0});
            keyframeSet(&rotation, k * 250, {0, 0, 20 * std::sin(a), 0});
            keyframeSet(&scale, k * 250, {1 + 0.5f * std::sin(a), 1, 1, 0});
        }
    }
    Cvar position, rotation, scale;
};

Tracks& tracks()
{
    static Tracks shared;
    return shared;
}

constexpr float kBase = 1.0f, kStep = 0.009f;

void PathInstancing10000Replicas(benchmark::State& state)
{
    Tracks& t = tracks();
    Placement placement;
    for (auto _ : state)
    {
        placePath({&t.position, &t.rotation, &t.scale, float(kReplicas), kBase, kStep}, placement);
        benchmark::DoNotOptimize(placement.instances.data());
    }
}
BENCHMARK(PathInstancing10000Replicas)->Unit(benchmark::kMicrosecond);

void BareKeyframeEvaluations40000(benchmark::State& state)
{
    Tracks& t = tracks();
    for (auto _ : state)
    {
        float sum = 0;
        for (int32_t i = 0; i < kReplicas; ++i)
        {
            const float frame = (float(i) * kStep + kBase) * 100.0f;
            sum += evaluateKeyframes(&t.position, frame).x + evaluateKeyframes(&t.rotation, frame).z +
                   evaluateKeyframes(&t.scale, frame).x + evaluateKeyframes(&t.position, frame + 5.0f).y;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BareKeyframeEvaluations40000)->Unit(benchmark::kMicrosecond);
} // namespace
