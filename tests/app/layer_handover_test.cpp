// A project that becomes active in the middle of a production looks from its first frames as it does when it has
// been drawing all along, although its layer position last held another project's images.
#include "app/bundled_projects_setup.h"
#include "app/loaded_projects.h"
#include "app/log_errors.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/project_loading.h"
#include "core/clock.h"
#include "engine/api/grd_compute.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_transfer.h"

#include <cstdlib>

namespace
{
constexpr int32_t kWidth = 160, kHeight = 90;

class LayerHandover : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        prepareBundledProjectLoading({kWidth, kHeight});
    }
    void TearDown() override
    {
        releaseProjects();
        GpuTest::TearDown();
    }

    // The frame at recorded frame `frame` after `start` seconds (60 a second), with the frame number that moment
    // has in both runs, so that the camera's jitter matches.
    static void renderAt(float start, int32_t frame)
    {
        renderFrameNumber = uint32_t(1000 + frame) - 1;
        RenderFrame(start + float(frame) / 60.0f, false);
        SubmitRootCommandBuffer();
        GFXAPI::GetDeviceContext().beginNextFrame();
    }
    static std::vector<uint8_t> picture(const Project* project)
    {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        const auto* state = static_cast<const DeferredRendererState*>(project->layerState);
        EXPECT_TRUE(state && txtReadPixels(state->finalComposite[state->side], pixels.data()));
        return pixels;
    }
};

// Mean absolute difference of the colour channels, 0 to 255.
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            sum += std::abs(int32_t(a[i]) - int32_t(b[i]));
    return sum / double(a.size() / 4 * 3);
}
} // namespace

TEST_F(LayerHandover, ALayerThatTakesOverAPositionLooksAsIfItHadBeenDrawingAllAlong)
{
    // The fog scene takes over the position the dusk scene drew at: its fog, voxel light and anti-aliasing each
    // blend in the position's previous frame, which is the dusk scene's.
    globalProject = projectCreate("global");
    for (const char* name : {"ovelle_fog", "ovelle_dusk"})
        projectList.push_back(projectCreate(name));
    const std::string log = capturedLog([] { delete ProjectLoading(kWidth, kHeight); });
    ASSERT_EQ(logErrors(log).unexpected, "");
    Project* fog = projectList[0];
    const float fogAlone = 75.0f, duskAlone = 95.0f; // each the only active project then
    constexpr int32_t kLast = 2;                     // the third frame

    // Drawing since a while before.
    for (int32_t frame = -6; frame <= kLast; ++frame)
        renderAt(fogAlone, frame);
    const std::vector<uint8_t> reference = picture(fog);

    // Coming in after the dusk scene.
    for (int32_t frame = 0; frame < 4; ++frame)
        renderAt(duskAlone, frame);
    for (int32_t frame = 0; frame <= kLast; ++frame)
        renderAt(fogAlone, frame);
    const double difference = meanDifference(picture(fog), reference);
    EXPECT_LT(difference, 5.0) << "of 255";
}
