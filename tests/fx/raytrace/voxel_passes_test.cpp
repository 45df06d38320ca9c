#include "declared_cvar.h"
#include "engine/api/command_observer.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/log_capture.h"
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/voxelizer.h"
#include "fx/scene/scene_render_settings.h"
#include "renderer/effect_bindings.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "renderer/volumetric_params.h"
#include "scene_drawing_fixture.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

#include <cstring>

namespace
{
constexpr const char* kFogProgram = "shaders/deferred/basic_volumetric_fog_defered.comp";
constexpr const char* kLightingProgram = "shaders/deferred/basic_voxellight_defered.comp";
constexpr const char* kResolveProgram = "shaders/deferred/taa_resolve.comp";

// The drawing fixture's scene at 160 x 90, with the voxel grid's parts added on demand.
class VoxelPassesTest : public SceneDrawingTest
{
  protected:
    VoxelPassesTest() { layerSize = {160, 90}; }

    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        sphere->voxelize.value.x = 1.0f;
        sphere->PostConfigure();
        commandObserverInstall(&observer);
    }
    void TearDown() override
    {
        commandObserverInstall(nullptr);
        activeRaytracer = nullptr;
        SceneDrawingTest::TearDown();
    }

    void addGrid(bool withRaytracer, bool withVoxelizer)
    {
        if (withRaytracer)
            added.push_back(create("Raytracer", "rt"));
        if (withVoxelizer)
            added.push_back(create("Voxelizer", "vx"));
        for (EngineComponent* component : added)
            component->PostConfigure();
        player->PostConfigure();
    }
    // The voxelizer of addGrid with a fixed box of the size around the centre.
    voxelizationfx* fixedGrid(vec3 centre, vec3 size)
    {
        auto* voxelizer = static_cast<voxelizationfx*>(added.back());
        voxelizer->automaticBoundingBox.value.x = 0.0f;
        voxelizer->position.value = {centre.x, centre.y, centre.z, 0.0f};
        voxelizer->scale.value = {size.x, size.y, size.z, 0.0f};
        return voxelizer;
    }
    void removeGrid()
    {
        for (EngineComponent* component : added)
        {
            std::erase(*currentComponents, component);
            delete component;
        }
        added.clear();
        activeRaytracer = nullptr;
        player->PostConfigure();
    }

    // A voxelized primitive of the type (1 a box, 6 a plane in x and z); place() puts it into the scene once its
    // material is set.
    primitivefx* voxelized(const char* name, float type, float radius, vec3 position, vec3 scale = {1, 1, 1})
    {
        auto* primitive = static_cast<primitivefx*>(create("Primitive", name));
        primitive->type.value.x = type;
        primitive->radius1.value.x = radius;
        primitive->position.value = {position.x, position.y, position.z, 0.0f};
        primitive->scale.value = {scale.x, scale.y, scale.z, 0.0f};
        primitive->voxelize.value.x = 1.0f;
        return primitive;
    }
    void place(primitivefx* primitive)
    {
        primitive->PostConfigure();
        player->FindInput("fx")->connections.push_back(output(primitive, "obj")->id);
        group->childInput->connections.push_back(primitive->entityOutput->id);
    }

    // Two frames, the observer holding the second one's commands.
    std::vector<uint8_t> renderTwice()
    {
        render();
        observer.commands.clear();
        return render();
    }

    std::vector<uint8_t> read(const TextureHandle* texture)
    {
        std::vector<uint8_t> pixels(size_t(texture->width) * texture->height * 4);
        EXPECT_TRUE(txtReadPixels(texture, pixels.data()));
        return pixels;
    }
    TextureHandle* fogImage() const
    {
        return currentDeferredState->volumetricFog[currentDeferredState->side]->attachments[2].texture;
    }
    TextureHandle* voxelLightingImage(int32_t slot) const
    {
        return currentDeferredState->voxelLighting[currentDeferredState->side]->attachments[slot].texture;
    }

    // Where in the observed commands the first one of the program is; -1 when there is none.
    int32_t firstOf(const char* program) const
    {
        for (size_t i = 0; i < observer.commands.size(); ++i)
            if (observer.commands[i].program == program)
                return int32_t(i);
        return -1;
    }

