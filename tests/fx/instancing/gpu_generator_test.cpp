/*
 * Runs the instancing generators on the device and checks both ends of their work: the parameter
 * blocks they build and the instances their compute programs write. A test sets rows on a
 * component, then either reads the block from Params or runs a frame and looks at the recorded
 * dispatches and the buffers read back. Block members are located through the layout the shader
 * program itself declares, so the C++ side is compared with the shader side rather than with
 * itself. The first tests need only created components; the light tests build a small scene with a
 * capture and render frames, since the lights land on what an earlier frame captured. The command
 * observer and the current scene player are global state, which the fixture sets back after each
 * test.
 */
#include "block_words.h"
#include "declared_cvar.h"
#include "engine/api/command_observer.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "fx/instancing/geometry_instancing.h"
#include "fx/instancing/grid_instancing.h"
#include "fx/instancing/image_instancing.h"
#include "fx/instancing/light_instancing.h"
#include "fx/instancing/trace_bounces_instancing.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/shadowmap_capture.h"
#include "graph/resource_registry.h"
#include "placer_gpu_fixture.h"
#include "renderer/layer_scene.h"
#include "scene/object.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Paths by which the observer is asked for a program's dispatches. A path that matches no recorded
// program yields an empty list, which a test expecting no dispatch cannot tell from success.
const char* const kVolumeProgram = "shaders/instancing/volume_instancing.comp";
const char* const kVoxelizerProgram = "shaders/instancing/voxelizer_instancing.comp";
const char* const kTraceBouncesProgram = "shaders/instancing/trace_bounces_instancing.comp";
const char* const kLightProgram = "shaders/instancing/light_instancing.comp";

// Adds a command observer to the placer fixture, so a test can count the dispatches of a program
// and read the parameter bytes each one bound.
class GpuGeneratorTest : public PlacerGpuTest
{
  protected:
    void SetUp() override
    {
        // The base comes first and the observer after it, so commands issued during the base
        // set-up do not show up in a test's counts.
        PlacerGpuTest::SetUp();
        commandObserverInstall(&observer);
    }
    void TearDown() override
    {
        // The hook holds the address of a member of this fixture, so it is cleared while the
        // fixture still exists.
        commandObserverInstall(nullptr);
        // Tests point this global at a player they created; left set, it would carry over into the
        // next test.
        currentScenePlayer = nullptr;
        PlacerGpuTest::TearDown();
    }

    // The dispatches of one program in the frames run since the last call.
    std::vector<ObservedCommand> dispatchesOf(const char* program)
    {
        // Results are copied by value because the clear below empties the list the observer's
        // pointers refer to.
        std::vector<ObservedCommand> found;
        for (const ObservedCommand* command : observer.of(program))
            found.push_back(*command);
        // This drops the records of all programs, not just the one asked for. A test interested in
        // two programs in the same frames cannot get both by calling this twice.
        observer.commands.clear();
        return found;
    }

    // Writes the whole row, so a fourth component set earlier becomes 0.
    static void setVec3(Cvar& cvar, vec3 v) { cvar.value = {v.x, v.y, v.z, 0}; }

    CommandObserver observer;
};

// One int member of the parameter block a dispatch bound, at the offset the program declares.
int32_t boundInt(const ObservedCommand& command, const ShaderProgram* program, const char* member)
{
    // The offset comes from the program's declaration and the bytes from the recorded dispatch, so
    // the result is what the shader would have read. A missing block records a failure and returns
    // 0, which a caller expecting 0 would otherwise accept.
    const BlockLayoutInfo* declared = shaderProgramBlockLayout(program, "InstancingGeneratorParamsBuffer");
    const auto found = command.records.find("InstancingGeneratorParamsBuffer");
    int32_t value = 0;
    if (!declared || found == command.records.end())
    {
        ADD_FAILURE() << "no parameter block bound or declared";
        return value;
    }
    const uint32_t offset = declared->members.at(member).offset;
    EXPECT_LE(offset + 4, found->second.size());
    // EXPECT_LE reports a short block but does not stop, so the same bound is tested again before
    // the copy. With offset 12 the block must hold at least 16 bytes.
    if (offset + 4 <= found->second.size())
        memcpy(&value, found->second.data() + offset, 4);
    return value;
}
} // namespace

// The geometry generator's block in the layout each of its programs declares: the rows (the seed truncated,
// switches on above one half), the source's surfaces and the reciprocals; every member is written.
TEST_F(GpuGeneratorTest, GeometryParamsFillEveryMemberOfBothPrograms)
{
    // Rows are set by their displayed names, while the results are looked up by the names of the
    // shader's block members. A renamed row or member therefore shows up here.
    auto* geometry = static_cast<instancinggeometryfx*>(create("InstancingGeometry", "geometry"));
    // The values sit off the boundaries they test: 50.7 tells truncation (50) from rounding (51),
    // and 0.6 and 0.4 fall on either side of the switch threshold of one half.
    const std::pair<const char*, vec4> rows[] = {
        {"seed", {50.7f, 0, 0, 0}},
        {"surface distance", {0.25f, 0, 0, 0}},
        {"Scale", {2, 3, 4, 0}},
        {"alpha to modifier factor", {1, 0, 0, 0}},
        {"Position Decimation", {2, 0, 4, 0}},
        {"Position Based", {0.6f, 0, 0, 0}},
        {"Normal Decimation", {16, 0, 0, 0}},
        {"Normal Based", {0.4f, 0, 0, 0}},
        {"min face size", {1.5f, 0, 0, 0}},
    };
    for (const auto& [name, value] : rows)
        declaredCvar(geometry, name).value = value;
    // Both programs are fed by the same Params method but may place members differently, so the
    // block is built and checked once for each.
    ASSERT_EQ(geometry->core.programs.size(), 2u);
    for (const ShaderProgram* program : geometry->core.programs)
    {
        const BlockLayoutInfo* declared = shaderProgramBlockLayout(program, "InstancingGeneratorParamsBuffer");
        ASSERT_NE(declared, nullptr);
        // Three consecutive surfaces, 7 to 9, which the block carries as a first index of 7 and a
        // count of 3.
        const GpuBlock params = geometry->Params(program, {7, 8, 9});
        // Faults and unwritten members are checked apart from the values below, so a member added
        // to the shader without a matching write fails even if no value check names it.
        EXPECT_TRUE(params.faults().empty());
        EXPECT_TRUE(params.unwritten().empty());
        const std::pair<const char*, std::vector<int32_t>> ints[] = {
            {"seed", {50}},          {"first_surface", {7}}, {"surface_count", {3}}, {"alpha_to_modifier_factor", {1}},
            {"position_based", {1}}, {"normal_based", {0}}};
        for (const auto& [member, expected] : ints)
            EXPECT_EQ(blockWords<int32_t>(params, *declared, member), expected) << member;
        // Floats are compared exactly, which works because the inputs and their reciprocals are
        // exact in binary: 1/2 is 0.5, 1/4 is 0.25 and 1/16 is 0.0625. The zero axis becomes
        // infinity.
        const std::pair<const char*, std::vector<float>> floats[] = {
            {"surface_distance", {0.25f}},
            {"scale", {2, 3, 4}},
            {"position_decimation", {2, 0, 4}},
            {"inverse_decimation", {0.5f, std::numeric_limits<float>::infinity(), 0.25f}}, // a zero axis is off
            {"normal_decimation", {16}},
            {"inverse_normal_decimation", {1.0f / 16}},
            {"min_face_size", {1.5f}}};
        for (const auto& [member, expected] : floats)
            EXPECT_EQ(blockWords<float>(params, *declared, member), expected) << member;
    }
}

