/*
 * Drives the resource manager's drop, replace, reload and delete calls on a graphics device and
 * checks what they leave in the registry, in the log and in device memory. A test writes a file
 * into the temporary asset folder, hands its absolute path to the manager through the fixture,
 * then follows the returned record to its texture or looks the record up by name and type. The
 * tests share the global current project and registry, so a change of a project's registry is
 * followed by projectMakeCurrent before anything is looked up. Textures are released some frames
 * after they are given up, which is why the memory tests begin several new frames before they
 * measure.
 */
#include "core/project.h"
#include "cvar_editing_test_support.h"
#include "editor/resource_manager.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "graph/graph_manager.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "headless_ui.h"
#include "log_capture.h"
#include "platform/png_writer.h"
#include "render_test_support.h"
#include "renderer/texture_loader.h"
#include "scene/geometry_information.h"
#include "scene/lwo_import.h"
#include "scene/object.h"
#include "tools/model_writers.h"
#include "tools/radiance_hdr.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A temporary asset folder holding the repository's shaders, with an empty project current.
class ResourceManagerGpuTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // The shaders are hard-linked, not copied: the temporary folder has to be on the same file
        // system as the repository, and a write into one of these files would change the
        // repository's own.
        fs::copy(fs::path(QV_ASSETS_DIR) / "shaders", dir.path / "assets/shaders",
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
        // The registry is attached before the project is made current, because lookups by name go
        // through the current project's registry.
        project.registry = &registry;
        projectList = {&project};
        projectMakeCurrent(&project);
        // As a graph load does: the components hear of the records that change.
        graphManagerRegisterModified();
    }
    void TearDown() override
    {
        // The globals let go of the fixture's project first, since they hold its address and the
        // next test builds a new one. The textures go next, while the render fixture below is
        // still set up; its own teardown comes last.
        projectMakeCurrent(nullptr);
        projectList.clear();
        // The textures loaded for the records belong to the project, which a test frees here.
        for (const std::unique_ptr<Resource>& record : registry.owned)
            if (auto* image = dynamic_cast<TextureResource*>(record.get()))
                txtDestroy(std::exchange(image->texture, nullptr));
            else if (auto* envmap = dynamic_cast<EnvmapResource*>(record.get()))
            {
                txtDestroy(envmap->envmap);
                txtDestroy(envmap->thumbnail);
            }
        RenderTest::TearDown();
    }

    // An opaque image whose top half is red and bottom half blue.
    void writePng(const std::string& path, uint32_t width, uint32_t height)
    {
        // Filling with 255 makes the image opaque, because the loop below writes the three colour
        // bytes and leaves alpha alone.
        std::vector<uint8_t> pixels(size_t(width) * height * 4, 255);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
                // The halves are split by integer division: at height 24 rows 0 to 11 are red,
                // while at height 1 the half is 0 and the single row is blue.
                p[0] = y < height / 2 ? 255 : 0;
                p[1] = 0;
                p[2] = y < height / 2 ? 0 : 255;
            }
        std::vector<uint8_t> file;
        // A failed ASSERT leaves this helper but not the test that called it; the test then goes
        // on without the file and fails at its drop.
        ASSERT_TRUE(pngWriterEncode(pixels.data(), width, height, 4, file));
        writeAsset(path, std::string(file.begin(), file.end()));
    }
    // Gives the manager an absolute path, as a drop from the desktop does, and returns its answer:
    // the new record, or null when nothing was added at once.
    Resource* drop(const std::string& path) { return resourceManagerAddDropped((dir.path / "assets" / path).string()); }

    ResourceRegistry registry;
    Project project{"p"};
};

// The bounds of a drawn quad in pixels, with the texture coordinate found at its top left corner,
// which shows whether the picture is upright.
struct Rect
{
    ImVec2 min, max, uvMin;
};