    // Runs a compute program of the given source over the groups with the textures and buffers bound, its
    // "ResultsBuffer" of `words` words zeroed first; what the program left there.
    std::vector<uint32_t> results(const char* name, const char* source, const TextureBindings& textures,
                                  BufferBindings buffers, uint32_t words, std::array<uint32_t, 3> groups)
    {
        std::shared_ptr<Shader> stage = shaderBuildGenericFromString(name, source, ShaderStageCompute, {});
        EXPECT_EQ(stage->errorFlags, 0u);
        const uint32_t bytes = words * 4;
        GpuBufferHandle* out = gpubufferCreateGPUOnly("test:results", bytes);
        GpuBufferHandle* staging = gpubufferCreateStaging("test:results readback", bytes);
        {
            RenderContext context;
            EXPECT_TRUE(BeginRenderTransfer(context));
            gpubufferFill(context, out, 0, bytes, 0);
            EndRender(context);
        }
        ShaderProgram* program = shaderProgramFromCompute(stage);
        {
            RenderContext context;
            EXPECT_TRUE(BeginRenderCompute(context, program));
            BindTextures(context, textures);
            buffers["ResultsBuffer"] = {out, bytes, 0};
            BindBuffers(context, buffers);
            Dispatch(context, groups[0], groups[1], groups[2]);
            BarrierBoundResources(context);
            EndRender(context);
        }
        shaderDestroyProgram(program);
        {
            RenderContext context;
            EXPECT_TRUE(BeginRenderTransfer(context));
            gpubufferCopyRange(context, out, bytes, staging);
            EndRenderFlush(context);
        }
        std::vector<uint32_t> values(words);
        memcpy(values.data(), gpubufferLookup(staging->id).mapped, bytes);
        gpubufferRelease(staging);
        gpubufferRelease(out);
        return values;
    }

    // How many texels of the partition's VoxelOccupancy mip 0, 1 and 2 are not zero.
    std::array<uint32_t, 3> occupiedTexels()
    {
        const char* const kCounter =
            "#version 460\n"
            "layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;\n"
            "uniform sampler3D sOccupancy;\n"
            "buffer ResultsBuffer { uint counts[3]; };\n"
            "void main() {\n"
            "    ivec3 p = ivec3(gl_GlobalInvocationID);\n"
            "    for (int mip = 0; mip < 3; mip++)\n"
            "        if (all(lessThan(p, ivec3(256 >> mip))) && texelFetch(sOccupancy, p, mip).r > 0.0)\n"
            "            atomicAdd(counts[mip], 1u);\n"
            "}\n";
        const std::vector<uint32_t> counts =
            results("occupancy counter", kCounter,
                    {{"sOccupancy", textureBindingSampled(raytracePartition->voxelOccupancy, 4)}}, {}, 3, {64, 64, 64});
        return {counts[0], counts[1], counts[2]};
    }

    CommandObserver observer;
    std::vector<EngineComponent*> added;
};

bool allEqual(const std::vector<uint8_t>& pixels, std::array<uint8_t, 4> value)
{
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (!std::equal(value.begin(), value.end(), pixels.begin() + std::ptrdiff_t(i)))
            return false;
    return true;
}
} // namespace

// Fog is on by default, yet without both a ray tracer's grid and a voxelizer to fill it there is nothing to fog or
// light with: the fog image is white, the voxel light black, nothing is dispatched, and the scene still renders.
TEST_F(VoxelPassesTest, WithoutAFilledGridFogIsWhiteAndVoxelLightBlack)
{
    struct Case
    {
        const char* what;
        bool raytracer, voxelizer;
    };
    for (const Case& c :
         {Case{"only a scene player and meshes", false, false}, Case{"a voxelizer without a ray tracer", false, true},
          Case{"a ray tracer without a voxelizer", true, false}})
    {
        SCOPED_TRACE(c.what);
        addGrid(c.raytracer, c.voxelizer);
        const std::vector<uint8_t> picture = renderTwice();
        EXPECT_TRUE(allEqual(read(fogImage()), {255, 255, 255, 255}));
        EXPECT_TRUE(allEqual(read(voxelLightingImage(2)), {0, 0, 0, 0}));
        EXPECT_EQ(firstOf(kFogProgram), -1);
        EXPECT_EQ(firstOf(kLightingProgram), -1);
        EXPECT_GT(brightness(picture, litSide), 40.0f) << "the sphere is not drawn";
        EXPECT_EQ(gpuValidationErrors(), 0);
        removeGrid();
    }
}