// The grid generators' blocks in the layouts their programs declare: the rows, the grid (each axis at least one
// cell, truncated) and the box's lower corner; every member is written.
TEST_F(GpuGeneratorTest, GridParamsFillEveryMemberOfTheirPrograms)
{
    // Volume and voxelizer share the box and grid members, so both get the same values for those
    // rows and are held to the same expected results. Only their own members differ.
    auto* volume = static_cast<instancingvolumefx*>(create("InstancingVolume", "volume"));
    auto* voxels = static_cast<instancingvoxelizerfx*>(create("InstancingVoxelizer", "voxels"));
    struct Row
    {
        EngineComponent* generator;
        const char* name;
        vec4 value;
    };
    // The resolution covers three cases of the cell count: 0.5 truncates to 0 and is raised to 1,
    // -2 is raised to 1, and 3.7 truncates to 3.
    const Row rows[] = {
        {volume, "Boundary Position", {10, 20, 30, 0}},       {volume, "Boundary Dimensions", {100, 200, 300, 0}},
        {volume, "Base Scale", {0.5f, 0.5f, 0.5f, 0}},        {volume, "Scale Factor", {2, 3, 4, 0}},
        {volume, "Resolution", {0.5f, -2, 3.7f, 0}},          {volume, "Function Scale", {2, 0, 0, 0}},
        {volume, "Function Threshold", {-1, 0, 0, 0}},        {volume, "Orientation Blend", {0.75f, 0, 0, 0}},
        {voxels, "Boundary Position", {10, 20, 30, 0}},       {voxels, "Boundary Dimensions", {100, 200, 300, 0}},
        {voxels, "Base Scale", {0.5f, 0.5f, 0.5f, 0}},        {voxels, "Scale Factor", {2, 3, 4, 0}},
        {voxels, "Resolution", {0.5f, -2, 3.7f, 0}},          {voxels, "Color Sampling LOD", {2, 0, 0, 0}},
        {voxels, "Occupancy Sampling LOD", {3, 0, 0, 0}},     {voxels, "Occupancy Threshold", {0.5f, 0, 0, 0}},
        {voxels, "Boundary From Voxelizer", {0.4f, 0, 0, 0}},
    };
    for (const Row& row : rows)
        declaredCvar(row.generator, row.name).value = row.value;
    // The boundary position is the centre of the box, while the shader gets its lower corner: 10 -
    // 100/2 = -40, 20 - 200/2 = -80 and 30 - 300/2 = -120. The size passes through unchanged.
    const std::pair<const char*, std::vector<float>> box[] = {{"box_min", {-40, -80, -120}},
                                                              {"box_size", {100, 200, 300}},
                                                              {"base_scale", {0.5f, 0.5f, 0.5f}},
                                                              {"scale_factor", {2, 3, 4}}};
    const std::pair<const char*, std::vector<float>> volumeFloats[] = {
        {"function_scale", {2}}, {"function_threshold", {-1}}, {"orientation_blend", {0.75f}}};
    const std::pair<const char*, std::vector<float>> voxelFloats[] = {
        {"color_sampling_lod", {2}}, {"occupancy_sampling_lod", {3}}, {"occupancy_threshold", {0.5f}}};
    struct Case
    {
        const char* what;
        const ShaderProgram* program;
        GpuBlock params;
        // A view of one of the arrays above, which must outlive the case; it lets the two lists
        // differ in length.
        std::span<const std::pair<const char*, std::vector<float>>> floats;
    };
    // The blocks are built here, at initialisation, so the rows must have been set before this
    // point. A row changed later would not reach them.
    const Case cases[] = {{"volume", volume->core.program, volume->Params(), volumeFloats},
                          {"voxelizer", voxels->core.program, voxels->Params(), voxelFloats}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const BlockLayoutInfo* declared = shaderProgramBlockLayout(c.program, "InstancingGeneratorParamsBuffer");
        ASSERT_NE(declared, nullptr);
        EXPECT_TRUE(c.params.faults().empty());
        EXPECT_TRUE(c.params.unwritten().empty());
        for (const auto& [member, expected] : box)
            EXPECT_EQ(blockWords<float>(c.params, *declared, member), expected) << member;
        for (const auto& [member, expected] : c.floats)
            EXPECT_EQ(blockWords<float>(c.params, *declared, member), expected) << member;
        // One cell on x and y from the raised values, three on z from the truncated 3.7.
        const std::pair<const char*, int32_t> grid[] = {{"grid_x", 1}, {"grid_y", 1}, {"grid_z", 3}};
        for (const auto& [member, expected] : grid)
            EXPECT_EQ(blockWords<int32_t>(c.params, *declared, member), std::vector<int32_t>{expected}) << member;
    }
    // Only the voxelizer has this member, and it is read as an unsigned word rather than an int.
    // Its row of 0.4 lies below one half, so the switch is off.
    EXPECT_EQ(blockWords<uint32_t>(cases[1].params,
                                   *shaderProgramBlockLayout(voxels->core.program, "InstancingGeneratorParamsBuffer"),
                                   "boundary_from_voxelizer"),
              std::vector<uint32_t>{0u});
}

