// One frame of the audio loopback generator at its default 512 x 512 "r16f" (spectrum of the newest samples,
// scroll, whole-image upload) against a bare upload of the same image, in the same run: time is the wall time
// from recording until the GPU has finished the copy.
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/vulkan_init.h"
#include "fx/texture/texgen_loopback.h"
#include "gpu_wall_time.h"
#include "graph/component_registry.h"
#include "platform/audio_loopback.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace
{
struct LoopbackScene
{
    texgenloopbackfx* node = nullptr;
    CpuImage* image = nullptr;
    AudioRingBuffer ring;

    LoopbackScene()
    {
        startupOptions.shaderTmp = (std::filesystem::temp_directory_path() / "quorvane_loopback_bench").string();
        logSetConsoleEcho(false);
        dataSetBasePath(QV_ASSETS);
        vulkanInit({});
        registryInstallFactory();
        projectMakeCurrent(projectCreate("bench"));
        node = static_cast<texgenloopbackfx*>(componentRegistryCreate("TextureGeneratorLoopback", "Spectrum"));
        node->PostConfigure();
        image = imgAlloc(512, 512, R16F);
        // A chord over noise, so that every bin carries something.
        for (uint32_t i = 0; i < kAudioRingCapacity; ++i)
        {
            const double t = i / 44100.0;
            const float noise = float((i * 2654435761u) >> 8) / float(1 << 24) - 0.5f;
            ring.samples[i].store(float(0.4 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 3000 * t)) +
                                  0.1f * noise);
        }
    }

    double seconds(const std::function<void()>& work)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        return gpuWallSeconds(work);
    }
};

LoopbackScene& scene()
{
    static LoopbackScene instance;
    return instance;
}

void timed(benchmark::State& state, const std::function<void()>& work)
{
    gpuTimed(state, [&work] { return scene().seconds(work); });
}

void BM_BareUpload(benchmark::State& state)
{
    timed(state, [] { TextureUpdate(scene().node->output.texture, scene().image, 0); });
}

void BM_LoopbackFrame(benchmark::State& state)
{
    uint32_t frame = 0;
    timed(state,
          [&frame]
          {
              // The capture moves on by about one frame's worth of samples.
              scene().ring.writeIndex.store((frame++ * 735u) % kAudioRingCapacity);
              scene().node->Advance(&scene().ring);
          });
}
} // namespace

BENCHMARK(BM_BareUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoopbackFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
