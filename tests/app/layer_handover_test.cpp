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
#include "graph/resource_registry.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kWidth = 160, kHeight = 90;

class LayerHandover : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        prepareBundledProjectLoading(size);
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

    RenderSize size = {kWidth, kHeight};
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

namespace
{
// Generators that read what the frame makes later (the light capture, the voxel grid, a factor's block, "Look At",
// a texture generator's output) read what the frame before left at their layer position. The first frame a project
// shows there (after the warm-up, at its handover, or in the editor, which warms nothing up) shows what the next
// frames show: where the stale data would show, it changes into the next frame about as little as that one changes
// into the frame after it.
struct FirstShownFrame
{
    const char* name;
    std::vector<const char*> projects;
    bool warmUp;   // the player's and the recorder's warm-up, or none (the editor)
    float start;   // seconds at the first frame rendered
    int32_t shown; // the frame at which the last project first shows
    // Where the data of another moment showed, as fractions of the width and of the height from the top.
    float x0, x1, y0, y1;
    // The share of that box, in percent, that may change between two frames of a settled picture.
    float settled = 0.25f;
};
void PrintTo(const FirstShownFrame& c, std::ostream* out) { *out << c.name; }

// Large enough for the small cubes to cover whole pixels.
constexpr RenderSize kShownSize = {480, 270};

class FirstShownFrames : public LayerHandover, public testing::WithParamInterface<FirstShownFrame>
{
  protected:
    FirstShownFrames() { size = kShownSize; }
    void TearDown() override
    {
        hotReloadEnabled = true;
        export_variables = false;
        sync_to_audio = false;
        LayerHandover::TearDown();
    }
    static std::vector<uint8_t> shownPicture()
    {
        std::vector<uint8_t> pixels(size_t(kShownSize.width) * kShownSize.height * 4);
        EXPECT_TRUE(publishedImage() && txtReadPixels(publishedImage(), pixels.data()));
        return pixels;
    }
};

// The share of the case's pixels, in percent, whose colour differs by more than 80 of 255 in some channel.
double changedPercent(const FirstShownFrame& c, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const auto [width, height] = kShownSize;
    size_t changed = 0, all = 0;
    for (auto y = int32_t(c.y0 * float(height)); y < int32_t(c.y1 * float(height)); ++y)
        for (auto x = int32_t(c.x0 * float(width)); x < int32_t(c.x1 * float(width)); ++x, ++all)
        {
            const size_t i = (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4; // bottom row first
            int32_t most = 0;
            for (size_t k = 0; k < 3; ++k)
                most = std::max(most, std::abs(int32_t(a[i + k]) - int32_t(b[i + k])));
            changed += most > 80;
        }
    return 100.0 * double(changed) / double(std::max<size_t>(all, 1));
}
} // namespace

TEST_P(FirstShownFrames, ShowWhatTheNextFramesShow)
{
    const FirstShownFrame& c = GetParam();
    globalProject = projectCreate("global");
    for (const char* name : c.projects)
        projectList.push_back(projectCreate(name));
    const std::string log = capturedLog([] { delete ProjectLoading(kShownSize.width, kShownSize.height); });
    ASSERT_EQ(logErrors(log).unexpected, "");
    export_variables = true;
    sequenceGet()->export_time_to_global = true;
    if (c.warmUp)
        capturedLog([] { prewarmProjects(); });
    timePause(); // the engine's time the shaders read stays put
    std::vector<std::vector<uint8_t>> frames;
    for (int32_t frame = 0; frame <= c.shown + 3; ++frame)
    {
        renderAt(c.start, frame);
        frames.push_back(shownPicture());
    }
    timeResume();
    // Generators show what they made a frame late: stale data could hold for two frames and change at the third.
    for (auto k = size_t(c.shown); k < size_t(c.shown) + 2; ++k)
    {
        const double jump = changedPercent(c, frames[k], frames[k + 1]);
        const double next = changedPercent(c, frames[k + 1], frames[k + 2]);
        EXPECT_LT(jump, 2.0 * next + c.settled)
            << "% of the pixels change after shown frame " << k - size_t(c.shown) << ", " << next << "% after the next";
    }
}

const FirstShownFrame kFirstShownFrames[] = {
    // Cubes where a captured light falls: from the first frame on the ground, not in a plume over the torus.
    {"CubesWhereTheCapturedLightFalls", {"corrandi_pulse"}, true, 0.0f, 0, 0.4f, 0.7f, 0.0f, 0.5f},
    // Capture cubes and voxel copies: on the torus's rim, not in its hole.
    {"CaptureCubesOnTheTorus", {"mirror"}, true, 0.0f, 0, 0.33f, 0.47f, 0.2f, 0.42f},
    // Cubes grown where a plane factor lies, not where it lay at the warm-up.
    {"CubesGrownByAPlaneFactor", {"corrandi_grid"}, true, 0.0f, 0, 0.0f, 1.0f, 0.0f, 1.0f},
    // The rod nearest the point "Look At" aims at lies across the ring from the first frame on, alone and where it
    // takes over a position at 12 s; the box holds that rod alone, whose edges still settle.
    {"RodsTurnedByLookAt", {"corrandi_ring"}, true, 0.0f, 0, 0.68f, 0.8f, 0.5f, 0.62f, 1.0f},
    {"RodsTurnedByLookAtAtTheirHandover",
     {"corrandi_grid", "corrandi_ring"},
     true,
     11.95f,
     3,
     0.68f,
     0.8f,
     0.5f,
     0.62f,
     1.0f},
    // Generated textures on the objects in the editor's first frame, not black.
    {"GeneratedTexturesInTheEditor", {"mirrowen_textures"}, false, 0.0f, 0, 0.0f, 1.0f, 0.0f, 1.0f},
    // Trails rebuilt whole every frame, and the sparks their emitter has let out, from the first frame on.
    {"TrailsFromTheFirstFrame", {"mirrowen_trails"}, true, 0.0f, 0, 0.0f, 1.0f, 0.0f, 1.0f},
    {"SparksFromTheFirstFrame", {"sparks"}, true, 0.0f, 0, 0.0f, 1.0f, 0.0f, 1.0f},
};
INSTANTIATE_TEST_SUITE_P(LayerHandover, FirstShownFrames, testing::ValuesIn(kFirstShownFrames),
                         [](const testing::TestParamInfo<FirstShownFrame>& info) { return info.param.name; });
