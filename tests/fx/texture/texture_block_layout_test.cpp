/*
 * Packs the uniform blocks of the post effects, texture generators and processors in C++ and
 * compares each with the layout its shader declares. The table kPackedBlocks ties a shader and a
 * block name to a component type and a pack function. The pack functions bring packers of
 * different signatures to the one form the table takes. The test at the end first checks that the
 * table is complete for image components, then makes the component of each row and compares the
 * two sides.
 */
#include "custom_program_texts.h"
#include "fx/texture/post_custom.h"
#include "fx/texture/post_depth_of_field.h"
#include "fx/texture/post_distortion.h"
#include "fx/texture/post_grading.h"
#include "fx/texture/post_simple_image.h"
#include "fx/texture/texgen_gbuffer.h"
#include "fx/texture/texproc_merge.h"
#include "packed_block_check.h"
#include "scene/camera.h"
#include "shaders/template_texts.h"
#include "texture_gpu_fixture.h"

#include <memory>

namespace
{
// The post effects' and texture generators' blocks against the shaders that declare them; the components make
// their programs, hence a device.
class TextureBlockLayoutTest : public TextureComponentGpuTest
{
  protected:
    void SetUp() override
    {
        // The base fixture comes first because the stage layouts use its temporary directory.
        TextureComponentGpuTest::SetUp();
        stages = std::make_unique<StageLayouts>(dir.path / "tmp", QV_TEST_ASSET_DIR);
    }
    void TearDown() override
    {
        // Released by hand before the base fixture shuts down. Left to its destructor, the member
        // would live on until after TearDown.
        stages.reset();
        TextureComponentGpuTest::TearDown();
    }
    std::unique_ptr<StageLayouts> stages;
};

// The cast is unchecked: T must be the class that the row's component type name creates.
template <class T> GpuBlock packGrading(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    return static_cast<T*>(effect)->Params(layout, 320, 180);
}

GpuBlock packGlow(const BlockLayoutInfo* layout, EngineComponent*)
{
    // The blur and merge parameters share one block, so the merge is packed on top of the blur's
    // result and both sets of members are filled. No component state is read, hence the unnamed
    // argument.
    return glowMergeParams(glowBlurParams(layout, 160, 90, {}, {}, 1.0f, 0), 320, 180);
}

GpuBlock packDepthOfField(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    // A default camera and a 0.016 s step are enough here, since the layout is under test and not
    // the picture.
    return static_cast<postdepthoffieldfx*>(effect)->Params(layout, Camera{}, 320, 180, 0.016f);
}

GpuBlock packCustom(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    // The parameters come from plain arguments first; fill then takes the component and returns
    // the finished block.
    return customPostParams(layout, 320, 180, {0, 0}, {0, 0, 0}).fill(*effect);
}

GpuBlock packExternal(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    return externalPostParams(layout, {0, 0, 0}).fill(*effect);
}

GpuBlock packSimpleImage(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    return static_cast<postsimpleimage2dfx*>(effect)->Params(layout, {}, {}, 320, 180);
}

GpuBlock packDisplace(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    return displaceParams(layout, 320, 180, 0, {0, 0, 0}).fill(*effect);
}

GpuBlock packAberration(const BlockLayoutInfo* layout, EngineComponent* effect)
{
    return aberrationParams(layout, 320, 180, {0, 0}, 0).fill(*effect);
}

template <class T> GpuBlock packGenerator(const BlockLayoutInfo* layout, EngineComponent* generator)
{
    // The generators' Block methods share one signature, so one template serves the four
    // generators in the table. As above, T has to match the row's type name.
    return static_cast<T*>(generator)->Block(layout, 64, 32);
}

GpuBlock packMerge(const BlockLayoutInfo* layout, EngineComponent* merge)
{
    return static_cast<texprocessmergefx*>(merge)->Block(layout, 64, 32, 0, 0);
}

// The table below takes c_str() of these strings while it is being initialised. Globals of one
// file are initialised in order, so both strings must stay defined above it.
const std::string kTexGenCustomText = texGenCustomReadingItsBlock();
const std::string kTexProcessCustomText = texProcessCustomReadingItsBlock();

GpuBlock packCustomGenerator(const BlockLayoutInfo* layout, EngineComponent* generator)
{
    return texGenCustomParams(layout, 64, 32).fill(*generator);
}

GpuBlock packCustomProcessor(const BlockLayoutInfo* layout, EngineComponent* processor)
{
    return texProcessCustomParams(layout, 64, 32, 0).fill(*processor);
}

// A row gives the shader file, stage, block name, component type, pack function, then optional
// defines and program text. Rows that carry a text use a plain name in place of a path. The
// defines choose the variant to compile, such as PASS_BLUR for the glow block. A new block of an
// image component needs a row here, or the completeness check in the test fails.
const PackedBlock kPackedBlocks[] = {
    {"shaders/post/glow.fsh", ShaderStageFragment, kGlowBlock, "PostGlow", packGlow, {{"PASS_BLUR", "1"}}},
    {"shaders/post/tonemap.fsh", ShaderStageFragment, kTonemapBlock, "PostTonemap", packGrading<posttonemapfx>},
    {"shaders/post/color_mixer.fsh", ShaderStageFragment, kColorMixerBlock, "PostColorMixer",
     packGrading<postcolormixerfx>},
    {"shaders/post/single_pass_depth_of_field_coc.fsh", ShaderStageFragment, kDepthOfFieldBlock, "PostDepthOfField",
     packDepthOfField},
    {"post_custom",
     ShaderStageFragment,
     kCustomPostBlock,
     "PostCustom",
     packCustom,
     {{"INLINE_POSTPROCESS_BLOCK", PostCustomDefaultBlock}},
     PostCustomFragmentTemplate},
    {"shaders/custom/post/template.fsh", ShaderStageFragment, kExternalPostBlock, "PostCustomExternal", packExternal},
    {"shaders/post/simple_image_2d.fsh", ShaderStageFragment, kSimpleImageBlock, "PostSimpleImage2D", packSimpleImage},
    {"shaders/post/displace.fsh", ShaderStageFragment, kDisplaceBlock, "PostDisplace", packDisplace},
    {"shaders/blur/radial.fsh", ShaderStageFragment, kAberrationBlock, "PostAberration", packAberration},
    {"shaders/post/screenshot_accumulate.comp", ShaderStageCompute, kScreenshotBlock, "PostScreenshot",
     [](const BlockLayoutInfo* layout, EngineComponent*) { return screenshotParams(layout, true); }},
    {"shaders/post/from_depth.comp", ShaderStageCompute, kFromDepthBlock, "TextureGeneratorFromDepth",
     packGenerator<texgenfromdepthfx>},
    {"shaders/post/mask_from_depth.comp", ShaderStageCompute, kMaskFromDepthBlock, "TextureGeneratorMaskFromDepth",
     packGenerator<texgenmaskfromdepthfx>},
    {"shaders/post/mask_from_tags.comp", ShaderStageCompute, kMaskFromTagsBlock, "TextureGeneratorMaskFromTags",
     packGenerator<texgenmaskfromtagsfx>},
    {"shaders/post/from_normals.comp", ShaderStageCompute, kFromNormalBlock, "TextureGeneratorFromNormal",
     packGenerator<texgenfromnormalfx>},
    {"shaders/texture_processing/texproc_merge.comp",
     ShaderStageCompute,
     kTextureProcessBlock,
     "TexProcessMerge",
     packMerge,
     {{"OUTPUT_FORMAT", "rgba16f"}}},
    {"texgen_custom",
     ShaderStageFragment,
     TexGenCustomParamsBuffer,
     "TextureGeneratorCustom",
     packCustomGenerator,
     {},
     kTexGenCustomText.c_str()},
    {"texprocess_custom",
     ShaderStageCompute,
     kTextureProcessBlock,
     "TexProcessCustom",
     packCustomProcessor,
     {{"OUTPUT_FORMAT", "rgba8"}},
     kTexProcessCustomText.c_str()},
};
} // namespace

// A field renamed, retyped or added on either side of a post effect's or generator's block fails here, and so
// does a block that an image type's rows fill without a check here.
TEST_F(TextureBlockLayoutTest, EveryPackedBlockMatchesTheShader)
{
    expectEveryFilledBlockChecked(ComponentKind::Image, kPackedBlocks);
    // The type name serves as the node's name too, so the component made for a row can be told
    // from the others.
    expectEveryBlockMatches(*stages, kPackedBlocks,
                            [this](const char* type) { return make<EngineComponent>(type, type); });
}
