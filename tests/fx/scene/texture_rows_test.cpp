// Every kind of texture keeps its top row first, and every consumer shows it upright: an image file and a custom
// generator's texture, both red in their top half and blue in their bottom half, through the post effects, a
// texture processor and a surface's material.
#include "engine/api/image_files.h"
#include "fx/texture/post_custom.h"
#include "fx/texture/post_distortion.h"
#include "fx/texture/post_simple_image.h"
#include "fx/texture/texgen_custom.h"
#include "fx/texture/texproc_custom.h"
#include "graph/resource_registry.h"
#include "renderer/texture_loader.h"
#include "scene_drawing_fixture.h"

namespace
{
constexpr int32_t kSide = 16;     // both sources are kSide x kSide
constexpr int32_t W = 64, H = 32; // the post effects' targets

// Publishes a registered texture resource on an output pin, as a resource node does for a processor's input.
struct ResourcePin : EngineComponent
{
    explicit ResourcePin(Resource* resource)
        : EngineComponent(ComponentType::SceneGroup, "resource pin"), branch("resource pin", nullptr)
    {
        addOutputPin("out", PinTypeTexture)->value = resource;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    CvarTreeNode branch;
};

// The colours seen at the top and at the bottom of a picture.
struct Halves
{
    vec3 top, bottom;
};

class TextureRowsTest : public SceneDrawingTest
{
  public:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        source = fbCreate("test:post source");
        destination = fbCreate("test:post destination");
        fbAttach(source, 2, cachedTextureAcquire(W, H, Rgba8));
        fbAttach(destination, 2, cachedTextureAcquire(W, H, Rgba8));
        fbAttach(source, SlotDepth, cachedTextureAcquire(W, H, Depth32F));
        fbAttach(destination, SlotDepth, cachedTextureAcquire(W, H, Depth32F));
        fbUpdate(source);
        fbUpdate(destination);
    }

    void TearDown() override
    {
        for (GFXAPI::Framebuffer* framebuffer : {source, destination})
        {
            for (int32_t slot : {2, int32_t(SlotDepth)})
                cachedTextureRelease(framebuffer->attachments[slot].texture);
            fbDestroy(framebuffer);
        }
        SceneDrawingTest::TearDown();
    }

    // A PNG file, red above blue, loaded as the resource "file" from an asset folder of the test's own.
    std::string fileSource()
    {
        std::vector<uint8_t> pixels(size_t(kSide * kSide * 4), 255); // bottom row first
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
            {
                uint8_t* p = &pixels[size_t((y * kSide + x) * 4)];
                const bool top = y >= kSide / 2;
                p[0] = top ? 255 : 0;
                p[1] = 0;
                p[2] = top ? 0 : 255;
            }
        EXPECT_TRUE(saveScreenshotPng((dir.path / "halves.png").string(), pixels.data(), kSide, kSide));
        dataSetBasePath((dir.path.string() + "/").c_str());
        TextureHandle* texture = textureLoadImage("test:halves", "halves.png");
        dataSetBasePath(QV_TEST_ASSET_DIR);
        EXPECT_NE(texture, nullptr);
        ownedTextures.push_back(texture);
        registryAddTexture(currentRegistry, "file", texture);
        return "file";
    }

    // A custom generator painting red where its texture coordinate is in the top half.
    std::string generatorSource()
    {
        auto* generator = static_cast<texgencustomfx*>(componentRegistryCreate("TextureGeneratorCustom", "halves"));
        appendComponentToCurrentList(generator);
        generator->width.value.x = float(kSide);
        generator->height.value.x = float(kSide);
        generator->program.string_value = "in vec2 vTexcoord0;\nlayout(location = 0) out vec4 outColor;\n"
                                          "void main() { outColor = vTexcoord0.y < 0.5 ? vec4(1.0, 0.0, 0.0, 1.0) "
                                          ": vec4(0.0, 0.0, 1.0, 1.0); }\n";
        generator->PostConfigure();
        generator->process_frame(Timestep{});
        return "texgencustomfx/halves/Color";
    }

    // One post effect over a grey source, read at the middle column a quarter from the top and from the bottom.
    Halves post(PostprocessCallbacks& effect)
    {
        txtClearColorNow(postColor(source), {{0.5f, 0.5f, 0.5f, 1.0f}});
        if (effect.setup)
            effect.setup(nullptr, Timestep{});
        effect.render(nullptr, source, destination, Renderer::Deferred, Timestep{});
        std::vector<uint8_t> pixels(size_t(W * H * 4));
        EXPECT_TRUE(txtReadPixels(postColor(destination), pixels.data())); // bottom row first
        auto at = [&](int32_t rowFromTop)
        {
            const uint8_t* p = &pixels[size_t(((H - 1 - rowFromTop) * W + W / 2) * 4)];
            return vec3{float(p[0]), float(p[1]), float(p[2])};
        };
        return {at(H / 4), at(3 * H / 4)};
    }

