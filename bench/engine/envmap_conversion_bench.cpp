// Converting a 4096 x 2048 environment map into its six 1024 x 1024 faces: one face on one thread against the
// whole conversion on the pool, side by side in one run. The pool spreads the faces over its threads, so the
// whole conversion should take about one face's time x 6 / min(threads, 6).
#include "engine/api/envmap_conversion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

namespace
{
const CpuImage* source()
{
    static CpuImage* image = []
    {
        CpuImage* made = imgAlloc(4096, 2048, Rgb32F);
        auto* rgb = reinterpret_cast<float*>(made->pixels);
        for (size_t i = 0; i < size_t(4096) * 2048 * 3; ++i)
            rgb[i] = 0.5f + 0.5f * std::sin(float(i % 9973) * 0.01f);
        return made;
    }();
    return image;
}

void OneFaceOneThread(benchmark::State& state)
{
    std::vector<CpuImage*> faces(6, nullptr);
    for (auto _ : state)
    {
        convertCubemapFace(0, kEnvmapFaceSize, Rgba16F, faces, source());
        imgFree(faces[0]);
    }
}
BENCHMARK(OneFaceOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void SixFacesOnThePool(benchmark::State& state)
{
    for (auto _ : state)
        for (CpuImage* face : ConvertEqurectToCubemap(source()))
            imgFree(face);
    // The pool's workers and the calling thread.
    state.counters["threads"] = double(std::min(std::max(std::thread::hardware_concurrency(), 1u), 6u));
}
BENCHMARK(SixFacesOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
