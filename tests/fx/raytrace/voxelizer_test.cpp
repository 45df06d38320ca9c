#include "declared_cvar.h"
#include "engine/api/command_observer.h"
#include "engine/api/grd_sampler.h"
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/voxelizer.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_file.h"
#include "packed_block_check.h"
#include "raytrace_layer.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "renderer/scene_render_settings.h"
#include "renderer/volumetric_params.h"
#include "sample_probe.h"
#include "scene_drawing_fixture.h"
#include "shaders/shader_program.h"

#include <cmath>
#include <cstring>
#include <set>

namespace
{
class VoxelizerTest : public ScenePlayerGpuTest
{
  protected:
    VoxelizerTest() { layerSize = kRaytraceLayer; }

    void TearDown() override
    {
        activeRaytracer = nullptr;
        ScenePlayerGpuTest::TearDown();
    }

    voxelizationfx* voxelizer(const char* name) { return static_cast<voxelizationfx*>(create("Voxelizer", name)); }
    raytracerfx* raytracer() { return static_cast<raytracerfx*>(create("Raytracer", "rt")); }
};

// The voxelizer's float rows, which fill both voxel blocks.
constexpr const char* kFloatRows[] = {"light smoothing position factor",
                                      "light smoothing normaln factor",
                                      "light smoothing color factor",
                                      "light falloff",
                                      "occlusion falloff",
                                      "light trace distance scale",
                                      "trace max range",
                                      "reprojection tolerance"};

const BlockLayoutInfo* programLayout(ShaderProgram*& program, const char* file, const char* block)
{
    program = shaderCreateComputeProgram(file, {});
    return shaderProgramBlockLayout(program, block);
}
} // namespace