    Halves simpleImage(const std::string& texture)
    {
        auto* image = static_cast<postsimpleimage2dfx*>(componentRegistryCreate("PostSimpleImage2D", "image"));
        appendComponentToCurrentList(image);
        image->colorTexture.string_value = texture;
        return post(image->post);
    }

    Halves customPost(const std::string& texture)
    {
        auto* custom = static_cast<postcustomfx*>(componentRegistryCreate("PostCustom", "custom"));
        appendComponentToCurrentList(custom);
        custom->texture1.string_value = texture;
        custom->program.string_value = "\n{\n    outColor = texture(sImage1, vTexcoord1);\n}\n";
        return post(custom->post);
    }

    Halves displace(const std::string& texture)
    {
        auto* displace = static_cast<postdisplacefx*>(componentRegistryCreate("PostDisplace", "displace"));
        appendComponentToCurrentList(displace);
        displace->displacedImage.string_value = texture;
        return post(displace->post);
    }

    // A processor whose program copies its source, shown by Simple Image 2D.
    Halves processor(const std::string& texture)
    {
        auto* pin = new ResourcePin(get_by_name_type(texture, PinTypeTexture));
        appendComponentToCurrentList(pin);
        auto* processor =
            static_cast<texprocesscustomfx*>(componentRegistryCreate("TexProcessCustom", ("rows " + tag).c_str()));
        appendComponentToCurrentList(processor);
        processor->exportOutput.value.x = 1.0f;
        processor->program.string_value = "#version 460\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                                          "uniform sampler2D sSource;\nlayout(OUTPUT_FORMAT) uniform image2D imDest;\n"
                                          "void main() { ivec2 p = ivec2(gl_GlobalInvocationID.xy); "
                                          "imageStore(imDest, p, texelFetch(sSource, p, 0)); }\n";
        InputPin* input = processor->FindInput("txt color");
        input->connections = {pin->allOutputs.front()->id};
        processor->OnInputChanged(input->id);
        processor->Generate(Timestep{});
        return simpleImage("texprocesscustomfx/rows " + tag + "/Color");
    }

    // A double-sided XY plane facing the camera, the texture as its albedo, lit from the camera's side.
    Halves surface(const std::string& texture)
    {
        if (!screen)
        {
            sphere->hidden.value.x = 1.0f;
            sphere->shadowCast.value.x = 0.0f;
            screen = static_cast<primitivefx*>(create("Primitive", "screen"));
            screen->type.value.x = 5.0f;
            screen->radius1.value.x = 1.0f;
            screen->position.value = {0, 1.5f, 0, 0};
            screen->materialSlots[0].diffuse.value = {1, 1, 1, 1};
            player->FindInput("fx")->connections.push_back(output(screen, "obj")->id);
            group->childInput->connections.push_back(screen->entityOutput->id);
            light->position.value = {0, 3, -6, 0};
            light->PostConfigure();
            player->PostConfigure();
        }
        screen->materialSlots[0].albedoTexture.string_value = texture;
        screen->PostConfigure();
        render();
        const std::vector<uint8_t> frame = render();
        return {colour(frame, {0, 2.1f, 0}), colour(frame, {0, 0.9f, 0})};
    }

    GFXAPI::Framebuffer* source = nullptr;
    GFXAPI::Framebuffer* destination = nullptr;
    std::string tag; // names the components made for one source
    primitivefx* screen = nullptr;
};
} // namespace

TEST_F(TextureRowsTest, FileImagesAndGeneratedTexturesAreUprightInEveryConsumer)
{
    using Make = std::string (TextureRowsTest::*)();
    using Show = Halves (TextureRowsTest::*)(const std::string&);
    const std::pair<const char*, Make> sources[] = {{"image file", &TextureRowsTest::fileSource},
                                                    {"custom generator", &TextureRowsTest::generatorSource}};
    const std::pair<const char*, Show> consumers[] = {{"Simple Image 2D", &TextureRowsTest::simpleImage},
                                                      {"custom post", &TextureRowsTest::customPost},
                                                      {"displace", &TextureRowsTest::displace},
                                                      {"custom processor", &TextureRowsTest::processor},
                                                      {"surface material", &TextureRowsTest::surface}};
    for (const auto& [sourceName, make] : sources)
    {
        tag = sourceName;
        const std::string texture = (this->*make)();
        for (const auto& [consumerName, show] : consumers)
        {
            const Halves seen = (this->*show)(texture);
            EXPECT_GT(seen.top.x, seen.top.z + 40.0f) << sourceName << " through " << consumerName << ": top";
            EXPECT_GT(seen.bottom.z, seen.bottom.x + 40.0f) << sourceName << " through " << consumerName << ": bottom";
        }
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}
