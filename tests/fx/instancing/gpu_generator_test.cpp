#include "engine/api/command_observer.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "fx/instancing/grid_instancing.h"
#include "fx/instancing/image_instancing.h"
#include "fx/instancing/trace_bounces_instancing.h"
#include "graph/resource_registry.h"
#include "placer_gpu_fixture.h"
#include "renderer/layer_scene.h"
#include "shaders/shader_program.h"

#include <algorithm>

namespace
{
const char* const kVolumeProgram = "shaders/instancing/volume_instancing.comp";
const char* const kVoxelizerProgram = "shaders/instancing/voxelizer_instancing.comp";
const char* const kTraceBouncesProgram = "shaders/instancing/trace_bounces_instancing.comp";

class GpuGeneratorTest : public PlacerGpuTest
{
  protected:
    void SetUp() override
    {
        PlacerGpuTest::SetUp();
        commandObserverInstall(&observer);
    }
    void TearDown() override
    {
        commandObserverInstall(nullptr);
        currentScenePlayer = nullptr;
        PlacerGpuTest::TearDown();
    }

    // The dispatches of one program in the frames run since the last call.
    std::vector<ObservedCommand> dispatchesOf(const char* program)
    {
        std::vector<ObservedCommand> found;
        for (const ObservedCommand* command : observer.of(program))
            found.push_back(*command);
        observer.commands.clear();
        return found;
    }

    static void setVec3(Cvar& cvar, vec3 v) { cvar.value = {v.x, v.y, v.z, 0}; }

    CommandObserver observer;
};

template <class Record> Record recordOf(const ObservedCommand& command)
{
    Record record{};
    const auto found = command.records.find("InstancingGeneratorParamsBuffer");
    EXPECT_NE(found, command.records.end());
    if (found != command.records.end() && found->second.size() == sizeof(Record))
        memcpy(&record, found->second.data(), sizeof(Record));
    return record;
}
} // namespace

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
        bool scenePlayer;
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
            InputPin* input = bounces->FindInput("inst");
            input->connections = {output(source, "inst")->id};
            bounces->OnInputChanged(input->id);
            ASSERT_EQ(bounces->FindSourceInstances(), output(source, "inst")->value);
        }
        if (c.debug)
            c.debug->string_value = "Instances:7";
        generate(c.generator);
        EXPECT_TRUE(dispatchesOf(c.program).empty()) << c.what;
        if (c.debug)
        {
            EXPECT_EQ(c.debug->string_value, "Instances:7") << c.what;
        }
        EXPECT_EQ(paramsOf(c.generator)[3], 0) << c.what << ": consumers draw nothing";
    }
}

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
        const std::vector<ObservedCommand> dispatches = dispatchesOf(kVolumeProgram);
        ASSERT_EQ(dispatches.size(), 1u) << c.resolution.x;
        EXPECT_EQ(dispatches[0].counts[0], c.groupsX) << c.resolution.x;
        EXPECT_EQ(dispatches[0].counts[1], c.groupsY) << c.resolution.x;
        EXPECT_EQ(setOf(volume).count, c.setCount) << c.resolution.x;
        const VolumeInstancingRecord record = recordOf<VolumeInstancingRecord>(dispatches[0]);
        EXPECT_EQ(record.grid.x, int32_t(c.resolution.x));
        EXPECT_EQ(record.grid.z, int32_t(c.resolution.z));
    }
}