// The image generator's block in its program's layout: the rows (rotations in half turns, switches on above one
// half), the grid of at least one cell a side and each image's remap with the orientation of the texture found for
// it; and the trace-bounce block: the item's rows and the source count. Every member is written.
TEST_F(GpuGeneratorTest, ImageAndTraceBounceParamsFillEveryMemberOfTheirPrograms)
{
    auto* image = static_cast<instancingimagefx*>(create("InstancingImage", "image"));
    // Rotations are given in degrees and reach the block in half turns: 90 becomes 0.5, 180
    // becomes 1, 45 becomes 0.25, -180 becomes -1 and 360 becomes 2. Replicas of -3 and 2.9 give 1
    // column and 2 rows.
    const std::pair<const char*, vec4> rows[] = {
        {"Plane", {1, 0, 0, 0}},
        {"Scale Sampling", {1, 0, 0, 0}},
        {"Rotation Sampling", {0, 0, 0, 0}},
        {"Color Sampling", {1, 0, 0, 0}},
        {"Grid Pattern", {1, 0, 0, 0}},
        {"Align Rotation To Image", {0.4f, 0, 0, 0}},
        {"Dimmensions", {20, 5, 0, 0}},
        {"Replicas", {-3, 2.9f, 0, 0}},
        {"Base Scale", {1, 2, 3, 0}},
        {"Scale Factor", {4, 5, 6, 0}},
        {"Displacement Factor", {7, 8, 9, 0}},
        {"Base Rotation", {90, 0, 180, 0}},
        {"Rotation Factor", {45, -180, 360, 0}},
        {"Color Factor", {0.5f, 0, 0, 0}},
    };
    for (const auto& [name, value] : rows)
        declaredCvar(image, name).value = value;
    // The colour and mask images get different clip and remap settings, so a block filled from the
    // wrong image's row cannot pass.
    image->colorImage.clip_01 = true;
    image->colorImage.remap_from = 0.25f;
    image->colorImage.remap_to = 0.75f;
    image->maskImage.remap_from = -1;
    image->maskImage.remap_to = 2;
    // Only the orientation matters here; the handle never goes near the device, since the test
    // builds the block without dispatching.
    TextureHandle upsideDown;
    upsideDown.flipY = 1;
    // One entry for each image slot, with the mask in the last. Null stands for an image whose
    // texture was not found: its block still has to be written, with flip_y 0, as the colour
    // block's expected value shows.
    TextureHandle* const found[ImageSlotCount] = {nullptr, nullptr, nullptr, nullptr, &upsideDown};
    const BlockLayoutInfo* declared = shaderProgramBlockLayout(image->core.program, "InstancingGeneratorParamsBuffer");
    ASSERT_NE(declared, nullptr);
    const GpuBlock params = image->Params(found);
    // Compared with an empty list rather than asked whether it is empty, so a failure prints the
    // strings it holds.
    EXPECT_EQ(params.faults(), std::vector<std::string>{});
    EXPECT_EQ(params.unwritten(), std::vector<std::string>{});
    const std::pair<const char*, int32_t> ints[] = {{"plane", 1},
                                                    {"scale_sampling", 1},
                                                    {"rotation_sampling", 0},
                                                    {"color_sampling", 1},
                                                    {"grid_pattern", 1},
                                                    {"align_rotation_to_image", 0},
                                                    {"columns", 1},
                                                    {"rows", 2},
                                                    {"color_block.flip_y", 0},
                                                    {"color_block.clip_01", 1},
                                                    {"mask_block.flip_y", 1},
                                                    {"mask_block.clip_01", 0}};
    for (const auto& [member, expected] : ints)
        EXPECT_EQ(blockWords<int32_t>(params, *declared, member), std::vector<int32_t>{expected}) << member;
    const std::pair<const char*, std::vector<float>> floats[] = {
        {"dimensions", {20, 5}},           {"base_scale", {1, 2, 3}},
        {"scale_factor", {4, 5, 6}},       {"displacement_factor", {7, 8, 9}},
        {"base_rotation", {0.5f, 0, 1}},   {"rotation_factor", {0.25f, -1, 2}},
        {"color_factor", {0.5f}},          {"color_block.remap_from", {0.25f}},
        {"color_block.remap_to", {0.75f}}, {"mask_block.remap_from", {-1}},
        {"mask_block.remap_to", {2}}};
    for (const auto& [member, expected] : floats)
        EXPECT_EQ(blockWords<float>(params, *declared, member), expected) << member;

    // The trace-bounce generator declares its parameters under a block name of its own, so its
    // layout is looked up separately.
    auto* bounces = static_cast<instancingtracebouncesfx*>(create("InstancingTraceBounces", "bounces"));
    const BlockLayoutInfo* traced =
        shaderProgramBlockLayout(bounces->core.program, "InstancingTraceBouncesParamsBuffer");
    ASSERT_NE(traced, nullptr);
    // The translation differs on each axis and makes the matrix unsymmetric, so rows written as
    // columns would fail the comparison below.
    const Matrix item = boxWorldMatrix({1, 2, 3}, {1, 1, 1});
    const GpuBlock traceParams = bounces->Params(item, 7);
    EXPECT_EQ(traceParams.faults(), std::vector<std::string>{});
    EXPECT_EQ(traceParams.unwritten(), std::vector<std::string>{});
    EXPECT_EQ(blockWords<uint32_t>(traceParams, *traced, "source_count"), std::vector<uint32_t>{7u});
    // The program reads the translation from the rows' w: all four rows as C++ keeps them.
    const BlockMemberInfo& itemRows = traced->members.at("item_rows");
    // Four rows of four floats make 64 bytes. Both the declared count and the block's size are
    // asserted before the copy, which would otherwise read past the end.
    ASSERT_EQ(itemRows.arraySize, 4u);
    ASSERT_LE(itemRows.offset + 64, traceParams.size());
    std::vector<float> packedRows(16);
    memcpy(packedRows.data(), traceParams.data() + itemRows.offset, 64);
    // All 16 floats are compared in the order Matrix stores them, so this fixes the memory order
    // as well as the values.
    EXPECT_EQ(packedRows, std::vector<float>(item.m, item.m + 16));
}