// The textured rectangles of a frame other than the font's, in drawing order.
std::vector<Rect> imageRects(const ImDrawData* data, ImTextureID font)
{
    std::vector<Rect> rects;
    for (int l = 0; l < data->CmdListsCount; ++l)
    {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer)
        {
            // Text and plain shapes are drawn with the font's texture, so leaving it out keeps
            // just the pictures.
            if (cmd.UserCallback || cmd.TextureId == font)
                continue;
            // A picture is two triangles, hence six indices. Pictures that share a texture can
            // share a command, so one command may give several rectangles; a remainder of fewer
            // than six indices is passed over.
            for (unsigned int i = 0; i + 6 <= cmd.ElemCount; i += 6)
            {
                // The bounds start inside out, so that the first vertex sets both of them.
                Rect rect{{1e9f, 1e9f}, {-1e9f, -1e9f}, {}};
                for (unsigned int k = 0; k < 6; ++k)
                {
                    // Indices count from the command's own vertex offset, so it has to be added
                    // before the list's vertex buffer is read.
                    const ImDrawVert& v =
                        list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i + k)])];
                    // Compared before the bounds grow: a vertex at or beyond the top left of those
                    // seen so far takes over the coordinate. The true corner passes this test
                    // wherever it comes in the order, and after it no other corner does.
                    if (v.pos.x <= rect.min.x && v.pos.y <= rect.min.y)
                        rect.uvMin = v.uv;
                    rect.min = ImVec2(std::min(rect.min.x, v.pos.x), std::min(rect.min.y, v.pos.y));
                    rect.max = ImVec2(std::max(rect.max.x, v.pos.x), std::max(rect.max.y, v.pos.y));
                }
                rects.push_back(rect);
            }
        }
    }
    return rects;
}
} // namespace

TEST_F(ResourceManagerGpuTest, DroppedImagesGetAFullMipChainAndBadOnesAreLogged)
{
    // A full chain halves the longer side down to 1, so it has floor(log2(longer side)) + 1
    // levels: 40 gives 5 + 1 = 6, 1 gives 1, and 1024 gives 10 + 1 = 11 although the other side is
    // just 16. The extensions differ in case, and the names must keep that case.
    const struct
    {
        const char* path;
        uint32_t width, height;
        int32_t mips;
    } cases[] = {{"img/wide.PNG", 40, 24, 6}, {"img/one.png", 1, 1, 1}, {"img/tall.Png", 16, 1024, 11}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        writePng(c.path, c.width, c.height);
        auto* image = dynamic_cast<TextureResource*>(drop(c.path));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->name, c.path);
        EXPECT_EQ(image->sourcePath, c.path);
        EXPECT_EQ(get_by_name_type(c.path, PinTypeTexture), image);
        ASSERT_NE(image->texture, nullptr);
        EXPECT_EQ(image->texture->width, int32_t(c.width));
        EXPECT_EQ(image->texture->height, int32_t(c.height));
        EXPECT_EQ(image->texture->mips, c.mips);
        // The level count is checked in two places, on the handle and in the record kept under its
        // id, since the two could disagree.
        EXPECT_EQ(txtGetRecord(image->texture->id).mips, uint32_t(c.mips));
    }

    // Has the right extension but no PNG data, so it gets as far as the decoder, while the missing
    // file below fails at opening.
    writeAsset("img/bad.png", "not a png at all");
    const std::string log = capturedLog(
        [&]
        {
            EXPECT_EQ(drop("img/bad.png"), nullptr);
            EXPECT_EQ(drop("img/missing.png"), nullptr);
        });
    EXPECT_NE(log.find("<img/bad.png>"), std::string::npos) << log;
    EXPECT_NE(log.find(errorLine("GFXAPI::imgLoad", "Failed to open file <img/missing.png>")), std::string::npos)
        << log;
    // Three entries for the three good images: neither failed drop left a record behind.
    EXPECT_EQ(registry.resources.size(), 3u);
}

TEST_F(ResourceManagerGpuTest, DroppedHdrBecomesAnEnvironmentMapWithAThumbnailOfItsColours)
{
    const int32_t width = 128, height = 32;
    std::vector<float> rgb;
    // One colour over the whole map, so the expected thumbnail does not depend on how it is
    // filtered or which way up it is.
    for (int32_t i = 0; i < width * height; ++i)
        rgb.insert(rgb.end(), {1.0f, 0.5f, 0.25f});
    writeAsset("maps/Sky.HDR", hdrEncode(width, height, rgb));

    auto* envmap = dynamic_cast<EnvmapResource*>(drop("maps/Sky.HDR"));
    ASSERT_NE(envmap, nullptr);
    EXPECT_EQ(envmap->name, "maps/Sky.HDR");
    EXPECT_EQ(envmap->sourcePath, "maps/Sky.HDR");
    ASSERT_NE(envmap->envmap, nullptr);
    // The flat picture in the file has become a cube map, so its width and height say nothing
    // about this texture's size.
    EXPECT_EQ(envmap->envmap->kind, TextureCube);
    TextureHandle* thumbnail = envmap->thumbnail;
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->name, "maps/Sky.HDR Thumbnail");
    // The thumbnail keeps the map's 4:1 shape: 128 x 32 becomes 64 x 16.
    EXPECT_EQ(thumbnail->width, 64);
    EXPECT_EQ(thumbnail->height, 16);
    std::vector<uint8_t> pixels(size_t(thumbnail->width) * thumbnail->height * 4);
    ASSERT_TRUE(txtReadPixels(thumbnail, pixels.data()));
    // Byte offsets of the first, a middle and the last pixel: 64 * 16 * 4 = 4096 bytes give 0,
    // 2048 and 4092, all multiples of 4, so at + 0 is a red byte.
    for (size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 4})
    {
        // The values are stored in proportion, without a gamma curve: 0.5 * 255 is about 128 and
        // 0.25 * 255 about 64. An sRGB curve would put 0.5 near 188, far outside the tolerance of
        // 2.
        EXPECT_NEAR(pixels[at + 0], 255, 2) << at;
        EXPECT_NEAR(pixels[at + 1], 128, 2) << at;
        EXPECT_NEAR(pixels[at + 2], 64, 2) << at;
    }
}

