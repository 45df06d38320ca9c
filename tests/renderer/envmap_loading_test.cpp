/*
 * Loads HDR pictures through a project's resources.json and checks the cube map, thumbnail, log
 * lines and cube cache that come of it. A synthetic picture of flat coloured regions is encoded to
 * a file, LoadResources turns it into a registered envmap record, and the cube is sampled on the
 * GPU along known directions. regionColour supplies both the pixels and the expected values, so
 * the comparison tests the mapping from picture to cube. The fixture installs the registry factory
 * and the texture loader before a test loads its project.
 */
#include "core/project.h"
#include "engine/api/cube_cache.h"
#include "engine/api/envmap_conversion.h"
#include "engine/api/grd_sampler.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "log_capture.h"
#include "render_test_support.h"
#include "renderer/texture_loader.h"
#include "sample_probe.h"
#include "tools/radiance_hdr.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

namespace
{
constexpr float kPi = 3.14159265f;

class EnvmapLoadingTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // The shader is copied from the real asset directory into the test's own asset tree, so
        // the loader runs the shipped source and not a stub.
        std::ifstream blur(std::string(QV_ASSETS_DIR) + "shaders/blurcube.comp");
        std::stringstream text;
        text << blur.rdbuf();
        writeAsset("shaders/blurcube.comp", text.str());
        registryInstallFactory();
        textureLoaderInstall();
    }
    void TearDown() override
    {
        // The project a test made current is a local of its body and is already destroyed here, so
        // the current project is cleared before the base class tears down.
        projectMakeCurrent(nullptr);
        RenderTest::TearDown();
    }
};

// The source is split into eight longitude sectors (red) and four latitude bands (green), each a constant
// colour; (longitude, latitude) in radians, latitude growing downwards from -pi/2 at the top row.
std::array<float, 3> regionColour(float longitude, float latitude)
{
    // Longitude 0 gives floor(pi / (pi / 4)) = 4, so red is 5/8. Longitude +pi gives 8, which the
    // clamp folds back into sector 7.
    const int sector = std::clamp(int(std::floor((longitude + kPi) / (kPi / 4))), 0, 7);
    const int band = std::clamp(int(std::floor((latitude + kPi / 2) / (kPi / 4))), 0, 3);
    // The channels are multiples of 1/8, which half floats hold exactly, so the cube's format adds
    // no rounding of its own.
    return {float(sector + 1) / 8, float(band + 1) / 4, 0.5f};
}

std::string regionsHdr(int32_t width, int32_t height)
{
    std::vector<float> rgb;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // The first column lies at -pi and the last at +pi, hence the division by width - 1;
            // width and height must be at least 2.
            const float longitude = (2.0f * float(x) / float(width - 1) - 1.0f) * kPi;
            const float latitude = (2.0f * float(y) / float(height - 1) - 1.0f) * kPi / 2;
            for (float c : regionColour(longitude, latitude))
                rgb.push_back(c);
        }
    return hdrEncode(width, height, rgb);
}
} // namespace