// Each case removes one thing a generator needs and expects three effects: no dispatch, an
// untouched readout and a live instance count of zero, so that consumers draw nothing.
TEST_F(GpuGeneratorTest, WithoutTheirSourceOrSceneSystemsGeneratorsDispatchNothingAndKeepTheirReadout)
{
    auto* volume = static_cast<instancingvolumefx*>(create("InstancingVolume", "volume"));
    auto* voxels = static_cast<instancingvoxelizerfx*>(create("InstancingVoxelizer", "voxels"));
    auto* bounces = static_cast<instancingtracebouncesfx*>(create("InstancingTraceBounces", "bounces"));
    EngineComponent* source = create("Replicator", "source");
    // Their programs build, so a skipped dispatch is the gate's doing.
    for (ShaderProgram* program : {volume->core.program, voxels->core.program, bounces->core.program})
    {
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->errorFlags, 0u);
    }
    struct Case
    {
        const char* what;
        EngineComponent* generator;
        Cvar* debug; // null: no readout
        const char* program;
        // Whether the global scene player is set for the case. It is set or cleared for each case,
        // so no case depends on the one before.
        bool scenePlayer;
        // Whether the trace-bounce generator has its input linked. The link is not undone
        // afterwards, so the case without a source has to come before the one with it.
        bool linkedSource;
    };
    const Case cases[] = {
        {"volume, no scene player", volume, &volume->debug, kVolumeProgram, false, false},
        {"voxelizer, no scene player", voxels, &voxels->debug, kVoxelizerProgram, false, false},
        {"voxelizer, no voxelizer or partition", voxels, &voxels->debug, kVoxelizerProgram, true, false},
        {"trace bounces, no source", bounces, nullptr, kTraceBouncesProgram, true, false},
        {"trace bounces, no voxelizer or partition", bounces, nullptr, kTraceBouncesProgram, true, true},
    };
    sceneplayerfx* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
    for (const Case& c : cases)
    {
        currentScenePlayer = c.scenePlayer ? player : nullptr;
        if (c.linkedSource)
        {
            // Writing the connection list alone does not tell the component about it, so
            // OnInputChanged is called by hand with the pin's id.
            InputPin* input = bounces->FindInput("inst");
            input->connections = {output(source, "inst")->id};
            bounces->OnInputChanged(input->id);
            // Proves that the link resolves, so the missing dispatch in this case comes from the
            // absent voxelizer or partition and not from a missing source.
            ASSERT_EQ(bounces->FindSourceInstances(), output(source, "inst")->value);
        }
        // Planted text: if the generator rewrote its readout on the skipped path, the 7 would be
        // gone.
        if (c.debug)
            c.debug->string_value = "Instances:7";
        generate(c.generator);
        EXPECT_TRUE(dispatchesOf(c.program).empty()) << c.what;
        if (c.debug)
        {
            EXPECT_EQ(c.debug->string_value, "Instances:7") << c.what;
        }
        // Word 3 of the parameters is the number of live instances.
        EXPECT_EQ(paramsOf(c.generator)[3], 0) << c.what << ": consumers draw nothing";
    }
}

// Cells are handled 64 to a group: 64 x 64 x 64 is 262,144 cells, hence 4,096 groups. The instance
// count is bounded on both sides, from 1 up to 1,048,576.
TEST_F(GpuGeneratorTest, VolumeDispatchesItsGridSplitOverYAndBoundsItsCount)
{
    auto* volume = static_cast<instancingvolumefx*>(create("InstancingVolume", "volume"));
    currentScenePlayer = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
    struct Case
    {
        vec3 resolution;
        float maxInstances;
        uint32_t groupsX, groupsY, setCount;
    };
    // In the last case the 131,072 groups exceed 65,535 on x, so y takes the quotient rounded up:
    // two rows cover 131,070 groups and the remaining 2 need a third.
    const Case cases[] = {
        {{64, 64, 64}, 100000, 4096, 1, 100000},
        {{4, 4, 4}, 0, 1, 1, 1},
        // 8,388,608 cells: 131,072 groups, more than one axis holds.
        {{2048, 2048, 2}, 5e6f, 65535, 3, 1048576},
    };
    for (const Case& c : cases)
    {
        setVec3(volume->resolution, c.resolution);
        volume->maxInstances.value.x = c.maxInstances;
        generate(volume);
        // The counting run, then the writing run over the same grid.
        const std::vector<ObservedCommand> dispatches = dispatchesOf(kVolumeProgram);
        ASSERT_EQ(dispatches.size(), 2u) << c.resolution.x;
        // Both runs must cover the same cells; if they differed, the counts of the first would not
        // fit the writes of the second.
        for (const ObservedCommand& dispatch : dispatches)
        {
            EXPECT_EQ(dispatch.counts[0], c.groupsX) << c.resolution.x;
            EXPECT_EQ(dispatch.counts[1], c.groupsY) << c.resolution.x;
            // The grid in the block must stay the true one even when the groups are spread over y,
            // since the group counts alone no longer describe it.
            EXPECT_EQ(boundInt(dispatch, volume->core.program, "grid_x"), int32_t(c.resolution.x));
            EXPECT_EQ(boundInt(dispatch, volume->core.program, "grid_z"), int32_t(c.resolution.z));
        }
        // The set's size follows the bounded maximum and not the number of cells: asking for 0
        // still allocates 1, and asking for 5,000,000 allocates 1,048,576.
        EXPECT_EQ(setOf(volume).count, c.setCount) << c.resolution.x;
    }
}

TEST_F(GpuGeneratorTest, VolumeInstancesLieInsideTheBoxAndTheReadoutCountsThem)
{
    auto* volume = static_cast<instancingvolumefx*>(create("InstancingVolume", "volume"));
    currentScenePlayer = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
    // Centre 10 and width 4 put the box between 8 and 12 on x; y and z run from -1 to 1. The
    // offset centre tells a position in the world from one relative to the box.
    setVec3(volume->boundaryPosition, {10, 0, 0});
    setVec3(volume->boundaryDimensions, {4, 2, 2});
    setVec3(volume->resolution, {16, 8, 8});
    volume->maxInstances.value.x = 300;
    generate(volume);
    // About half of the 1,024 cells rise above the threshold: the set's capacity stops the emission.
    const int32_t emitted = paramsOf(volume)[3];
    EXPECT_EQ(emitted, 300);
    // The readout shows the count of the oldest frame of the slot ring, whose fence has been waited for: none
    // while the first frame's slot has not come round, then the first frame's, however fast the device runs.
    EXPECT_EQ(volume->debug.string_value, "Instances:0");
    // With 3 slots, for example, the generate call above and the two in the loop show 0, and the
    // fourth frame comes back to the first slot and shows its 300.
    const uint32_t slots = GFXAPI::GetDeviceContext().frameSlotCount;
    for (uint32_t frame = 1; frame < slots; ++frame)
    {
        generate(volume);
        EXPECT_EQ(volume->debug.string_value, "Instances:0") << "frame " << frame << " reads a frame in flight";
    }
    generate(volume);
    EXPECT_EQ(volume->debug.string_value, "Instances:300");
    // Each transform is three rows of four floats, with the translation in the last column:
    // elements 3, 7 and 11 of its 12 floats.
    const std::vector<float> rows = read<float>(setOf(volume).transforms, size_t(emitted) * 12);
    for (int32_t i = 0; i < emitted; ++i)
    {
        const float x = rows[size_t(i) * 12 + 3], y = rows[size_t(i) * 12 + 7], z = rows[size_t(i) * 12 + 11];
        ASSERT_TRUE(x > 8 && x < 12 && y > -1 && y < 1 && z > -1 && z < 1) << i << ": " << x << " " << y << " " << z;
    }
}