// Process writes the box Scale around Position into the active partition, with the switch; the editor's box
// item, whose matrix carries scale and translation, exists only with manual bounds (0.5 counts as off).
TEST_F(VoxelizerTest, ProcessWritesTheBoxAndPushesTheGizmoItemOnlyForManualBounds)
{
    raytracerfx* rt = raytracer();
    voxelizationfx* vx = voxelizer("vx");
    activeRaytracer = rt;
    struct Case
    {
        vec3 position, scale;
        float automatic;
        vec3 minimum, maximum;
        bool item;
    };
    for (const Case& c : {Case{{0, 0, 0}, {100, 100, 100}, 1.0f, {-50, -50, -50}, {50, 50, 50}, false},
                          Case{{10, -4, 2}, {2, 8, 1}, 0.0f, {9, -8, 1.5f}, {11, 0, 2.5f}, true},
                          Case{{1, 2, 3}, {4, 6, 8}, 0.5f, {-1, -1, -1}, {3, 5, 7}, true}})
    {
        SCOPED_TRACE(c.automatic);
        vx->position.value = {c.position.x, c.position.y, c.position.z, 0};
        vx->scale.value = {c.scale.x, c.scale.y, c.scale.z, 0};
        vx->automaticBoundingBox.value.x = c.automatic;
        RenderList list;
        vx->Process(&list, Timestep{});
        const RaytracePartition& p = *rt->partition;
        EXPECT_EQ(p.automaticBounds, c.automatic > 0.5f ? 1 : 0);
        const float expected[2][3] = {{c.minimum.x, c.minimum.y, c.minimum.z}, {c.maximum.x, c.maximum.y, c.maximum.z}};
        for (int corner = 0; corner < 2; ++corner)
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_FLOAT_EQ(p.bounds[2 + corner][axis], expected[corner][axis]) << corner << " " << axis;
        ASSERT_EQ(list.items.size(), c.item ? 1u : 0u);
        if (c.item)
        {
            const float matrix[16] = {c.scale.x, 0, 0,         c.position.x, 0, c.scale.y, 0, c.position.y,
                                      0,         0, c.scale.z, c.position.z, 0, 0,         0, 1};
            for (int i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(list.items[0].matrix.m[i], matrix[i]) << i;
            EXPECT_EQ(list.items[0].owner, vx);
        }
    }

    // Without an active ray tracer nothing is written, but the box item is still pushed.
    activeRaytracer = nullptr;
    rt->partition->bounds[2][0] = 123.0f;
    RenderList list;
    vx->Process(&list, Timestep{});
    EXPECT_EQ(rt->partition->bounds[2][0], 123.0f);
    EXPECT_EQ(list.items.size(), 1u);
}

// Before any step the voxelizer counts as voxelized; a step publishes whether it voxelized. Disabled (0.5 is off)
// or without a partition it clears the flag.
TEST_F(VoxelizerTest, StepPublishesWhetherItVoxelized)
{
    raytracerfx* rt = raytracer();
    voxelizationfx* vx = voxelizer("vx");
    const VoxelLightingSettings& s = vx->settings;
    EXPECT_EQ(s.voxelizer, vx);
    EXPECT_TRUE(s.voxelized);
    voxelizationStep(vx, rt->partition);
    EXPECT_TRUE(s.voxelized);

    for (const auto& [enabled, partition] :
         {std::pair{0.5f, rt->partition}, std::pair{1.0f, (RaytracePartition*)nullptr}})
    {
        vx->enabled.value.x = enabled;
        voxelizationStep(vx, partition);
        EXPECT_FALSE(s.voxelized);
        EXPECT_EQ(s.voxelizer, vx);
        vx->settings.voxelized = true;
    }
}

// The voxelizer's rows and the scene player's fog rows fill the voxel passes' blocks as the programs that read
// them declare them: every member but the reserved ones is written, each float row into one member of the
// lighting block and the same value into its fog twin, the switches as 0 or 1 (0.5 is off).
TEST_F(VoxelizerTest, RowsFillBothVoxelBlocksAsTheProgramsDeclareThem)
{
    voxelizationfx* vx = voxelizer("vx");
    for (size_t i = 0; i < std::size(kFloatRows); ++i)
        declaredCvar(vx, kFloatRows[i]).value.x = 0.5f + float(i);
    declaredCvar(vx, "diffuse").value.x = 0.5f;
    declaredCvar(vx, "specular").value.x = 1.0f;
    ShaderProgram* lightingProgram = nullptr;
    ShaderProgram* fogProgram = nullptr;
    const BlockLayoutInfo* lightingLayout =
        programLayout(lightingProgram, "shaders/deferred/basic_voxellight_defered.comp", kVoxelLightingBlock);
    const BlockLayoutInfo* fogLayout =
        programLayout(fogProgram, "shaders/deferred/basic_volumetric_fog_defered.comp", kVoxelFogBlock);
    ASSERT_NE(lightingLayout, nullptr);
    ASSERT_NE(fogLayout, nullptr);
    const GpuBlock lighting = voxelLightingParams(lightingLayout, vx->settings);
    const GpuBlock fog = voxelFogParams(fogLayout, vx->settings, *create("Sceneplayer", "sp"));
    for (const GpuBlock* block : {&lighting, &fog})
    {
        SCOPED_TRACE(block->name());
        const PackOutcome outcome = packOutcome(*block);
        EXPECT_EQ(outcome.faults, "");
        EXPECT_EQ(outcome.unwritten, "");
    }
    std::set<float> seen;
    for (const auto& [name, member] : lightingLayout->members)
    {
        if (member.scalar != BlockScalar::Float)
            continue;
        const float value = memberWords<float>(lighting, lightingLayout, name.c_str())[0];
        seen.insert(value);
        const std::string twin = "fog_" + name.substr(std::string("vx_").size());
        EXPECT_EQ(memberWords<float>(fog, fogLayout, twin.c_str())[0], value) << twin;
    }
    EXPECT_EQ(seen.size(), std::size(kFloatRows)) << "each float row lands in a member of its own";
    EXPECT_EQ(memberWords<int32_t>(lighting, lightingLayout, "vx_diffuse")[0], 0);
    EXPECT_EQ(memberWords<int32_t>(lighting, lightingLayout, "vx_specular")[0], 1);
    shaderDestroyProgram(lightingProgram);
    shaderDestroyProgram(fogProgram);
}

// The "Reprojection" rows fill the two resolves' blocks, each resolve its own pair, as the resolve program declares
// the block.
TEST_F(VoxelizerTest, ReprojectionRowsFillTheirResolveBlocks)
{
    voxelizationfx* vx = voxelizer("vx");
    struct Resolve
    {
        const char* rows;
        const char* blend;
        const char* gamma;
    };
    const Resolve resolves[] = {{kVoxelIlluminationResolve, "Illumination Blend", "Illumination Gamma"},
                                {kVoxelOcclusionResolve, "Occlusion Blend", "Occlusion Gamma"}};
    float value = 0.1f;
    for (const Resolve& r : resolves)
        for (const char* setting : {r.blend, r.gamma})
            declaredCvar(vx, setting).value.x = (value += 0.1f);
    ShaderProgram* program = nullptr;
    const BlockLayoutInfo* layout = programLayout(program, "shaders/deferred/taa_resolve.comp", kTemporalResolveBlock);
    ASSERT_NE(layout, nullptr);
    for (const Resolve& r : resolves)
    {
        SCOPED_TRACE(r.rows);
        const GpuBlock block = voxelResolveParams(layout, vx->settings, r.rows);
        const PackOutcome outcome = packOutcome(block);
        EXPECT_EQ(outcome.faults, "");
        EXPECT_EQ(outcome.unwritten, "");
        EXPECT_EQ(memberWords<float>(block, layout, "taa_new_frame_blend")[0], declaredCvar(vx, r.blend).asFloat());
        EXPECT_EQ(memberWords<float>(block, layout, "taa_gamma")[0], declaredCvar(vx, r.gamma).asFloat());
    }
    shaderDestroyProgram(program);
}

// The twenty-one settings in order, the last four in "Reprojection", survive a save and a load.
TEST_F(VoxelizerTest, SettingsSurviveAGraphRoundTrip)
{
    voxelizationfx* vx = voxelizer("vx");
    CvarTreeNode* branch = vx->GetCvarBranch();
    ASSERT_EQ(branch->variables.size(), 17u);
    EXPECT_EQ(branch->variables[3]->type, CvarType::Material);
    EXPECT_EQ(branch->variables[3]->root_material, vx->partitioningMaterial);
    ASSERT_EQ(branch->children.size(), 1u);
    EXPECT_EQ(branch->children[0]->branch_name, "Reprojection");
    ASSERT_EQ(branch->children[0]->variables.size(), 4u);
    EXPECT_EQ(branch->children[0]->variables[0]->name, "Illumination Blend");
    for (Cvar* keyed : {&vx->position, &vx->scale, &declaredCvar(vx, "trace max range"), &vx->enabled,
                        &declaredCvar(vx, "diffuse"), &declaredCvar(vx, "specular")})
        EXPECT_EQ(keyed->animatable, 1) << keyed->name;
    EXPECT_EQ(declaredCvar(vx, "light falloff").animatable, 0);

    vx->position.value = {1, 2, 3, 0};
    vx->automaticBoundingBox.value.x = 0.0f;
    declaredCvar(vx, "Occlusion Gamma").value.x = 0.3f;
    vx->renderDebug.value.x = 2.0f;
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(SerializeComponents({vx}), loaded, GraphSource::Paste));
    ASSERT_EQ(loaded.size(), 1u);
    auto* copy = static_cast<voxelizationfx*>(loaded[0]);
    EXPECT_EQ(copy->position.value.z, 3.0f);
    EXPECT_EQ(copy->automaticBoundingBox.value.x, 0.0f);
    EXPECT_FLOAT_EQ(declaredCvar(copy, "Occlusion Gamma").asFloat(), 0.3f);
    EXPECT_EQ(copy->renderDebug.value.x, 2.0f);
    EXPECT_EQ(CvarTreeToString(copy->GetCvarBranch()), CvarTreeToString(vx->GetCvarBranch()));
}