TEST_F(ResourceManagerGpuTest, ATallImageIsPreviewedUprightWithItsAspectClamped)
{
    // In true proportion this image would be 64 / 1024 * 16 = 1 pixel wide at a height of 64, so
    // the width of 16 expected below comes from the clamp.
    writePng("img/tall.png", 16, 1024);
    std::vector<std::string> dropped{(dir.path / "assets/img/tall.png").string()};
    HeadlessUi ui;
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    // The same body runs for three frames, but the drop is taken in the first: uiTakeDroppedFiles
    // empties the list, so later frames have nothing to add.
    ui.runFrames(3,
                 [&]
                 {
                     ImGui::SetNextWindowPos(ImVec2(0, 0));
                     ImGui::SetNextWindowSize(ImVec2(600, 700));
                     ImGui::Begin("Resource Manager");
                     uiTakeDroppedFiles(dropped);
                     uiDrawResourceManager();
                     ImGui::End();
                 });
    EXPECT_TRUE(dropped.empty());
    ASSERT_NE(get_by_name_type("img/tall.png", PinTypeTexture), nullptr);

    const std::vector<Rect> rects = imageRects(ui.drawData(), font);
    // An ASSERT, because rects[1] is read below and would lie past the end if one preview were
    // absent.
    ASSERT_EQ(rects.size(), 2u) << "the sampled preview and the point-sampled one";
    for (const Rect& rect : rects)
    {
        EXPECT_FLOAT_EQ(rect.max.x - rect.min.x, 16.0f);
        EXPECT_FLOAT_EQ(rect.max.y - rect.min.y, 64.0f);
        EXPECT_FLOAT_EQ(rect.uvMin.x, 0.0f);
        EXPECT_FLOAT_EQ(rect.uvMin.y, 0.0f) << "the top row of the file at the top";
    }
    // The two previews stand side by side, 10 pixels apart, in the order they were drawn.
    EXPECT_FLOAT_EQ(rects[1].min.x - rects[0].max.x, 10.0f);
    EXPECT_FLOAT_EQ(rects[1].min.y, rects[0].min.y);
}

TEST_F(ResourceManagerGpuTest, ReplacingAnImageMovesItsUsersToTheNewFileUnlessTheChoiceIsRefused)
{
    for (const char* path : {"img/a.png", "img/b.png", "img/c.png"})
        writePng(path, 8, 8);
    // a.png is the image to replace and c.png is dropped to occupy its name; b.png stays a file
    // without a record, so it is free to be chosen later.
    auto* old = dynamic_cast<TextureResource*>(drop("img/a.png"));
    ASSERT_NE(old, nullptr);
    ASSERT_NE(drop("img/c.png"), nullptr);
    SampleComponent first("first"), second("second");
    // Users refer to an image by its name in string_value, not by pointer, which is why a
    // replacement has to rewrite the string.
    first.ramp.string_value = second.ramp.string_value = "img/a.png";
    project.components = {&first, &second};
    projectMakeCurrent(&project);

    // Refused: a file that does not load, a name already registered, a path out of the asset folder.
    for (const char* refused : {"img/missing.png", "img/c.png", "../a.png"})
    {
        EXPECT_EQ(resourceManagerReplaceImage(old, refused), nullptr) << refused;
        EXPECT_EQ(get_by_name_type("img/a.png", PinTypeTexture), old) << refused;
        EXPECT_EQ(first.ramp.string_value, "img/a.png") << refused;
    }

    // The same file again: the record stays with a fresh texture, which its users hear of.
    const TextureHandle* before = old->texture;
    EXPECT_EQ(resourceManagerReplaceImage(old, "img/a.png"), old);
    // The old handle serves as an address to compare with and is not read, since its texture has
    // been replaced.
    EXPECT_NE(old->texture, before);
    EXPECT_EQ(get_by_name_type("img/a.png", PinTypeTexture), old);
    // The exchange also empties each list, so that the check after the next replacement sees that
    // replacement's notice alone.
    for (SampleComponent* user : {&first, &second})
        EXPECT_EQ(std::exchange(user->modified, {}), std::vector<Cvar*>{&user->ramp}) << user->name;

    TextureResource* replacement = resourceManagerReplaceImage(old, "img/b.png");
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->sourcePath, "img/b.png");
    ASSERT_NE(replacement->texture, nullptr);
    EXPECT_EQ(get_by_name_type("img/b.png", PinTypeTexture), replacement);
    // The record is known by its path, so moving to another file means a new name, and the old
    // name must lead nowhere.
    EXPECT_EQ(registry.resources.count("img/a.png"), 0u);
    for (SampleComponent* user : {&first, &second})
    {
        EXPECT_EQ(user->ramp.string_value, "img/b.png") << user->name;
        EXPECT_EQ(user->modified, std::vector<Cvar*>{&user->ramp}) << user->name;
    }
}