// Instances come in the order of their cells (the invocations' order), however the device schedules the groups,
// and a set too small for them holds the first ones: the same set every run.
TEST_F(GpuGeneratorTest, VolumeInstancesComeInCellOrderAndASmallSetHoldsTheFirst)
{
    auto* volume = static_cast<instancingvolumefx*>(create("InstancingVolume", "volume"));
    currentScenePlayer = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
    // A cell of unit size per grid step, the box's lower corner at the origin: a position's floor is its cell.
    const int32_t n = 64;
    // Resolution and dimensions are equal, so a cell is one unit wide, and a centre at half the
    // size moves the lower corner to the origin. No position is negative, so converting to int
    // gives its floor.
    setVec3(volume->resolution, {float(n), float(n), float(n)});
    setVec3(volume->boundaryDimensions, {float(n), float(n), float(n)});
    setVec3(volume->boundaryPosition, {0.5f * n, 0.5f * n, 0.5f * n});
    // Runs one frame with the given capacity and returns the cell index of each emitted instance,
    // in buffer order.
    const auto cellsOf = [&](float maxInstances)
    {
        volume->maxInstances.value.x = maxInstances;
        generate(volume);
        const int32_t emitted = paramsOf(volume)[3];
        const std::vector<float> rows = read<float>(setOf(volume).transforms, size_t(emitted) * 12);
        std::vector<int32_t> cells(static_cast<size_t>(emitted));
        for (size_t i = 0; i < cells.size(); ++i)
        {
            const float* row = &rows[i * 12];
            // Numbers the cells with x fastest, then y, then z: with n = 64, cell (1, 2, 3) is 1 +
            // 64 * (2 + 64 * 3) = 12,417.
            cells[i] = int32_t(row[3]) + n * (int32_t(row[7]) + n * int32_t(row[11]));
        }
        return cells;
    };
    // Capacity for each cell of the grid, so nothing is cut off and this run is the reference for
    // the small one.
    const std::vector<int32_t> all = cellsOf(float(n * n * n));
    // About half the 262,144 cells rise above the threshold, spread over every group.
    ASSERT_GT(all.size(), 50000u);
    // Fewer than all cells must be emitted: if every cell were, the order check would say nothing
    // about how gaps between instances are closed.
    ASSERT_LT(all.size(), size_t(n * n * n));
    // With less_equal as the comparison, two equal neighbours also count as unsorted, so this
    // demands strictly rising indices and catches a cell emitted twice.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), std::less_equal<int32_t>())) << "cells in invocation order";
    const std::vector<int32_t> first = cellsOf(20000);
    ASSERT_EQ(first.size(), 20000u);
    // Equality with the start of the full run means the limit cuts by cell order and not by which
    // group finished first.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin())) << "a small set holds the first cells";
}

TEST_F(GpuGeneratorTest, ATwoColourImageGivesInstancesOfItsColoursInTheMatchingHalves)
{
    // 4 x 2 texels: red on the left half, green on the right; the mask keeps the bottom row only.
    const auto addImage = [this](const char* name, const std::vector<uint32_t>& texels)
    {
        TextureHandle* texture = ownTexture(name, Texture2D, 4, 2, Rgba8);
        // CpuImage takes a pointer to mutable bytes while the texels come in const, so they are
        // copied; the copy lives until the upload call has returned.
        std::vector<uint32_t> pixels = texels;
        CpuImage image;
        image.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        image.width = 4;
        image.height = 2;
        TextureUpdate(texture, &image, 0);
        registryAddTexture(currentRegistry, name, texture);
    };
    // Each word holds one texel with red in its lowest byte and alpha in its highest, so
    // 0xff0000ff is opaque red and 0xff00ff00 opaque green.
    const uint32_t red = 0xff0000ff, green = 0xff00ff00, black = 0xff000000, white = 0xffffffff;
    addImage("two colours", {red, red, green, green, red, red, green, green});
    addImage("bottom row", {black, black, black, black, white, white, white, white});

    auto* image = static_cast<instancingimagefx*>(create("InstancingImage", "image"));
    // Every image but the colour image shows its remap range in the inspector.
    for (const Cvar* cvar : {&image->scaleImage, &image->rotationImage, &image->displacementImage, &image->maskImage})
        EXPECT_EQ(cvar->texture_remap, 1) << cvar->name;
    EXPECT_EQ(image->colorImage.texture_remap, 0);
    image->colorImage.string_value = "two colours";
    declaredCvar(image, "Color Sampling").value.x = 1;
    // Four columns over a width of 8 give cells 2 wide, centred at x = -3, -1, 1 and 3. The two
    // rows lie one above and one below y = 0.
    image->replicas.value = {4, 2, 0, 0};
    image->dimensions.value = {8, 2, 0, 0};
    // The scale comes from the scale factor row here, at one half on each axis.
    declaredCvar(image, "Scale Factor").value = {0.5f, 0.5f, 0.5f, 0};
    struct Case
    {
        const char* mask;
        int32_t instances;
    };
    // Without the mask all 4 x 2 replicas are emitted; the mask drops the upper row and leaves 4.
    for (const Case& c : {Case{"", 8}, Case{"bottom row", 4}})
    {
        image->maskImage.string_value = c.mask;
        generate(image);
        const std::vector<ObservedCommand> dispatches = dispatchesOf("shaders/instancing/image_instancing.comp");
        ASSERT_EQ(dispatches.size(), 2u) << c.mask;
        // Asserted before the read-back, because the buffers below are read for exactly this many
        // instances.
        ASSERT_EQ(paramsOf(image)[3], c.instances) << c.mask;
        const std::vector<float> rows = read<float>(setOf(image).transforms, size_t(c.instances) * 12);
        // A colour is four half floats, so red and green of instance i are at 4i and 4i + 1. Pure
        // 0 and 1 are compared as encoded halves, without a tolerance.
        const std::vector<uint16_t> colours = read<uint16_t>(setOf(image).colors, size_t(c.instances) * 4);
        const uint16_t one = floatToHalf(1.0f), zero = floatToHalf(0.0f);
        for (int32_t i = 0; i < c.instances; ++i)
        {
            const float x = rows[size_t(i) * 12 + 3], y = rows[size_t(i) * 12 + 7];
            const bool left = x < 0;
            EXPECT_EQ(colours[size_t(i) * 4 + 0], left ? one : zero) << c.mask << " #" << i << " at x " << x;
            EXPECT_EQ(colours[size_t(i) * 4 + 1], left ? zero : one) << c.mask << " #" << i << " at x " << x;
            // Outer columns must be centred at a distance of 3 and inner ones at 1, whichever side
            // they are on.
            EXPECT_NEAR(std::abs(x), x < -2 || x > 2 ? 3.0f : 1.0f, 1e-4f) << c.mask << " #" << i;
            if (*c.mask)
            {
                EXPECT_LT(y, 0) << "the mask's bottom row keeps the rectangle's lower half";
            }
        }
    }
}