namespace
{
// The drawing fixture's sphere made a red unit cube that voxelizes, with a ray tracer and a voxelizer whose manual
// box of 25.6 units puts ten cells on a unit.
class VoxelizerFrameTest : public SceneDrawingTest
{
  protected:
    VoxelizerFrameTest() { layerSize = kRaytraceLayer; }

    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        cube = sphere;
        cube->type.value.x = 1.0f;
        cube->radius1.value.x = 0.5f;
        cube->voxelize.value.x = 1.0f;
        cube->PostConfigure();
        half = cube->object->boundsMax.x;
        create("Raytracer", "rt")->PostConfigure();
        vx = static_cast<voxelizationfx*>(create("Voxelizer", "vx"));
        vx->automaticBoundingBox.value.x = 0.0f;
        vx->scale.value = {kBox, kBox, kBox, 0};
        player->PostConfigure();
    }

    void TearDown() override
    {
        commandObserverInstall(nullptr);
        activeRaytracer = nullptr;
        SceneDrawingTest::TearDown();
    }

    // The grid cell of a world point.
    static std::array<int32_t, 3> cellOf(vec3 p)
    {
        const float perUnit = float(kPartitionGridCells) / kBox;
        return {int32_t(std::floor((p.x + 0.5f * kBox) * perUnit)), int32_t(std::floor((p.y + 0.5f * kBox) * perUnit)),
                int32_t(std::floor((p.z + 0.5f * kBox) * perUnit))};
    }