TEST_F(GpuGeneratorTest, VolumeInstancesLieInsideTheBoxAndTheReadoutCountsThem)
{
    auto* volume = static_cast<instancingvolumefx*>(create("InstancingVolume", "volume"));
    currentScenePlayer = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
    setVec3(volume->boundaryPosition, {10, 0, 0});
    setVec3(volume->boundaryDimensions, {4, 2, 2});
    setVec3(volume->resolution, {16, 8, 8});
    volume->maxInstances.value.x = 300;
    generate(volume);
    // About half of the 1,024 cells rise above the threshold: the set's capacity stops the emission.
    const int32_t emitted = paramsOf(volume)[3];
    EXPECT_EQ(emitted, 300);
    // The readout shows the previous frame's count without waiting for the GPU.
    generate(volume);
    EXPECT_EQ(volume->debug.string_value, "Instances:300");
    const std::vector<float> rows = read<float>(setOf(volume).transforms, size_t(emitted) * 12);
    for (int32_t i = 0; i < emitted; ++i)
    {
        const float x = rows[size_t(i) * 12 + 3], y = rows[size_t(i) * 12 + 7], z = rows[size_t(i) * 12 + 11];
        ASSERT_TRUE(x > 8 && x < 12 && y > -1 && y < 1 && z > -1 && z < 1) << i << ": " << x << " " << y << " " << z;
    }
}

TEST_F(GpuGeneratorTest, ATwoColourImageGivesInstancesOfItsColoursInTheMatchingHalves)
{
    // 4 x 2 texels: red on the left half, green on the right; the mask keeps the bottom row only.
    const auto addImage = [](const char* name, const std::vector<uint32_t>& texels)
    {
        TextureHandle* texture = txtCreate(name, Texture2D, 4, 2, Rgba8);
        std::vector<uint32_t> pixels = texels;
        CpuImage image;
        image.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        image.width = 4;
        image.height = 2;
        TextureUpdate(texture, &image, 0);
        registryAddTexture(currentRegistry, name, texture);
    };
    const uint32_t red = 0xff0000ff, green = 0xff00ff00, black = 0xff000000, white = 0xffffffff;
    addImage("two colours", {red, red, green, green, red, red, green, green});
    addImage("bottom row", {black, black, black, black, white, white, white, white});

    auto* image = static_cast<instancingimagefx*>(create("InstancingImage", "image"));
    // Every image but the colour image shows its remap range in the inspector.
    for (const Cvar* cvar : {&image->scaleImage, &image->rotationImage, &image->displacementImage, &image->maskImage})
        EXPECT_EQ(cvar->texture_remap, 1) << cvar->name;
    EXPECT_EQ(image->colorImage.texture_remap, 0);
    image->colorImage.string_value = "two colours";
    image->colorSampling.value.x = 1;
    image->replicas.value = {4, 2, 0, 0};
    image->dimensions.value = {8, 2, 0, 0};
    image->scaleFactor.value = {0.5f, 0.5f, 0.5f, 0};
    struct Case
    {
        const char* mask;
        int32_t instances;
    };
    for (const Case& c : {Case{"", 8}, Case{"bottom row", 4}})
    {
        image->maskImage.string_value = c.mask;
        generate(image);
        const std::vector<ObservedCommand> dispatches = dispatchesOf("shaders/instancing/image_instancing.comp");
        ASSERT_EQ(dispatches.size(), 1u) << c.mask;
        ASSERT_EQ(paramsOf(image)[3], c.instances) << c.mask;
        const std::vector<float> rows = read<float>(setOf(image).transforms, size_t(c.instances) * 12);
        const std::vector<uint16_t> colours = read<uint16_t>(setOf(image).colors, size_t(c.instances) * 4);
        const uint16_t one = floatToHalf(1.0f), zero = floatToHalf(0.0f);
        for (int32_t i = 0; i < c.instances; ++i)
        {
            const float x = rows[size_t(i) * 12 + 3], y = rows[size_t(i) * 12 + 7];
            const bool left = x < 0;
            EXPECT_EQ(colours[size_t(i) * 4 + 0], left ? one : zero) << c.mask << " #" << i << " at x " << x;
            EXPECT_EQ(colours[size_t(i) * 4 + 1], left ? zero : one) << c.mask << " #" << i << " at x " << x;
            EXPECT_NEAR(std::abs(x), x < -2 || x > 2 ? 3.0f : 1.0f, 1e-4f) << c.mask << " #" << i;
            if (*c.mask)
            {
                EXPECT_LT(y, 0) << "the mask's bottom row keeps the rectangle's lower half";
            }
        }
    }
}