namespace
{
// A sphere at the origin, alone in the view of a 64 x 64 capture on the -z side looking along +z.
// The light instancer linked to the capture feeds a hidden primitive of the player's scene, which pulls it every
// frame as a renderer does.
class LightInstancingTest : public GpuGeneratorTest
{
  protected:
    void SetUp() override
    {
        GpuGeneratorTest::SetUp();
        player = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
        auto* camera = create("Camera", "camera");
        EngineComponent* group = create("SceneGroup", "scene");
        auto* sphere = static_cast<primitivefx*>(create("Primitive", "sphere"));
        sphere->type.value.x = 9.0f; // icosphere
        sphere->subdivisions1.value.x = 4.0f;
        sphere->radius1.value.x = 0.5f;
        sphere->PostConfigure();
        // Taken from the built object's bounds, which exist only after PostConfigure. The distance
        // checks measure against this value and not against the row.
        radius = sphere->object->boundsMax.x;
        capture = static_cast<shadowmapcapturefx*>(create("ShadowmapCapture", "capture"));
        capture->resolution.value.x = 64.0f;
        capture->fov.value.x = 30.0f;
        capture->farPlane.value.x = 20.0f;
        capture->dimensions.value = {4, 4, 0, 0};
        // Starts as a spot capture at a distance of 5; tests that need another view call
        // placeCapture again.
        placeCapture(5.0f, 0.0f);
        lights = static_cast<instancinglightfx*>(create("InstancingLight", "lights"));
        lights->FindInput("fx_ent")->connections = {output(capture, "light")->id};
        auto* cubes = static_cast<primitivefx*>(create("Primitive", "cubes"));
        cubes->hidden.value.x = 1.0f;
        cubes->shadowCast.value.x = 0.0f; // instances seen by the capture would carry the next ones
        cubes->PostConfigure();
        // The lights have no consumer otherwise: this link is what makes a rendered frame run
        // them.
        cubes->FindInput("inst")->connections = {output(lights, "inst")->id};
        for (EngineComponent* drawn : {static_cast<EngineComponent*>(sphere), static_cast<EngineComponent*>(cubes)})
        {
            player->FindInput("fx")->connections.push_back(output(drawn, "obj")->id);
            group->childInput->connections.push_back(drawn->entityOutput->id);
        }
        player->FindInput("fx")->connections.push_back(output(capture, "light")->id);
        group->childInput->connections.push_back(capture->entityOutput->id);
        player->FindInput("cmr")->connections.push_back(output(camera, "cmr")->id);
        // Comes after all the links, so the player is configured with its complete set of effects
        // and its camera.
        player->PostConfigure();
    }

    // Puts the capture on the -z axis at the given distance. Type 0 makes it a spot and 1 a
    // directional light.
    void placeCapture(float distance, float type)
    {
        // The type row is written directly, so the component is told about the change at the end
        // of this method.
        capture->type.value.x = type;
        capture->position.value = {0, 0, -distance, 0};
        capture->VariableResourceModified(&capture->type);
    }

    // A texture published on the output of a resource node linked to "txt mask".
    void linkMask(const char* name, TextureHandle* texture)
    {
        EngineComponent* node = create("ResourceTexture", name);
        output(node, "txt")->value = registryAddTexture(currentRegistry, name, texture);
        // Replaces an earlier link instead of adding to it. A null texture is allowed and gives a
        // registry record without a texture.
        lights->FindInput("txt mask")->connections = {output(node, "txt")->id};
    }

    // Where a world point lands in the capture's view: uv from the top left, as its maps are stored.
    std::pair<float, float> captureUv(vec3 p) const
    {
        const Light& light = *capture->light;
        Matrix viewProjection;
        // View first, then projection: the output is the second argument, and the factors are the
        // first and the third.
        mat4Mul(&light.view, &viewProjection, &light.projection);
        const vec4 world = {p.x, p.y, p.z, 1};
        vec4 clip;
        vec4MulMat4(&world, &viewProjection, &clip);
        // Dividing by w gives -1 to 1 on both axes; x maps to 0 to 1 and y is turned over, because
        // v grows downwards. A clip point (1, 1) with w = 2 lands at u = 0.75, v = 0.25.
        return {clip.x / clip.w * 0.5f + 0.5f, 0.5f - clip.y / clip.w * 0.5f};
    }

    // One instance decoded from its transform. A scale of 0 means the slot holds no placed
    // instance, and callers test for it before using the other fields.
    struct Placed
    {
        vec3 position;
        float scale; // length of the x axis
        vec3 up;     // the y axis, unit length
    };
    std::vector<Placed> placed(uint32_t count)
    {
        const std::vector<float> rows = read<float>(setOf(lights).transforms, size_t(count) * 12);
        std::vector<Placed> result;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* r = &rows[size_t(i) * 12];
            // The axes are the columns of the 3 x 4 transform, so the y axis is elements 1, 5 and
            // 9. For an all-zero slot this length is 0 and the division below gives NaN in up,
            // which is why scale has to be looked at first.
            const float up = std::sqrt(r[1] * r[1] + r[5] * r[5] + r[9] * r[9]);
            result.push_back({{r[3], r[7], r[11]},
                              std::sqrt(r[0] * r[0] + r[4] * r[4] + r[8] * r[8]),
                              {r[1] / up, r[5] / up, r[9] / up}});
        }
        return result;
    }

    float radius = 0;
    sceneplayerfx* player = nullptr;
    shadowmapcapturefx* capture = nullptr;
    instancinglightfx* lights = nullptr;
};

// The red channel of a texture as read back.
std::vector<uint8_t> redTexels(const TextureHandle* texture)
{
    // Sized for four bytes a texel, so this fits textures with 8-bit channels only.
    std::vector<uint8_t> rgba(size_t(texture->width) * size_t(texture->height) * 4);
    EXPECT_TRUE(txtReadPixels(texture, rgba.data()));
    std::vector<uint8_t> red(rgba.size() / 4);
    for (size_t i = 0; i < red.size(); ++i)
        red[i] = rgba[i * 4];
    return red;
}
} // namespace