    // Texels of a mip of a voxel texture at cells of mip 0 (divided down to the mip).
    static std::vector<Texel> texels(const TextureHandle* texture, int32_t mip,
                                     const std::vector<std::array<int32_t, 3>>& cells)
    {
        std::vector<Texel> coordinates;
        for (const auto& c : cells)
            coordinates.push_back({float(c[0] >> mip), float(c[1] >> mip), float(c[2] >> mip), float(mip)});
        const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
        return sampleView(texture->id, {0, int32_t(txtGetRecord(texture->id).mips), -1, 0}, sampler, "sampler3D",
                          "texelFetch(tex, ivec3(c.xyz), int(c.w))", coordinates);
    }

    // The largest occupancy of the cells from one before to one after a face's cell along its axis, where the
    // face may fall on either side of a cell border.
    float faceOccupancy(vec3 point, int axis) const
    {
        std::vector<std::array<int32_t, 3>> cells;
        for (int32_t d = -1; d <= 1; ++d)
        {
            std::array<int32_t, 3> c = cellOf(point);
            c[size_t(axis)] += d;
            cells.push_back(c);
        }
        float most = 0.0f;
        for (const Texel& t : texels(raytracePartition->voxelOccupancy, 0, cells))
            most = std::max(most, t[0]);
        return most;
    }

    vec3 top() const { return {cube->position.value.x, 1.2f + half, cube->position.value.z}; }

    static constexpr float kBox = 25.6f;
    primitivefx* cube = nullptr;
    voxelizationfx* vx = nullptr;
    float half = 0.0f;
};
} // namespace

// The cube's faces fill their cells with its lit red; its inside, the ground that does not voxelize and far cells
// stay empty; mips 3 and 4 carry the surface on.
TEST_F(VoxelizerFrameTest, CubeOccupiesItsSurfaceCellsAndNothingElse)
{
    renderFrame();
    const vec3 centre = {0, 1.2f, 0};
    EXPECT_GT(faceOccupancy(top(), 1), 0.99f) << "top face";
    EXPECT_GT(faceOccupancy({-half, 1.2f, 0}, 0), 0.99f) << "face towards the light";
    EXPECT_GT(faceOccupancy({0, 1.2f, half}, 2), 0.99f) << "back face";

    const std::vector<std::array<int32_t, 3>> empty = {cellOf(centre), cellOf({3, 0, 3}), cellOf({-9, 9, 9})};
    for (const Texel& t : texels(raytracePartition->voxelOccupancy, 0, empty))
        EXPECT_EQ(t[0], 0.0f);
    for (const Texel& t : texels(raytracePartition->voxelColors, 0, empty))
        EXPECT_EQ(t[3], 0.0f);

    // The lit face's colour: red, with the light's share of it.
    std::array<int32_t, 3> lit = cellOf({-half, 1.2f, 0});
    float red = 0.0f, other = 0.0f;
    for (int32_t d = -1; d <= 1; ++d)
    {
        std::array<int32_t, 3> c = lit;
        c[0] += d;
        const Texel t = texels(raytracePartition->voxelColors, 0, {c})[0];
        if (t[3] > 0.0f && t[0] > red)
        {
            red = t[0];
            other = std::max(t[1], t[2]);
        }
    }
    EXPECT_GT(red, 0.05f);
    EXPECT_EQ(other, 0.0f);

    for (int32_t mip : {3, 4})
    {
        SCOPED_TRACE(mip);
        const std::vector<Texel> occupancy =
            texels(raytracePartition->voxelOccupancy, mip, {cellOf(top()), cellOf({-9, 9, 9})});
        EXPECT_GT(occupancy[0][0], 0.0f);
        EXPECT_EQ(occupancy[1][0], 0.0f);
        const Texel colour = texels(raytracePartition->voxelColors, mip, {cellOf(top())})[0];
        EXPECT_GT(colour[3], 0.0f);
        EXPECT_GT(colour[0], colour[1]);
    }
}