namespace
{
// Counts the bytes held by live allocations, not the larger blocks they are cut from, so a
// released texture shows even when the allocator keeps its block for later use.
VkDeviceSize deviceMemoryInUse()
{
    VmaTotalStatistics stats;
    vmaCalculateStatistics(GFXAPI::GetDeviceContext().allocator, &stats);
    return stats.total.statistics.allocationBytes;
}
} // namespace

// An artist reloads a picture after each save of it: each texture a reload replaces is released once the frames in
// flight are done, so device memory stays where one reload left it, and the node that names the picture hears of each
// one.
TEST_F(ResourceManagerGpuTest, TwentyReloadsOfAnImageKeepMemoryWhereOneLeftIt)
{
    writePng("img/big.png", 1024, 1024); // 5.6 MB with its mips
    auto* image = dynamic_cast<TextureResource*>(drop("img/big.png"));
    ASSERT_NE(image, nullptr);
    SampleComponent user("user");
    user.ramp.string_value = "img/big.png";
    project.components = {&user};
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    auto reload = [&]
    {
        EXPECT_TRUE(resourceManagerReloadImage(image));
        // Begins one frame more than there are slots, three for two slots, so that the slot in use
        // at the reload comes round again and its waiting textures are released.
        for (uint32_t frame = 0; frame <= ctx.frameSlotCount; ++frame)
            ctx.beginNextFrame();
    };
    reload();
    // Measured after one reload, so that whatever the first reload sets up for good is in the
    // baseline. The slack below is 4 MiB, less than one such texture with its mips, so even a
    // single one left behind would show.
    const VkDeviceSize afterOne = deviceMemoryInUse();
    for (int i = 1; i < 20; ++i)
        reload();
    // Resident memory is not compared: the CPU driver keeps a few kilobytes of every compute work group the mip
    // chain's dispatch runs, whoever made the texture.
    EXPECT_LT(deviceMemoryInUse(), afterOne + (4 << 20)) << "device memory grew from " << afterOne;
    // This list is never emptied, so it holds one notice for each reload: one before the baseline
    // and 19 after it.
    EXPECT_EQ(user.modified.size(), 20u);
    EXPECT_EQ(image->texture->width, 1024);
}

// What a drop made is given back at "Del", once the frames in flight are done.
TEST_F(ResourceManagerGpuTest, DeletingADroppedImageOrEnvironmentMapGivesItsDeviceMemoryBack)
{
    writePng("img/big.png", 1024, 1024);
    writeAsset("maps/sky.hdr", hdrEncode(128, 32, std::vector<float>(size_t(128) * 32 * 3, 0.5f)));
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    for (const char* path : {"img/big.png", "maps/sky.hdr"})
    {
        SCOPED_TRACE(path);
        // Taken anew for each file, so that what is left of the first does not count against the
        // second.
        const VkDeviceSize before = deviceMemoryInUse();
        Resource* dropped = drop(path);
        ASSERT_NE(dropped, nullptr);
        // The same 1 MiB line is used twice: the drop must rise above it, which proves that the
        // measurement sees the resource, and the deletion must fall back below it.
        EXPECT_GT(deviceMemoryInUse(), before + (1 << 20));
        resourceManagerDelete(dropped);
        for (uint32_t frame = 0; frame <= ctx.frameSlotCount; ++frame)
            ctx.beginNextFrame();
        EXPECT_LT(deviceMemoryInUse(), before + (1 << 20));
    }
}