// With the grid: one fog dispatch of 16 x 16 groups over the render size with the record's block, then the
// lighting dispatch of 8 x 8 groups and after it the lighting and occlusion resolves. "Strength" 0 takes the
// fog's disabled path.
TEST_F(VoxelPassesTest, FogAndVoxelLightingDispatchOverTheRenderSize)
{
    addGrid(true, true);
    renderTwice();
    const auto fog = observer.of(kFogProgram);
    ASSERT_EQ(fog.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(fog[0]->counts, fog[0]->counts + 3), (std::vector<uint32_t>{10, 6, 1}));
    VoxelLightingSettings record;
    ShaderProgram* program = shaderCreateComputeProgram(kFogProgram, {});
    const GpuBlock expected = voxelFogParams(shaderProgramBlockLayout(program, kVoxelFogBlock),
                                             BuildVolumetricParams(record, player), *player);
    shaderDestroyProgram(program);
    const std::vector<uint8_t>& block = fog[0]->records.at(kVoxelFogBlock);
    ASSERT_EQ(block.size(), expected.size());
    EXPECT_EQ(std::memcmp(block.data(), expected.data(), expected.size()), 0);

    const int32_t lighting = firstOf(kLightingProgram);
    ASSERT_GE(lighting, 0);
    ASSERT_GE(observer.commands.size(), size_t(lighting) + 3);
    const ObservedCommand* resolves[2] = {&observer.commands[size_t(lighting) + 1],
                                          &observer.commands[size_t(lighting) + 2]};
    for (const ObservedCommand* resolve : resolves)
        EXPECT_EQ(resolve->program, kResolveProgram) << "the resolves follow the lighting dispatch";
    for (const ObservedCommand* command :
         {static_cast<const ObservedCommand*>(&observer.commands[size_t(lighting)]), resolves[0], resolves[1]})
        EXPECT_EQ(std::vector<uint32_t>(command->counts, command->counts + 3), (std::vector<uint32_t>{20, 12, 1}));
    // The lighting resolve takes the voxelizer's illumination rows, the occlusion resolve its occlusion rows.
    ShaderProgram* resolveProgram = shaderCreateComputeProgram(kResolveProgram, {});
    const BlockLayoutInfo* resolveLayout = shaderProgramBlockLayout(resolveProgram, kTemporalResolveBlock);
    const char* rows[2] = {kVoxelIlluminationResolve, kVoxelOcclusionResolve};
    for (size_t i = 0; i < 2; ++i)
    {
        const GpuBlock packed = voxelResolveParams(resolveLayout, record, rows[i]);
        const std::vector<uint8_t>& sent = resolves[i]->records.at(kTemporalResolveBlock);
        ASSERT_EQ(sent.size(), packed.size()) << rows[i];
        EXPECT_EQ(std::memcmp(sent.data(), packed.data(), packed.size()), 0) << rows[i];
    }
    shaderDestroyProgram(resolveProgram);

    player->fogStrength.value.x = 0.0f;
    renderTwice();
    EXPECT_TRUE(observer.of(kFogProgram).empty());
    EXPECT_TRUE(allEqual(read(fogImage()), {255, 255, 255, 255}));
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// The first voxel-lit frames of each side: what the lighting dispatch wrote gets its barrier, and this frame's
// target, which only the resolve after it writes, is not taken for an image in use.
TEST_F(VoxelPassesTest, FirstVoxelLitFramesLogNoError)
{
    addGrid(true, true);
    const std::string log = capturedLog([&] { renderTwice(); });
    EXPECT_EQ(log.find("\033[31m"), std::string::npos) << log;
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// Four equal glowing boxes at growing depth inside the voxelizer's box, nothing else lit. Without fog they look
// alike; an even fog that only absorbs darkens each further box more than the one before.
TEST_F(VoxelPassesTest, FogMovesEqualBoxesFurtherFromTheirColourWithDepth)
{
    sphere->hidden.value.x = 1.0f;
    light->intensity.value.x = 0.0f;
    light->VariableResourceModified(&light->intensity);
    const vec3 centres[] = {{-1.8f, 0.5f, -3.0f}, {-0.6f, 0.5f, -0.5f}, {0.6f, 0.5f, 2.0f}, {1.8f, 0.5f, 4.5f}};
    for (const vec3& centre : centres)
    {
        primitivefx* box = voxelized("box", 1.0f, 1.0f, centre);
        box->materialSlots[0].diffuse.value = {0, 0, 0, 1};
        box->materialSlots[0].emissive.value = {0.6f, 0.6f, 0.6f, 1};
        place(box);
    }
    addGrid(true, true);
    // A box around the camera and the boxes: every ray is in the fog from the camera on.
    fixedGrid({0, 2, 0}, {24, 24, 24});
    player->fogStrength.value.x = 1.0f;
    declaredCvar(player, "Intensity").value.x = 0.0f;
    declaredCvar(player, "Scattering").value.x = 5.0f;
    declaredCvar(player, "Noise Base").value.x = 1.0f;
    declaredCvar(player, "Noise Strength").value.x = 0.0f;
    declaredCvar(player, "Temporal Accumulation Factor").value.x = 0.0f;

    player->fogEnabled.value.x = 0.0f;
    const std::vector<uint8_t> clear = renderTwice();
    player->fogEnabled.value.x = 1.0f;
    const std::vector<uint8_t> foggy = renderTwice();

    float previous = -1.0f;
    for (const vec3& centre : centres)
    {
        SCOPED_TRACE(centre.z);
        const vec3 without = colour(clear, centre), with = colour(foggy, centre);
        EXPECT_NEAR(without.x, colour(clear, centres[0]).x, 3.0f) << "equal boxes look different without fog";
        EXPECT_GT(without.x, 60.0f) << "the box is not drawn";
        const float moved =
            std::max({std::abs(with.x - without.x), std::abs(with.y - without.y), std::abs(with.z - without.z)});
        EXPECT_GT(moved, previous + 2.0f) << "a further box is not further from its colour";
        previous = moved;
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// The fog blends in the previous frame's only where that frame showed the same surface: where the sphere was taken
// away or put in, the pixel takes the new frame's fog alone, as with no accumulation at all; where it stayed, the
// history still counts. Each case changes the fog's density as well, so that the history differs everywhere.
TEST_F(VoxelPassesTest, FogTakesNoHistoryFromAnotherSurface)
{
    struct Case
    {
        const char* what;
        bool shownBefore, shownNow, historyKept;
    };
    addGrid(true, true);
    fixedGrid({0, 2, 0}, {24, 24, 24});
    player->fogStrength.value.x = 1.0f;
    declaredCvar(player, "Noise Base").value.x = 1.0f;
    declaredCvar(player, "Noise Strength").value.x = 0.0f;
    Cvar& scattering = declaredCvar(player, "Scattering");
    Cvar& accumulation = declaredCvar(player, "Temporal Accumulation Factor");
    // The fog's transmittance (alpha) around the sphere's centre, where the ground lies 3 units behind it.
    auto transmittance = [&]
    {
        const std::vector<uint8_t> fog = read(fogImage());
        const auto [x, y] = pixelOf(centre);
        float sum = 0.0f;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                sum += float(fog[(size_t(y + dy) * size_t(renderSize.width) + size_t(x + dx)) * 4 + 3]) / 9.0f;
        return sum;
    };
    auto frame = [&](bool shown, float density, float blend)
    {
        sphere->hidden.value.x = shown ? 0.0f : 1.0f;
        sphere->PostConfigure();
        scattering.value.x = density;
        accumulation.value.x = blend;
        render();
        return transmittance();
    };
    for (const Case& c : {Case{"the sphere taken away", true, false, false},
                          Case{"the sphere put in front of the ground", false, true, false},
                          Case{"the sphere stays", true, true, true}})
    {
        SCOPED_TRACE(c.what);
        frame(c.shownBefore, 4.0f, 0.0f);
        const float before = frame(c.shownBefore, 4.0f, 0.0f);
        const float accumulated = frame(c.shownNow, 10.0f, 0.75f);
        const float alone = frame(c.shownNow, 10.0f, 0.0f);
        ASSERT_GT(before - alone, 20.0f) << "the history does not differ from the new frame";
        if (c.historyKept)
            EXPECT_GT(accumulated - alone, 0.5f * (before - alone));
        else
            EXPECT_NEAR(accumulated, alone, 2.0f);
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// Nor does it filter the history across the outline of a surface that has gone: with the camera moved by half a
// pixel, a ground pixel beside where the sphere stood takes the ground's history (as if there had been no sphere)
// and one where it stood takes none; a mix of the two would leave a fading echo of the outline behind the sphere.
TEST_F(VoxelPassesTest, FogHistoryStopsAtTheOutlineOfASurfaceThatHasGone)
{
    addGrid(true, true);
    // A tolerance that holds the ground's own texels together and keeps the sphere's far outside it.
    declaredCvar(fixedGrid({0, 2, 0}, {24, 24, 24}), "reprojection tolerance").value.x = 5.0f;
    player->fogStrength.value.x = 1.0f;
    declaredCvar(player, "Noise Base").value.x = 1.0f;
    declaredCvar(player, "Noise Strength").value.x = 0.0f;
    Cvar& scattering = declaredCvar(player, "Scattering");
    Cvar& accumulation = declaredCvar(player, "Temporal Accumulation Factor");
    const Cvar kept = camera->position;
    // The fog's transmittance (alpha) of every pixel after a frame with or without the sphere.
    auto transmittance = [&](bool sphereBefore, float blend)
    {
        camera->position = kept;
        camera->VariableResourceModified(&camera->position);
        for (int32_t frame = 0; frame < 3; ++frame)
        {
            const bool last = frame == 2; // half a pixel to the side, without the sphere and with thinner fog
            if (last)
            {
                camera->position.value.x += 0.03f;
                camera->VariableResourceModified(&camera->position);
            }
            sphere->hidden.value.x = sphereBefore && !last ? 0.0f : 1.0f;
            sphere->PostConfigure();
            scattering.value.x = last ? 4.0f : 10.0f;
            accumulation.value.x = last ? blend : 0.0f;
            render();
        }
        std::vector<int32_t> alpha;
        const std::vector<uint8_t> fog = read(fogImage());
        for (size_t i = 3; i < fog.size(); i += 4)
            alpha.push_back(fog[i]);
        return alpha;
    };
    const std::vector<int32_t> afterSphere = transmittance(true, 0.75f), afterGround = transmittance(false, 0.75f),
                               alone = transmittance(false, 0.0f);
    size_t rejected = 0, mixed = 0;
    for (size_t i = 0; i < afterSphere.size(); ++i)
    {
        const int32_t fromGround = std::abs(afterSphere[i] - afterGround[i]),
                      fromNone = std::abs(afterSphere[i] - alone[i]);
        rejected += fromGround > 3 && fromNone <= 3;
        mixed += fromGround > 3 && fromNone > 3;
    }
    ASSERT_GT(rejected, 50u) << "the sphere's pixels do not differ";
    EXPECT_EQ(mixed, 0u) << "pixels mix the sphere's history into the ground's; " << rejected << " took none";
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// An orange wall standing on a white plane, lit from the plane's side. With the voxelizer the plane beside the wall
// takes on the wall's orange and the voxel occlusion darkens the contact region; with the voxelizer off neither.
TEST_F(VoxelPassesTest, AnOrangeWallBouncesItsColourOntoThePlaneBesideIt)
{
    sphere->hidden.value.x = 1.0f;
    primitivefx* plane = voxelized("plane", 6.0f, 3.0f, {0, 0, 0});
    plane->materialSlots[0].diffuse.value = {1, 1, 1, 1};
    plane->materialSlots[0].roughness.value.x = 1.0f;
    primitivefx* wall = voxelized("wall", 1.0f, 1.0f, {1.0f, 0.75f, 0.0f}, {0.2f, 1.5f, 3.0f});
    wall->materialSlots[0].diffuse.value = {1.0f, 0.4f, 0.05f, 1};
    wall->materialSlots[0].roughness.value.x = 1.0f;
    place(plane);
    place(wall);
    light->position.value = {-5.0f, 4.0f, -2.0f, 0.0f};
    light->intensity.value.x = 150.0f;
    light->PostConfigure();
    addGrid(true, true);
    auto* voxelizer = static_cast<voxelizationfx*>(added.back());
    declaredCvar(player, "VX Illumination Strength").value.x = 1.0f;

    const vec3 contact = {0.75f, 0.0f, 0.0f}, open = {-1.5f, 0.0f, 0.0f};
    auto orange = [](vec3 c) { return c.x - c.z; };
    voxelizer->enabled.value.x = 0.0f;
    const std::vector<uint8_t> off = renderTwice();
    voxelizer->enabled.value.x = 1.0f;
    const std::vector<uint8_t> on = renderTwice();
    const std::vector<uint8_t> occlusion = read(voxelLightingImage(3));

    EXPECT_GT(orange(colour(on, contact)), orange(colour(off, contact)) + 10.0f) << "no orange light on the plane";
    EXPECT_LT(colour(occlusion, contact).x, colour(occlusion, open).x - 20.0f) << "the contact region is not occluded";
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// The grid's textures follow the voxelized geometry frame by frame: with a box beside it, the cells the sphere
// filled are empty again in every mip once the sphere is no longer voxelized, as if it had never been.
TEST_F(VoxelPassesTest, GeometryTakenOutOfTheGridLeavesNoVoxelsBehind)
{
    place(voxelized("box", 1.0f, 1.0f, {2.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}));
    addGrid(true, true);
    // A fixed grid box around both, so that the box's cells are the same with and without the sphere.
    fixedGrid({0, 0, 0}, {8, 8, 8});
    auto occupiedWith = [&](bool sphereShown)
    {
        sphere->voxelize.value.x = sphereShown ? 1.0f : 0.0f;
        sphere->PostConfigure();
        renderTwice();
        return occupiedTexels();
    };
    const std::array<uint32_t, 3> boxOnly = occupiedWith(false);
    const std::array<uint32_t, 3> both = occupiedWith(true);
    const std::array<uint32_t, 3> boxAgain = occupiedWith(false);
    for (uint32_t mip = 0; mip < 3; mip++)
    {
        SCOPED_TRACE(mip);
        EXPECT_GT(boxOnly[mip], 0u);
        EXPECT_GT(both[mip], boxOnly[mip]);
        EXPECT_EQ(boxAgain[mip], boxOnly[mip]);
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// The read of the surfaces' light that the fog marches with, made of plain fetches, gives what the trilinear
// sampler gives at every level of detail: also at the grid's faces, where a small glowing box sits half outside
// (the border is black), and where the coarser level is empty. The points are a lattice over the whole grid.
TEST_F(VoxelPassesTest, SurfaceLightReadMatchesTheFilteredTexture)
{
    primitivefx* box = voxelized("box", 1.0f, 1.0f, {1.5f, 0.6f, 0.0f}, {0.05f, 0.05f, 0.05f});
    box->materialSlots[0].emissive.value = {1.0f, 0.8f, 0.2f, 1};
    place(box);
    addGrid(true, true);
    fixedGrid({0, 1, 0}, {3, 3, 3});
    renderTwice();
    const char* const kCompare =
        "#version 460\n"
        "#include <shaders/geometry_partitioning/voxel_cone_tracing.glsl>\n"
        "layout(local_size_x = 64) in;\n"
        "buffer ResultsBuffer { uint largest_difference[5]; uint lit[5]; };\n"
        "const float kLevels[5] = float[](3.5, 0.0, 1.25, 2.75, 4.0);\n"
        "void main() {\n"
        "    uint id = gl_GlobalInvocationID.x;\n"
        "    if (id >= 41u * 41u * 41u) return;\n"
        "    vec3 uvw = vec3(id % 41u, (id / 41u) % 41u, id / (41u * 41u)) / 40.0;\n"
        "    uvw = clamp(uvw + (fract(uvw * 97.31) - 0.5) * 0.02, 0.0, 1.0);\n"
        "    for (int k = 0; k < 5; k++) {\n"
        "        vec3 filtered = textureLod(s_voxel_colors_filtered, uvw, kLevels[k]).rgb;\n"
        "        vec3 difference = abs(voxel_surface_light(uvw, kLevels[k]) - filtered);\n"
        "        float largest = max(difference.r, max(difference.g, difference.b));\n"
        "        atomicMax(largest_difference[k], floatBitsToUint(largest));\n"
        "        if (max(filtered.r, max(filtered.g, filtered.b)) > 0.0) atomicAdd(lit[k], 1u);\n"
        "    }\n"
        "}\n";
    BufferBindings buffers;
    fxBindVoxelLighting(buffers, raytracePartition);
    const std::vector<uint32_t> found =
        results("surface light comparison", kCompare,
                {{"s_voxel_colors_filtered", textureBindingSampled(raytracePartition->voxelColors, 7)},
                 {"s_voxel_occupancy_filtered", textureBindingSampled(raytracePartition->voxelOccupancy, 7)}},
                buffers, 10, {(41 * 41 * 41 + 63) / 64, 1, 1});
    const float levels[5] = {3.5f, 0.0f, 1.25f, 2.75f, 4.0f};
    for (size_t k = 0; k < 5; ++k)
    {
        SCOPED_TRACE(levels[k]);
        float difference;
        memcpy(&difference, &found[k], 4);
        EXPECT_LT(difference, 1e-5f);
        EXPECT_GT(found[5 + k], 50u) << "too few points see any light";
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}