// Frame after frame the textures show this frame's cube: the colour stays what it was, cells the cube left are
// empty again; with "enabled" off they keep the last voxelization.
TEST_F(VoxelizerFrameTest, EachFrameStartsFromEmptyCellsAndDisabledFramesKeepTheTextures)
{
    const vec3 here = top();
    const vec3 there = {3.0f, here.y, 0.0f};
    struct Frame
    {
        float x;
        float enabled;
        bool here, there;
    };
    const Frame frames[] = {
        {0.0f, 1.0f, true, false}, {0.0f, 1.0f, true, false}, {3.0f, 1.0f, false, true}, {0.0f, 0.0f, false, true}};
    Texel first{};
    for (size_t i = 0; i < std::size(frames); ++i)
    {
        SCOPED_TRACE(i);
        cube->position.value.x = frames[i].x;
        cube->PostConfigure();
        vx->enabled.value.x = frames[i].enabled;
        renderFrame();
        EXPECT_EQ(faceOccupancy(here, 1) > 0.0f, frames[i].here);
        EXPECT_EQ(faceOccupancy(there, 1) > 0.0f, frames[i].there);
        EXPECT_EQ(vx->settings.voxelized, frames[i].enabled > 0.5f);
        const Texel colour = texels(raytracePartition->voxelColors, 0, {cellOf({0.0f, 1.2f, -half})})[0];
        if (i == 0)
            first = colour;
        if (i == 1)
        {
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(colour[size_t(k)], first[size_t(k)], 1.0f / 255.0f) << "channel " << k;
        }
    }
}

// One indexed indirect draw per voxelized instance at its own 20 bytes, with the frame's light count and the
// instance's tag mask; the block list runs one thread per block of the grid, the copy as many groups as it
// listed (an indirect dispatch) and the downsample 4 x 4 x 8, the downsample also without instances.
TEST_F(VoxelizerFrameTest, PassesDrawEachInstanceAndDispatchTheListedBlocks)
{
    auto* second = static_cast<primitivefx*>(create("Primitive", "second"));
    second->type.value.x = 1.0f;
    second->voxelize.value.x = 1.0f;
    second->position.value = {3, 1, 0, 0};
    second->PostConfigure();
    player->FindInput("fx")->connections.push_back(output(second, "obj")->id);
    group->childInput->connections.push_back(second->entityOutput->id);
    cube->tags = {"hero"};
    player->PostConfigure();
    CommandObserver observer;
    commandObserverInstall(&observer);
    struct Case
    {
        bool voxelize;
        uint32_t draws, copies;
    };
    for (const Case& c : {Case{true, 2, 1}, Case{false, 0, 0}})
    {
        SCOPED_TRACE(c.voxelize);
        cube->voxelize.value.x = second->voxelize.value.x = c.voxelize ? 1.0f : 0.0f;
        observer.commands.clear();
        renderFrame();
        std::vector<const ObservedCommand*> draws;
        std::vector<std::array<uint32_t, 4>> dispatches; // kind and counts
        for (const ObservedCommand& command : observer.commands)
        {
            if (command.buffers.count("VoxelizationDispatchParamsBuffer"))
                draws.push_back(&command);
            for (const char* program : {"voxel_block_list", "copy_voxel_color_to_texture", "voxel_texture_build_mips"})
                if (command.program.find(program) != std::string::npos)
                    dispatches.push_back(
                        {uint32_t(command.kind), command.counts[0], command.counts[1], command.counts[2]});
        }
        ASSERT_EQ(draws.size(), c.draws);
        for (uint32_t i = 0; i < c.draws; ++i)
        {
            EXPECT_EQ(draws[i]->kind, ObservedCommand::DrawIndexedIndirect);
            EXPECT_EQ(draws[i]->argumentOffset % 256, 20 * i);
            const std::vector<uint8_t>& dispatch = draws[i]->buffers.at("VoxelizationDispatchParamsBuffer");
            const std::vector<uint8_t>& draw = draws[i]->records.at("PartitionGeometryDrawParamsBuffer");
            uint32_t words[2], index;
            ASSERT_EQ(dispatch.size(), 8u);
            std::memcpy(words, dispatch.data(), 8);
            std::memcpy(&index, draw.data(), 4);
            EXPECT_EQ(index, i);
            EXPECT_EQ(words[0], 1u) << "the spot light";
            EXPECT_EQ(int32_t(words[1]), raytracePartition->instanceTagMasks[i]);
        }
        EXPECT_NE(raytracePartition->instanceTagMasks[0], raytracePartition->instanceTagMasks[1]) << "hero's bit";
        const uint32_t direct = ObservedCommand::Dispatch, indirect = ObservedCommand::DispatchIndirect;
        std::vector<std::array<uint32_t, 4>> expected;
        for (uint32_t i = 0; i < c.copies; ++i)
            expected.insert(expected.end(), {{direct, 32 * 32 * 32 / 64, 1, 1}, {indirect, 0, 0, 0}});
        expected.push_back({direct, 4, 4, 8});
        EXPECT_EQ(dispatches, expected);
    }
}

