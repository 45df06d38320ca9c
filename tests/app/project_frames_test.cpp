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
#include "fx/geometry/geometry_copy_deform.h"
#include "fx/geometry/geometry_readback.h"
#include "fx/geometry/geometry_subdivide.h"
#include "fx/particles/particle_ribbon_renderer.h"
#include "fx/scene/mesh_renderer.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_player.h"
#include "gpu_test_device.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "half_float.h"
#include "renderer/deferred_state.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "sequencer/keyframes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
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

    // Loads the project and renders the recorder's two warm-up frames (the editor renders none).
    void load(const std::string& name, bool warmUp = true)
    {
        globalProject = projectCreate("global");
        project = projectCreate(name);
        projectList.push_back(project);
        projectMakeCurrent(project);
        capturedLog([] { delete ProjectLoading(kSize.width, kSize.height); });
        state = deferredCreateLayerState();
        if (warmUp)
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

    // Frame 5 of the recorder's steps after its warm-up, which finds no history of the project, as a run's first. The
    // frame numbers that the passes' noise and jitter follow start at `first`.
    std::vector<uint8_t> fifthFrame(uint32_t first)
    {
        renderFrameNumber = first;
        state->historyValid = false;
        for (float seconds : {1.0f, 10.0f})
        {
            frame(seconds, 0.0f);
            state->historyValid = true;
        }
        std::vector<uint8_t> pixels;
        for (int32_t i = 0; i <= 5; ++i)
            pixels = frame(float(i) / 60.0f, i ? 1.0f / 60.0f : 0.0f);
        return pixels;
    }

    EngineComponent* component(const std::string& name) const
    {
        for (EngineComponent* c : project->components)
            if (c->name == name)
                return c;
        return nullptr;
    }

    // The instances the generator of that name hands on, as its GPU buffers hold them after the last frame.
    template <typename T>
    std::vector<T> instances(const std::string& generator, GpuBufferHandle* InstanceBufferSet::*buffer,
                             size_t perInstance)
    {
        EngineComponent* node = component(generator);
        EXPECT_NE(node, nullptr) << generator;
        if (!node)
            return {};
        const InstanceBufferSet& set = *static_cast<InstancesResource*>(node->allOutputs.front()->value)->set;
        const std::vector<uint8_t> bytes = readBack(set.*buffer, set.count * perInstance * sizeof(T));
        std::vector<T> values(bytes.size() / sizeof(T));
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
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

// The equalizer's lower left panel shows a custom processor's echo of the scene's depth, which an image-buffer node
// takes from the scene player. In the first frame the project draws (the editor warms nothing up), the echo is made
// after the scene and before the post chain lays it on: the panel never shows the white stand-in of a missing texture.
TEST_F(ProjectFrames, EqualizersFirstFrameShowsItsDepthEcho)
{
    load("mirrowen_equalizer", false);
    const std::array<double, 3> panel = meanColour(frame(95.0f, 0.0f), 0.07, 0.15, 0.82, 0.97);
    EXPECT_LT(panel[1], 160.0) << "green of 255; the echo has little";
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

// In tessil_subdivide a radial factor decides where the subdivided icosahedron's new points bulge onto the curve:
// through the part a round patch of them wanders over flat facets. The icosahedron's new points are the edge points
// (two an edge, after its twelve corners), then the face centres; each kind lies at one distance from the centre
// while flat.
TEST_F(ProjectFrames, SubdividedIcosahedronShowsAWanderingRoundPatch)
{
    load("tessil_subdivide");
    const auto* subdivide = dynamic_cast<const geometrysubdividefx*>(component("Subdivide"));
    ASSERT_NE(subdivide, nullptr);
    constexpr uint32_t kCorners = 12, kEdgePoints = 60, kNewPoints = 80;
    std::vector<std::vector<bool>> patches;
    for (float seconds : {17.5f, 24.5f, 32.0f})
    {
        frame(seconds, 0.0f);
        const GeometryReadback r = readGeometry(subdivide->frame.geometry);
        ASSERT_EQ(r.vertexCount(), kCorners + kNewPoints);
        std::vector<float> radii;
        for (uint32_t v = kCorners; v < r.vertexCount(); ++v)
        {
            const auto p = r.vec3(0, v);
            radii.push_back(std::hypot(p[0], p[1], p[2]));
        }
        const float flatEdge = *std::min_element(radii.begin(), radii.begin() + kEdgePoints);
        const float flatCentre = *std::min_element(radii.begin() + kEdgePoints, radii.end());
        std::vector<bool>& patch = patches.emplace_back();
        for (size_t i = 0; i < radii.size(); ++i)
            patch.push_back(radii[i] > (i < kEdgePoints ? flatEdge : flatCentre) + 0.05f);
        const auto round = std::count(patch.begin(), patch.end(), true);
        EXPECT_GE(round, 8) << "at " << seconds << " s";
        EXPECT_LE(round, 40) << "at " << seconds << " s";
    }
    EXPECT_NE(patches[0], patches[1]);
    EXPECT_NE(patches[1], patches[2]);
}

// In tessil_bake the column beside its baked poses plays its swing through the part: its skinned vertices move far
// between moments of the part, not by a few degrees of a lean.
TEST_F(ProjectFrames, BakedColumnsModelPlaysThroughThePart)
{
    load("tessil_bake");
    const auto* column = dynamic_cast<const meshrendererfx*>(component("Column"));
    ASSERT_TRUE(column && column->object && column->object->geometry);
    const GeometryInformation* geometry = column->object->geometry;
    const size_t bytes = size_t(geometry->vertexCount) * 12;
    std::vector<std::vector<float>> poses;
    for (float seconds : {66.0f, 69.0f, 72.0f, 75.0f, 78.0f})
    {
        frame(seconds, 0.0f);
        const std::vector<uint8_t> read = readBack(geometryFindAttributeBuffer(geometry, "VTXCoords"), bytes);
        std::vector<float>& pose = poses.emplace_back(read.size() / 4);
        std::memcpy(pose.data(), read.data(), read.size());
    }
    float moved = 0.0f;
    for (const std::vector<float>& a : poses)
        for (const std::vector<float>& b : poses)
            for (size_t i = 0; i + 2 < a.size(); i += 3)
                moved = std::max(moved, std::hypot(a[i] - b[i], a[i + 1] - b[i + 1], a[i + 2] - b[i + 2]));
    EXPECT_GT(moved, 1.0f);
}

// In tessil_copies noise roughens a sphere of radius 1.5 in and out, and a radial factor on "vm copy" keeps the faces
// away from a point above its top for an undeformed copy: the smooth copy shows where the noise dips, and holds most
// of the sphere's faces, not all, so the rough top stands bare.
TEST_F(ProjectFrames, CopiedSphereShowsThroughTheNoiseButLeavesOutItsTop)
{
    load("tessil_copies");
    const auto* copy = dynamic_cast<const geometrycopydeformfx*>(component("Copy Deform"));
    const auto* sphere = dynamic_cast<const primitivefx*>(component("Sphere Source"));
    ASSERT_TRUE(copy && sphere && sphere->object && sphere->object->geometry);
    frame(85.0f, 0.0f);
    const GeometryInformation* source = sphere->object->geometry;
    const GeometryReadback r = readGeometry(copy->frame.geometry);
    const uint32_t faces = uint32_t(geometryTriangleCount(source));
    const uint32_t copied = r.triangleCount(0) - faces;
    EXPECT_GT(copied, faces / 2);
    EXPECT_LT(copied, faces * 19 / 20);
    uint32_t inward = 0, outward = 0;
    for (uint32_t v = 0; v < source->vertexCount; ++v)
    {
        const auto p = r.vec3(0, v);
        const float radius = std::hypot(p[0], p[1], p[2]);
        inward += radius < 1.49f;
        outward += radius > 1.51f;
    }
    EXPECT_GT(inward, source->vertexCount / 10);
    EXPECT_GT(outward, source->vertexCount / 10);
}

// The plane factor of "corrandi_grid" lies level and is keyed up and down through the shell: at each moment the cubes
// it grows make one layer, and that layer climbs with the keys.
TEST_F(ProjectFrames, GridSweepGrowsALayerThatClimbs)
{
    load("corrandi_grid");
    std::vector<float> layers;
    for (float seconds : {1.0f, 3.0f})
    {
        frame(seconds, 1.0f / 60.0f);
        const std::vector<float> rows = instances<float>("Shell", &InstanceBufferSet::transforms, 12);
        ASSERT_EQ(rows.size(), size_t(9 * 9 * 9 - 7 * 7 * 7) * 12);
        std::vector<std::pair<float, float>> cubes; // (height, size)
        for (size_t i = 0; i < rows.size(); i += 12)
            cubes.push_back({rows[i + 7], std::hypot(rows[i], rows[i + 4], rows[i + 8])});
        const auto [smallest, largest] =
            std::minmax_element(cubes.begin(), cubes.end(), [](auto a, auto b) { return a.second < b.second; });
        const float grown = (smallest->second + largest->second) / 2;
        float low = INFINITY, high = -INFINITY;
        for (const auto& [height, size] : cubes)
            if (size > grown)
            {
                low = std::min(low, height);
                high = std::max(high, height);
            }
        SCOPED_TRACE(seconds);
        EXPECT_GT(largest->second, 2 * smallest->second) << "the sweep grows no cube";
        EXPECT_LE(high - low, 1.3f) << "the grown cubes do not make one layer";
        layers.push_back(low);
    }
    EXPECT_GT(layers[1] - layers[0], 3.0f) << "the grown layer does not climb";
}

// The hash of "corrandi_cards" is keyed so that every column keeps its own colour and card over the whole part.
TEST_F(ProjectFrames, CardsKeepTheirVarietyOverThePart)
{
    load("corrandi_cards");
    for (float seconds : {73.0f, 78.5f, 84.0f})
    {
        frame(seconds, 1.0f / 60.0f);
        const std::vector<uint16_t> colours = instances<uint16_t>("Rows", &InstanceBufferSet::colors, 4);
        const std::vector<uint32_t> cards = instances<uint32_t>("Rows", &InstanceBufferSet::flipbookCards, 1);
        ASSERT_EQ(cards.size(), 36u);
        std::set<std::array<int32_t, 3>> tints; // told apart in steps of a fiftieth
        for (size_t i = 0; i < colours.size(); i += 4)
            tints.insert({int32_t(halfToFloat(colours[i]) * 50.0f), int32_t(halfToFloat(colours[i + 1]) * 50.0f),
                          int32_t(halfToFloat(colours[i + 2]) * 50.0f)});
        SCOPED_TRACE(seconds);
        EXPECT_GE(tints.size(), 12u) << "the columns share their colours";
        EXPECT_GE(std::set<uint32_t>(cards.begin(), cards.end()).size(), 10u) << "the columns share their cards";
    }
}

// The three rods of "corrandi_finale" send their rays down onto the floor, which is in the ray tracer's partition, so
// that each path is marked at its bounces off the floor and the objects.
TEST_F(ProjectFrames, FinaleRodsMarkTheirLightPaths)
{
    load("corrandi_finale");
    frame(97.0f, 1.0f / 60.0f);
    const std::vector<float> rows = instances<float>("Bounces", &InstanceBufferSet::transforms, 12);
    size_t hits = 0;
    float lowest = INFINITY;
    for (size_t i = 0; i < rows.size(); i += 12)
        if (std::hypot(rows[i], rows[i + 4], rows[i + 8]) > 0.5f)
        {
            ++hits;
            lowest = std::min(lowest, rows[i + 7]);
        }
    EXPECT_GE(hits, 6u) << "the rods' rays hit nothing";
    EXPECT_LT(lowest, 0.1f) << "no ray bounces off the floor";
}

// A second scene player draws what is linked to it into targets of its own: demo's picture stays as it is, whether the
// second player takes every link the first takes (and the Output shows either of them) or is linked to nothing, as the
// toolbox or a Clone of the first leaves it.
TEST_F(ProjectFrames, ASecondScenePlayerLeavesDemosPictureAsItWas)
{
    auto addPlayer = [&](bool cloned)
    {
        auto* first = static_cast<sceneplayerfx*>(component("Sceneplayer"));
        EngineComponent* second = componentRegistryCreate("Sceneplayer", "Sceneplayer Clone");
        second->addChildInputPin();
        second->addEntityOutputPin();
        appendComponentToCurrentList(second);
        if (cloned)
        {
            second->GetCvarBranch()->branch_name = first->GetCvarBranch()->branch_name;
            resolve_for_component(second, {{second, nlohmann::json::parse(CvarTreeToString(first->GetCvarBranch()))}});
            second->GetCvarBranch()->branch_name = second->name;
        }
        return std::pair{first, second};
    };
    auto linkLikeTheFirst = [&](bool outputOnSecond)
    {
        auto [first, second] = addPlayer(true);
        for (const char* pin : {"fx", "cmr"})
            second->FindInput(pin)->connections = first->FindInput(pin)->connections;
        second->PostConfigure();
        if (!outputOnSecond)
            return;
        const auto image = std::find_if(second->allOutputs.begin(), second->allOutputs.end(),
                                        [](const OutputPin* pin) { return pin->name == "img"; });
        ASSERT_NE(image, second->allOutputs.end());
        component("Output")->FindInput("img")->connections = {(*image)->id};
    };
    const struct
    {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"linked like the first, the Output on the first", [&] { linkLikeTheFirst(false); }},
        {"linked like the first, the Output on the second", [&] { linkLikeTheFirst(true); }},
        {"a Clone linked to nothing", [&] { addPlayer(true); }},
        {"one from the toolbox", [&] { addPlayer(false); }},
    };
    // The tests after this one meet the frame numbers they meet without it.
    const uint32_t framesBefore = renderFrameNumber;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        load("demo", false);
        const uint32_t first = renderFrameNumber;
        const std::vector<uint8_t> alone = fifthFrame(first);
        ASSERT_GT(*std::max_element(alone.begin(), alone.end()), 128) << "demo draws nothing";
        c.change();
        const std::vector<uint8_t> two = fifthFrame(first);
        EXPECT_EQ(changedPercent(alone, two, 0), 0.0) << "percent of the pixels changed";
        deferredDestroyLayerState(state);
        state = nullptr;
        releaseProjects();
        prepareBundledProjectLoading(kSize);
    }
    renderFrameNumber = framesBefore;
}