TEST_F(EnvmapLoadingTest, AnEnvironmentMapResourceIsAFilteredCubeThatLooksAtItsSource)
{
    writeAsset("hdr/regions.hdr", regionsHdr(64, 32));
    writeAsset("projects/p/resources.json", R"({"envmap_resources": [{"name": "sky", "path": "hdr/regions.hdr"}]})");
    Project project("p");
    projectMakeCurrent(&project);
    ASSERT_TRUE(LoadResources(project.ResourcesPath()));

    auto* record = static_cast<EnvmapResource*>(get_by_name_type("sky", PinTypeEnvmap));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->envmap, nullptr);
    EXPECT_EQ(record->sourcePath, "hdr/regions.hdr");
    TextureHandle* cube = record->envmap;
    EXPECT_EQ(cube->kind, TextureCube);
    EXPECT_EQ(cube->type, Rgba16F);
    EXPECT_EQ(cube->width, kEnvmapFaceSize);
    EXPECT_EQ(cube->mips, 11); // 1024 down to 1
    EXPECT_EQ(cube->name, "sky");
    ASSERT_NE(record->thumbnail, nullptr);
    EXPECT_EQ(record->thumbnail->name, "sky Thumbnail");
    EXPECT_EQ(record->thumbnail->width, 64);
    EXPECT_EQ(record->thumbnail->height, 32);

    // The centre of every region, seen through the cube, gives the region's colour.
    std::vector<Texel> directions;
    std::vector<std::array<float, 3>> expected;
    for (int sector = 0; sector < 8; ++sector)
        for (int band = 0; band < 4; ++band)
        {
            // Sector 0, band 0 gives longitude -7pi/8 and latitude -3pi/8. The centres lie well
            // away from the borders, so filtering mixes in no neighbouring colour.
            const float longitude = -kPi + (float(sector) + 0.5f) * kPi / 4;
            const float latitude = -kPi / 2 + (float(band) + 0.5f) * kPi / 4;
            // Latitude grows downwards in the picture while y points up in the cube, so y is
            // -sin(latitude): the top band at -3pi/8 looks up with y of about 0.92.
            directions.push_back({std::cos(latitude) * std::cos(longitude), -std::sin(latitude),
                                  -std::cos(latitude) * std::sin(longitude), 0.0f});
            expected.push_back(regionColour(longitude, latitude));
        }
    const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
    const std::vector<Texel> seen =
        sampleView(cube->id, {0, cube->mips, -1, 0}, sampler, "samplerCube", "textureLod(tex, c.xyz, 0.0)", directions);
    ASSERT_EQ(seen.size(), expected.size());
    // The directions were pushed four bands per sector, so i / 4 and i % 4 recover the region for
    // the failure message.
    for (size_t i = 0; i < seen.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(seen[i][c], expected[i][c], 1e-3f) << "sector " << i / 4 << " band " << i % 4;
}

TEST_F(EnvmapLoadingTest, AnUnreadableEnvironmentMapRegistersNothing)
{
    // The resolution line stops before the width, so no size can be read from the header.
    writeAsset("hdr/broken.hdr", "#?RADIANCE\n\n-Y 4 +X");
    writeAsset("projects/q/resources.json", R"({"envmap_resources": [{"name": "sky", "path": "hdr/broken.hdr"}]})");
    Project project("q");
    projectMakeCurrent(&project);
    // Loading still succeeds as a whole: one unreadable picture costs only its own entry.
    const std::string log = capturedLog([&] { ASSERT_TRUE(LoadResources(project.ResourcesPath())); });
    EXPECT_EQ(get_by_name_type("sky", PinTypeEnvmap), nullptr);
    EXPECT_NE(log.find("Unable to read <hdr/broken.hdr>"), std::string::npos) << log;
}

// A file that ends early is drawn with the rows it holds and says so once; no cache entry is made of it, so that every
// run decodes it and says so again.
TEST_F(EnvmapLoadingTest, AnEnvironmentMapThatEndsEarlyIsDrawnSaysSoAndIsNotCached)
{
    const std::string whole = regionsHdr(64, 32);
    // A row takes 64 * 4 = 256 bytes, so 2048 bytes are cut off. This relies on hdrEncode writing
    // four bytes per pixel without run-length packing.
    const std::string cut = whole.substr(0, whole.size() - 64 * 4 * 8); // the last eight rows are missing
    writeAsset("hdr/cut.hdr", cut);
    writeAsset("projects/c/resources.json", R"({"envmap_resources": [{"name": "sky", "path": "hdr/cut.hdr"}]})");
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    // The file name is derived from the result's type, face size and mip count, with
    // bit_width(1024) = 11, and from the source bytes; these must match what the loader uses, or
    // the last check would look at an unrelated file.
    const std::string cacheFile = cubeCacheFileFor(
        {envmapResultType(Rgb32F), uint32_t(kEnvmapFaceSize), uint32_t(std::bit_width(uint32_t(kEnvmapFaceSize)))},
        bytes, 2.0f);
    ASSERT_FALSE(cacheFile.empty());
    // An entry left by an earlier run would make the final existence check fail.
    std::filesystem::remove(cacheFile);
    Project project("c");
    projectMakeCurrent(&project);
    const std::string log = capturedLog([&] { ASSERT_TRUE(LoadResources(project.ResourcesPath())); });
    const auto* record = static_cast<EnvmapResource*>(get_by_name_type("sky", PinTypeEnvmap));
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->envmap, nullptr);
    const std::string line = "\"<hdr/cut.hdr> ends early: it holds 24 of its 32 rows of pixels; the rows below are "
                             "black\"";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log; // once, not again for the thumbnail
    EXPECT_FALSE(std::filesystem::exists(cacheFile));
}