// The block in the shared program's layout: the rows (seed truncated, switches on above one half), the replica
// count bounded, the light's matrices; a spot light leaves the directional window of the last directional frame.
TEST_F(LightInstancingTest, ParamsFillEveryMemberOfTheProgram)
{
    // As in the other block tests, the values lie off their boundaries: seed 12.8 must give 12,
    // and the switches at 0.4 and 0.6 must give 0 and 1.
    const std::pair<const char*, float> rows[] = {{"surface distance", 0.5f},      {"seed", 12.8f},
                                                  {"near plane scale", 0.1f},      {"far plane scale", 0.9f},
                                                  {"modulate size by mask", 0.4f}, {"only on mask edge", 0.6f}};
    for (const auto& [name, value] : rows)
        declaredCvar(lights, name).value.x = value;
    const BlockLayoutInfo* declared =
        shaderProgramBlockLayout(instancinglightfx::sharedProgram, "InstancingGeneratorParamsBuffer");
    ASSERT_NE(declared, nullptr);
    // Two clearly different matrices, so that swapping the projection and the world matrix fails.
    // The capture position is expected to be the world matrix's translation.
    const Matrix projection = boxWorldMatrix({0, 0, 0}, {2, 2, 2}), world = boxWorldMatrix({5, 6, 7}, {1, 1, 1});
    // A marker no real window would be expected to carry: the block has to take the window stored
    // on the component, and a spot light must not overwrite it.
    lights->directionalWindow.m[0] = 42;
    // Pairs of the count asked for and the count bound: 1000.9 is truncated to 1000, -5 is raised
    // to 0 and 2,000,000 is cut to 1,048,576.
    const std::pair<float, int32_t> replicas[] = {{1000.9f, 1000}, {-5, 0}, {2e6f, 1048576}};
    for (const auto& [asked, bounded] : replicas)
    {
        SCOPED_TRACE(asked);
        lights->replicas.value.x = asked;
        const GpuBlock params = lights->Params(projection, world);
        EXPECT_TRUE(params.faults().empty());
        EXPECT_TRUE(params.unwritten().empty());
        const std::pair<const char*, int32_t> ints[] = {
            {"replicas", bounded}, {"seed", 12}, {"modulate_size_by_mask", 0}, {"only_on_mask_edge", 1}};
        for (const auto& [member, expected] : ints)
            EXPECT_EQ(blockWords<int32_t>(params, *declared, member), std::vector<int32_t>{expected}) << member;
        const std::pair<const char*, std::vector<float>> floats[] = {
            {"surface_distance", {0.5f}},
            {"near_plane_scale", {0.1f}},
            {"far_plane_scale", {0.9f}},
            {"capture_position", {5, 6, 7}},
            {"light_projection", std::vector<float>(projection.m, projection.m + 16)},
            {"capture_world", std::vector<float>(world.m, world.m + 16)},
            {"directional_window", std::vector<float>(lights->directionalWindow.m, lights->directionalWindow.m + 16)}};
        for (const auto& [member, expected] : floats)
            EXPECT_EQ(blockWords<float>(params, *declared, member), expected) << member;
        EXPECT_EQ(blockWords<float>(params, *declared, "directional_window")[0], 42.0f);
    }

    // A frame with the directional capture writes its window; a spot frame after it keeps it.
    placeCapture(5.0f, 1.0f);
    renderFrame();
    const Light& light = *capture->light;
    ASSERT_EQ(light.lightType, LightTypeDirectional);
    // The expected window is computed from the sizes the capture's light really ended up with, so
    // the test needs no fixed numbers of its own.
    const Matrix window = directionalLightWindow(light.orthoWidth, light.orthoHeight, light.zFar);
    EXPECT_EQ(std::vector<float>(lights->directionalWindow.m, lights->directionalWindow.m + 16),
              std::vector<float>(window.m, window.m + 16));
    placeCapture(5.0f, 0.0f);
    renderFrame();
    // Checks that the type really changed; otherwise the unchanged window below would prove
    // nothing.
    EXPECT_NE(capture->light->lightType, LightTypeDirectional);
    EXPECT_EQ(std::vector<float>(lights->directionalWindow.m, lights->directionalWindow.m + 16),
              std::vector<float>(window.m, window.m + 16));
}