// "Del" takes an image off the list and out of the next save whatever its name, and the same file dropped again is
// added at once: an image named otherwise, one dropped, one read from resources.json under its path.
TEST_F(ResourceManagerGpuTest, ADeletedImageIsGoneAndItsFileCanBeDroppedAgainWhateverItsName)
{
    writePng("img/crowd.png", 8, 8);
    // The name differs from the path, so the first deletion goes by one string and the drop that
    // follows registers another.
    writeAsset(project.ResourcesPath(), R"({"texture_resources": [{"name": "picture", "path": "img/crowd.png"}]})");
    textureLoaderInstall();
    ASSERT_TRUE(LoadResources(project.ResourcesPath()));
    // Returns a count rather than a yes or no, so a record listed twice fails too. It reads
    // currentRegistry at each call and therefore follows the change of registry in the last row.
    auto listed = [&](const std::string& name)
    {
        const std::vector<Resource*> images = registryListByType(currentRegistry, PinTypeTexture);
        return std::count_if(images.begin(), images.end(), [&](const Resource* image) { return image->name == name; });
    };
    // Writes resources.json before searching it, so each call also renews the file that the last
    // row loads. The search depends on the writer putting one space after the colon.
    auto saved = [&](const std::string& name)
    {
        EXPECT_TRUE(SaveResources(project.ResourcesPath()));
        const std::string text = readTextFile(dir.path / "assets" / project.ResourcesPath());
        return text.find("\"name\": \"" + name + "\"") != std::string::npos;
    };
    // Declared outside the loop because the project points to it until the fixture's registry is
    // put back at the end.
    ResourceRegistry restarted;
    const struct
    {
        const char* name;
        bool restart; // read from the saved resources.json first
    } rows[] = {{"picture", false}, {"img/crowd.png", false}, {"img/crowd.png", true}};
    // The rows build on each other: the first deletes "picture" and leaves the image under its
    // path, the second deletes that one and drops it again, and the third loads what the second
    // saved into an empty registry.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + (row.restart ? " read from the file" : ""));
        if (row.restart)
        {
            project.registry = &restarted;
            projectMakeCurrent(&project);
            ASSERT_TRUE(LoadResources(project.ResourcesPath()));
        }
        resourceManagerDelete(get_by_name_type(row.name, PinTypeTexture));
        EXPECT_EQ(listed(row.name), 0);
        EXPECT_FALSE(saved(row.name));
        Resource* dropped = drop("img/crowd.png");
        ASSERT_NE(dropped, nullptr);
        EXPECT_EQ(listed("img/crowd.png"), 1);
        EXPECT_TRUE(saved("img/crowd.png"));
    }
    // The project outlives this body but the local registry does not, so the fixture's registry
    // has to be current again before the return.
    project.registry = &registry;
    projectMakeCurrent(&project);
}

// The editor goes on drawing while a dropped model is imported in its own process: the drop returns at once and
// the model joins the registry of the project it was dropped on from a later frame, whichever project is shown then.
TEST_F(ResourceManagerGpuTest, ADroppedModelJoinsTheRegistryOnceItsImportEnds)
{
    lwoImporterSettings().program = QUORVANE_BINARY;
    const std::vector<uint8_t> box = sampleLwoBox({"box", false, {}});
    writeAsset("models/box.lwo", std::string(box.begin(), box.end()));
    // Null here means that the import has started, not that it failed; the lookup below shows that
    // nothing is registered yet. A model is named by its file name alone, unlike an image.
    EXPECT_EQ(drop("models/box.lwo"), nullptr);
    EXPECT_EQ(get_by_name_type("box.lwo", PinTypeObjects), nullptr);
    ResourceRegistry otherRegistry;
    Project other{"q"};
    other.registry = &otherRegistry;
    projectList.push_back(&other);
    projectMakeCurrent(&other);
    bool added = false;
    // Waits up to 600 * 100 ms, a minute, for the import. The assignment inside the condition ends
    // the loop without a last sleep once a model has joined.
    for (int frame = 0; frame < 600 && !added; ++frame)
        if (!(added = resourceManagerFinishModels()))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(added);
    // Finishing the import must not switch projects as a side effect, although the record goes to
    // a project that is not shown.
    EXPECT_EQ(currentProject, &other);
    EXPECT_EQ(get_by_name_type("box.lwo", PinTypeObjects), nullptr) << "the shown project gains nothing";
    projectMakeCurrent(&project);
    auto* objects = dynamic_cast<ObjectListResource*>(get_by_name_type("box.lwo", PinTypeObjects));
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->sourcePath, "models/box.lwo");
    ASSERT_EQ(objects->objects.size(), 1u);
    // A box has six faces of two triangles each.
    EXPECT_EQ(geometryTriangleCount(objects->objects[0]->geometry), 12);
}