// The debug view over the G-buffer's albedo: "render_debug" below 1 draws nothing, 1 draws white cubes where the
// cube is voxelized and leaves the empty ground, 2 adds them to what is there. Each view draws 256^3 instances:
// about ten seconds a frame on a CPU driver.
TEST_F(VoxelizerFrameTest, DebugViewDrawsWhiteCubesWhereTheObjectIs)
{
    // pixelOf counts rows from the bottom; the texture's rows run from the top.
    auto albedoAt = [&](vec3 p)
    {
        const auto [x, y] = pixelOf(p);
        const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
        return sampleView(currentDeferredState->deep->attachments[2].texture->id, {0, 1, -1, 0}, sampler, "sampler2D",
                          "texelFetch(tex, ivec2(c.xy), 0)", {{float(x), float(renderSize.height - 1 - y), 0, 0}})[0];
    };
    const vec3 onCube = {0.0f, 1.2f + half, -0.5f * half};
    const vec3 ground = {-3.0f, 0.0f, 2.0f};
    struct Case
    {
        float mode;
        Texel cube;
        bool blended;
    };
    for (const Case& c :
         {Case{0.5f, {1, 0, 0, 0}, false}, Case{1.0f, {1, 1, 1, 0}, false}, Case{2.0f, {2, 1, 1, 0}, true}})
    {
        SCOPED_TRACE(c.mode);
        vx->renderDebug.value.x = c.mode;
        renderFrame();
        const Texel cubeAlbedo = albedoAt(onCube);
        for (size_t k = 0; k < 3; ++k)
        {
            if (c.blended)
                EXPECT_GE(cubeAlbedo[k], c.cube[k]) << "channel " << k;
            else
                EXPECT_EQ(cubeAlbedo[k], c.cube[k]) << "channel " << k;
            EXPECT_EQ(albedoAt(ground)[k], 0.5f) << "channel " << k;
        }
    }
}

// The bounce view: "render_debug_bounce" runs one bounce of the grid's light into VoxelBounceColors before the
// view draws it, so the empty cell in front of the lit red face gathers red and a far cell stays black.
TEST_F(VoxelizerFrameTest, BounceViewGathersTheLightOfNeighbouringCells)
{
    std::array<int32_t, 3> inFront = cellOf({-half, 1.2f, 0});
    inFront[0] -= 2;
    const std::vector<std::array<int32_t, 3>> cells = {inFront, cellOf({-9, 9, 9})};
    vx->renderDebug.value.x = 1.0f;
    vx->renderDebugBounce.value.x = 1.0f;
    renderFrame();
    float red = 0.0f;
    for (int32_t d = 0; d < 2; ++d)
    {
        std::array<int32_t, 3> c = inFront;
        c[0] += d;
        red = std::max(red, texels(raytracePartition->voxelBounceColors, 0, {c})[0][0]);
    }
    const Texel far = texels(raytracePartition->voxelBounceColors, 0, cells)[1];
    EXPECT_GT(red, 0.0f) << "no light bounced off the lit face";
    EXPECT_EQ(far[0] + far[1] + far[2], 0.0f);
}
