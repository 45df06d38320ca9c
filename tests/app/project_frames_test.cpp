// Bundled projects rendered in process at a small size, as the recorder steps them: what the first frame shows, and
// how much a picture changes from one frame to the next.
#include "app/bundled_projects_setup.h"
#include "app/loaded_projects.h"
#include "app/shell/project_loading.h"
#include "core/clock.h"
#include "core/project.h"
#include "engine/api/gpu_test_helpers.h"
#include "engine/api/grd_context.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "fx/particles/particle_ribbon_renderer.h"
#include "gpu_test_device.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state_testing.h"
#include "renderer/layer_scene.h"
#include "sequencer/keyframes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr RenderSize kSize = {480, 270};

// The mean colour of the rectangle [x0, x1) x [y0, y1) of the picture, y counted from the top, as fractions of the
// width and the height.
std::array<double, 3> meanColour(const std::vector<uint8_t>& pixels, double x0, double x1, double y0, double y1)
{
    std::array<double, 3> sum{};
    size_t n = 0;
    for (uint32_t y = uint32_t(y0 * kSize.height); y < uint32_t(y1 * kSize.height); ++y)
        for (uint32_t x = uint32_t(x0 * kSize.width); x < uint32_t(x1 * kSize.width); ++x, ++n)
            for (size_t c = 0; c < 3; ++c)
                sum[c] += pixels[((size_t(kSize.height) - 1 - y) * kSize.width + x) * 4 + c]; // bottom row first
    for (double& value : sum)
        value /= double(std::max<size_t>(n, 1));
    return sum;
}

// The share of pixels, in percent, whose colour moved by more than `threshold` of 255 in some channel.
double changedPercent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t threshold)
{
    size_t changed = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
    {
        int32_t most = 0;
        for (size_t c = 0; c < 3; ++c)
            most = std::max(most, std::abs(int32_t(a[i + c]) - int32_t(b[i + c])));
        changed += most > threshold;
    }
    return 100.0 * double(changed) / double(a.size() / 4);
}

class ProjectFrames : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        prepareBundledProjectLoading(kSize);
        timePause(); // the engine's time the shaders read stays put
    }
    void TearDown() override
    {
        timeResume();
        if (state)
            deferredDestroyLayerState(state);
        releaseProjects();
        GpuTest::TearDown();
    }

    // Loads the project and renders the recorder's two warm-up frames.
    void load(const std::string& name)
    {
        globalProject = projectCreate("global");
        project = projectCreate(name);
        projectList.push_back(project);
        projectMakeCurrent(project);
        capturedLog([] { delete ProjectLoading(kSize.width, kSize.height); });
        state = deferredCreateLayerState();
        for (float seconds : {1.0f, 10.0f})
            frame(seconds, 0.0f);
    }

    // One frame at `time` seconds, `delta` after the one before, as RGBA rows.
    std::vector<uint8_t> frame(float time, float delta)
    {
        renderFrameNumber++;
        GFXAPI::GetDeviceContext().beginNextFrame();
        cachedTextureReleaseAll();
        projectMakeCurrent(project);
        currentDeferredState = state;
        project->layerState = state;
        applyKeyframesToCurrentProject(double(time) * 100.0);
        renderLayerScene(Timestep{time, delta, false});
        std::vector<uint8_t> pixels(size_t(kSize.width) * kSize.height * 4);
        const TextureHandle* picture = publishedImage();
        EXPECT_NE(picture, nullptr);
        if (picture)
        {
            EXPECT_TRUE(txtReadPixels(picture, pixels.data()));
        }
        return pixels;
    }

    EngineComponent* component(const std::string& name) const
    {
        for (EngineComponent* c : project->components)
            if (c->name == name)
                return c;
        return nullptr;
    }

    Project* project = nullptr;
    DeferredRendererState* state = nullptr;
};
} // namespace

// Programs with injected code (the subdivided torus's factor chain, which the renderers' fragment factors read to
// paint it) are built for the first frames after loading: the first recorded frame already shows the torus and its
// reflection as the same moment shows them 50 frames later, when every rebuild delay has run out (blue with a pink
// side, not pink all over).
TEST_F(ProjectFrames, SculptsFirstFrameIsAlreadyRight)
{
    load("sculpt");
    const std::vector<uint8_t> first = frame(0.0f, 0.0f);
    std::vector<uint8_t> settled;
    for (int32_t i = 0; i < 50; ++i)
        settled = frame(0.0f, 0.0f);
    const std::array<double, 3> torus = meanColour(first, 0.29, 0.49, 0.28, 0.44);
    const std::array<double, 3> expected = meanColour(settled, 0.29, 0.49, 0.28, 0.44);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(torus[c], expected[c], 8.0) << "channel " << c;
}

// The particle accelerator runs the trails' simulation again from the frame's time in every frame, before the scene
// draws them: a frame shows its own paths; with the scene unchanged they are the same paths, and from one frame to
// the next they move on a little instead of becoming another tangle.
TEST_F(ProjectFrames, AcceleratedTrailsKeepTheirPathsFromFrameToFrame)
{
    load("mirrowen_trails");
    auto* ribbons = dynamic_cast<particlerendererribbonfx*>(component("Trail Ribbons"));
    ASSERT_NE(ribbons, nullptr);
    auto ring = [&]
    {
        const std::vector<uint8_t> bytes = readBack(ribbons->ring.positions, ribbons->ring.positions->size);
        std::vector<float> positions(bytes.size() / sizeof(float));
        std::memcpy(positions.data(), bytes.data(), positions.size() * sizeof(float));
        return positions;
    };
    const float step = 1.0f / 60.0f;
    // Without time passing the accelerator does nothing: no trails. They are in the very frame that runs it.
    const std::vector<uint8_t> idle = frame(1.0f, 0.0f);
    EXPECT_GT(changedPercent(idle, frame(1.0f, step), 40), 1.0) << "the frame shows the trails of the frame before";
    const std::vector<float> first = ring();
    frame(1.0f, step);
    const std::vector<float> again = ring();
    frame(1.0f + step, step);
    const std::vector<float> next = ring();
    ASSERT_EQ(first.size(), size_t(ribbons->ring.particles) * size_t(ribbons->ring.segments) * 3);

    EXPECT_TRUE(first == again) << "the same moment gave other paths";
    float moved = 0.0f;
    for (size_t i = 0; i + 2 < again.size(); i += 3)
        moved = std::max(moved, std::hypot(next[i] - again[i], next[i + 1] - again[i + 1], next[i + 2] - again[i + 2]));
    EXPECT_LT(moved, 0.05f) << "a snapshot of the next frame's paths lies that far from this frame's";
}