TEST_F(LightInstancingTest, InstancesLandOnTheSurfaceWhereTheMaskIsSet)
{
    // 4 x 4 texels, the left half set.
    TextureHandle* half = ownTexture("left half", Texture2D, 4, 4, Rgba8);
    std::vector<uint32_t> texels(16, 0xff000000);
    // Texels 0 and 1 of each row of four become white, which makes the left half of the view.
    for (int y = 0; y < 4; ++y)
        texels[size_t(y) * 4] = texels[size_t(y) * 4 + 1] = 0xffffffff;
    CpuImage image;
    image.pixels = reinterpret_cast<uint8_t*>(texels.data());
    image.width = 4;
    image.height = 4;
    TextureUpdate(half, &image, 0);

    struct Case
    {
        const char* what;
        float type;             // 0 spot, 1 directional
        const char* mask;       // linked mask: "" none, "half" the left half, "empty" a record without texture
        bool edge;              // "only on mask edge"
        float lift;             // "surface distance"
        // A share and not an exact count, because an instance tries a limited number of points and
        // the mask's edge is a much smaller target than its inside.
        uint32_t landedPercent; // at least; the others found no point of the mask in their tries
    };
    const Case cases[] = {
        {"spot, the capture's own mask, lifted off the surface", 0, "", false, 0.25f, 90},
        {"spot, a linked mask", 0, "half", false, 0, 90},
        {"spot, a linked record without texture", 0, "empty", false, 0, 90},
        {"directional, the capture's own mask", 1, "", false, 0, 90},
        {"spot, only on the edge of the capture's own mask", 0, "", true, 0, 30},
    };
    const uint32_t replicas = 200;
    lights->replicas.value.x = float(replicas);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        placeCapture(5.0f, c.type);
        declaredCvar(lights, "only on mask edge").value.x = c.edge ? 1.0f : 0.0f;
        declaredCvar(lights, "surface distance").value.x = c.lift;
        if (*c.mask)
            linkMask(c.mask, std::string(c.mask) == "half" ? half : nullptr);
        // The capture's mask of one frame is what the instances of the next one land on.
        renderFrame();
        renderFrame();
        // One dispatch a frame, in contrast to the two-pass volume and image generators. The call
        // also clears the records for the next case.
        ASSERT_EQ(dispatchesOf(kLightProgram).size(), 2u);
        ASSERT_EQ(paramsOf(lights)[3], int32_t(replicas));
        const bool halfMask = std::string(c.mask) == "half";
        // A linked record without a texture is expected to fall back on the capture's own mask, so
        // only the half mask is looked up elsewhere.
        const TextureHandle* mask = halfMask ? half : capture->maskResource->texture;
        const std::vector<uint8_t> maskTexels = redTexels(mask);
        // Tells whether a texel is set, with the threshold at half of the 8-bit range. Coordinates
        // are clamped, so a neighbour beyond the border is the border texel itself and does not
        // make an edge by being outside.
        const auto set = [&](int32_t x, int32_t y)
        {
            x = std::clamp(x, 0, mask->width - 1);
            y = std::clamp(y, 0, mask->height - 1);
            return maskTexels[size_t(y) * size_t(mask->width) + size_t(x)] > 127;
        };
        uint32_t landed = 0;
        for (const Placed& p : placed(replicas))
        {
            if (p.scale == 0.0f)
                continue; // no point of the mask found
            ++landed;
            const float distance =
                std::sqrt(p.position.x * p.position.x + p.position.y * p.position.y + p.position.z * p.position.z);
            // The tolerance leaves room for the flat faces of the icosphere, which lie slightly
            // inside the radius of its corners.
            ASSERT_NEAR(distance, radius + c.lift, 0.03f) << p.position.x << " " << p.position.y << " " << p.position.z;
            ASSERT_LT(p.position.z, 0.0f) << "on the side the capture sees";
            const float outward = (p.up.x * p.position.x + p.up.y * p.position.y + p.up.z * p.position.z) / distance;
            EXPECT_GT(outward, 0.95f) << "the y axis follows the surface normal";
            // Takes the lift back along the instance's own y axis. The mask was sampled at the
            // surface, and a point lifted by 0.25 would project onto another texel.
            const vec3 surface = {p.position.x - c.lift * p.up.x, p.position.y - c.lift * p.up.y,
                                  p.position.z - c.lift * p.up.z};
            const auto [u, v] = captureUv(surface);
            const int32_t x = int32_t(u * float(mask->width)), y = int32_t(v * float(mask->height));
            ASSERT_TRUE(set(x, y)) << u << " " << v;
            if (c.edge)
            {
                // An edge texel is set itself but has at least one unset neighbour among the four
                // beside, above and below it.
                ASSERT_FALSE(set(x - 1, y) && set(x + 1, y) && set(x, y - 1) && set(x, y + 1)) << u << " " << v;
            }
            EXPECT_NEAR(p.scale, 1.0f, 1e-3f) << "a set texel keeps the full size";
        }
        // Kept in integers: for 200 replicas, 90 percent asks for at least 180 landed instances
        // and 30 percent for at least 60.
        EXPECT_GE(landed * 100, replicas * c.landedPercent);
        // Unlinks the mask, so the next case starts from the capture's own one.
        lights->FindInput("txt mask")->connections.clear();
    }
}

TEST_F(LightInstancingTest, AReplicaCountOffTheGroupSizeWritesExactlyThatManyInstances)
{
    // Close enough that the sphere fills the capture's whole view: every instance finds a surface.
    placeCapture(1.5f, 0.0f);
    // One group covers 64 replicas: 30 need one group, 100 need two with 28 invocations to spare,
    // and 128 fill two exactly.
    struct Case
    {
        uint32_t replicas, groups;
    };
    // Rising counts: each one reallocates the set zeroed, so a slot past the count shows whether it was written.
    for (const Case& c : {Case{30, 1}, Case{100, 2}, Case{128, 2}})
    {
        lights->replicas.value.x = float(c.replicas);
        renderFrame();
        renderFrame();
        const std::vector<ObservedCommand> dispatches = dispatchesOf(kLightProgram);
        ASSERT_EQ(dispatches.size(), 2u) << c.replicas;
        // The second frame's dispatch is checked, since by then a capture from the frame before is
        // available.
        EXPECT_EQ(dispatches[1].counts[0], c.groups) << c.replicas;
        const InstanceBufferSet& set = setOf(lights);
        // Words 0 and 3 both carry the replica count here, and it is the exact count asked for,
        // not the count rounded up to whole groups.
        EXPECT_EQ(paramsOf(lights), (std::vector<int32_t>{int32_t(c.replicas), 3, 0, int32_t(c.replicas)}));
        // Reads the whole capacity and not just the live part, so that writes by the spare
        // invocations of the last group become visible.
        const std::vector<Placed> all = placed(set.capacity);
        for (uint32_t i = 0; i < set.capacity; ++i)
        {
            if (i < c.replicas)
                EXPECT_GT(all[i].scale, 0.0f) << c.replicas << ": instance " << i << " not written";
            else
                EXPECT_EQ(all[i].scale, 0.0f) << c.replicas << ": slot " << i << " past the count written";
        }
    }
}

// Differs from the other generators, which report zero instances when they cannot run: here the
// count comes from the replicas row and stays in force without a dispatch.
TEST_F(LightInstancingTest, WithoutACaptureAndItsDepthMapNothingIsDispatchedButEveryReplicaIsLive)
{
    lights->replicas.value.x = 70;
    // Its output carries instances and not a light, so the link exists but has the wrong type.
    EngineComponent* other = create("Replicator", "other");
    struct Case
    {
        const char* what;
        std::vector<int32_t> source;
        // Only the source of the wrong type is reported to the user; an unlinked input and a
        // capture that has not rendered yet pass silently.
        bool statusReport;
    };
    const Case cases[] = {
        {"no source", {}, false},
        {"a source of another type", {output(other, "inst")->id}, true},
        {"a capture before its first frame", {output(capture, "light")->id}, false},
    };
    for (const Case& c : cases)
    {
        lights->FindInput("fx_ent")->connections = c.source;
        status.reports.clear();
        // The capture is run by itself before the lights and outside a rendered frame, so it has
        // no depth map to offer when the lights ask for one.
        generate(capture);
        generate(lights);
        EXPECT_TRUE(dispatchesOf(kLightProgram).empty()) << c.what;
        EXPECT_EQ(paramsOf(lights)[3], 70) << c.what;
        // Checked in both directions: a report must be there in the one case and absent in the
        // others.
        EXPECT_EQ(!status.reports.empty(), c.statusReport) << c.what;
    }
}
