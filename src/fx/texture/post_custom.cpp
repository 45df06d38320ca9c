/*
 * Runs two kinds of user shader as post effects. For postcustomfx, an edit of `program` only sets
 * a countdown; setup_frame, called through the post resource's setup callback, counts it down and
 * compiles, and Render draws with whatever `current` then holds. postcustomexternalfx compiles as
 * soon as it is configured or its path changes, and takes its block's layout from the template.
 * Both hand replaced programs to `retiredPrograms` and copy the source through when a draw is
 * refused.
 */
#include "fx/texture/post_custom.h"

#include "core/data_files.h"
#include "core/log.h"
#include "engine/api/grd_framebuffer.h"
#include "graph/component_naming.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

namespace
{
using namespace declare;

// Not constexpr: the template texts live in another unit.
const CvarDescriptor kCustomCvars[] = {
    Float("Param1", 1, 0, 10, Animatable).fills(kCustomPostBlock, "params.param1"),
    Float("Param2", 1, 0, 10, Animatable).fills(kCustomPostBlock, "params.param2"),
    ResourceName(&postcustomfx::texture1, "Texture1", "", PinTypeTexture),
    ResourceName(&postcustomfx::texture2, "Texture2", "", PinTypeTexture),
    ResourceName(&postcustomfx::texture3, "Texture3", "", PinTypeTexture),
    Text(&postcustomfx::templateText, "Template", PostCustomFragmentTemplate, InfoOnly),
    Text(&postcustomfx::program, "program", PostCustomDefaultBlock),
};

// The labels count from 1 and the block's array from 0, so "Param 4" lands in params[3]. The
// default path is the same template that externalLayout reads the block from.
constexpr CvarDescriptor kExternalCvars[] = {
    Float("Param 1", 1, 0, 10, Animatable).fills(kExternalPostBlock, "params[0]"),
    Float("Param 2", 1, 0, 10, Animatable).fills(kExternalPostBlock, "params[1]"),
    Float("Param 3", 1, 0, 10, Animatable).fills(kExternalPostBlock, "params[2]"),
    Float("Param 4", 1, 0, 10, Animatable).fills(kExternalPostBlock, "params[3]"),
    Color("Color 1", {1, 1, 1, 1}).fills(kExternalPostBlock, "color1"),
    Color("Color 2", {1, 1, 1, 1}).fills(kExternalPostBlock, "color2"),
    ResourceName(&postcustomexternalfx::texture1, "Texture 1", "", PinTypeTexture),
    ResourceName(&postcustomexternalfx::texture2, "Texture 2", "", PinTypeTexture),
    ResourceName(&postcustomexternalfx::texture3, "Texture 3", "", PinTypeTexture),
    Text(&postcustomexternalfx::path, "path", kExternalPostTemplate, OneLine),
};

constexpr PinDescriptor kCustomPins[] = {Output<&postcustomfx::post>("post", PinTypePostEffect)};
constexpr PinDescriptor kExternalPins[] = {Output<&postcustomexternalfx::post>("post", PinTypePostEffect)};

// The current layer's G-buffer images, or white where no layer exists.
void bindGBuffer(TextureBindings& textures)
{
    // Null outside a deferred layer. Each lookup below then yields null and white is bound, so the
    // sampler names are filled either way.
    const DeferredRendererState* state = currentDeferredState;
    const auto attachment = [](const GFXAPI::Framebuffer* framebuffer, int32_t slot)
    { return framebuffer ? framebuffer->attachments[slot].texture : nullptr; };
    textures["sAlbedo"] = postTextureOrWhite(state ? attachment(state->deep, 2) : nullptr, 4);
    textures["sTextureDepth"] = postTextureOrWhite(state ? attachment(state->deep, SlotDepth) : nullptr, 4);
    textures["sNormalMaterial"] = postTextureOrWhite(state ? attachment(state->deep, 3) : nullptr, 4);
    textures["sMetalnessRoughnessMaterialTags"] = postTextureOrWhite(state ? attachment(state->deep, 4) : nullptr, 4);
    // The shadow sits in slot 2 of its own framebuffer, not in the one that gives the other four
    // images.
    textures["sShadow"] = postTextureOrWhite(state ? attachment(state->deepShadow, 2) : nullptr, 4);
}
} // namespace

const ComponentDescriptor postcustomfx::descriptor = describeComponent<postcustomfx>(
    {ComponentType::PostCustom, "PostCustom", ComponentKind::Image, "Post: Custom"}, kCustomCvars, kCustomPins);
// Takes the layout from the template, not from the user's file, so the member names in
// kExternalCvars hold whatever the user's shader declares. The result points into the stage kept
// below and isn't the caller's to free; it is null when the template doesn't load or lacks the
// block.
const BlockLayoutInfo* postcustomexternalfx::externalLayout()
{
    // Loaded once it builds, and kept.
    static std::shared_ptr<Shader> stage;
    // A stage without SPIR-V counts as not built, so the load is tried again on each call until
    // one succeeds.
    if (!stage || stage->reflection.spirv.empty())
        stage = shaderLoadFile(kExternalPostTemplate, ShaderStageFragment, {});
    if (!stage)
        return nullptr;
    const auto found = stage->reflection.block_layouts.find(kExternalPostBlock);
    return found == stage->reflection.block_layouts.end() ? nullptr : &found->second;
}

const ComponentDescriptor postcustomexternalfx::descriptor = describeComponent<postcustomexternalfx>(
    {ComponentType::PostCustomExternal, "PostCustomExternal", ComponentKind::Image, "Post: CustomExternal"},
    kExternalCvars, kExternalPins);
// Stands after both descriptors because initialisation within one unit follows the order of
// definition.
static const ComponentRegistration registration{&postcustomfx::descriptor, &postcustomexternalfx::descriptor};

// Swapping in null hands the last program to the retired list instead of dropping the pointer.
postcustomfx::~postcustomfx() { retiredPrograms.replace(current, nullptr); }

void postcustomfx::Build()
{
    // The callback captures `this`, so it must not be called after the component is gone.
    post.setup = [this](Camera*, Timestep) { setup_frame(); };
}

void postcustomfx::VariableResourceModified(Cvar* cvar)
{
    // Each edit restarts the wait, so a burst of typing leads to one compile after the last change
    // rather than one per keystroke.
    if (cvar == &program)
        countdown = 50;
}

void postcustomfx::VariableTextSettled(Cvar* cvar)
{
    // A finished edit needs no wait: 1 makes the next setup_frame build.
    if (cvar == &program)
        countdown = 1;
    else
        VariableResourceModified(cvar);
}

void postcustomfx::setup_frame()
{
    // Comes before a possible replace below, so a program retired in this call is not offered for
    // release until a later setup.
    retiredPrograms.release();
    if (countdown == 1 || !current)
    {
        // The compiler's lines name the text by its project too: copied projects share their nodes' names.
        const std::string textName = componentTextName(*this);
        std::string block;
        shaderAppendNamedText(block, textName, program.string_value);
        // The user's text reaches the template as the value of this define, so it is compiled as
        // part of the template's fragment code.
        const ShaderDefines defines = {{"INLINE_POSTPROCESS_BLOCK", block}};
        retiredPrograms.replace(current, shaderCreateProgramFromStrings(name, PostCustomVertexTemplate,
                                                                        PostCustomFragmentTemplate, defines));
        // Cleared even when the build failed. A program that exists but has errors is therefore
        // not recompiled each frame; it waits for the next edit. Only a null `current` brings the
        // build back at the next setup.
        countdown = 0;
        buildReport.built(textName, current);
        if (postProgramUsable(current))
            LOG_INFO("setup_frame", __LINE__, "Compiled shader from:<%s>", program.string_value.c_str());
        else
            LOG_ERROR("setup_frame", __LINE__, "Failed to compile shader from:<%s>", program.string_value.c_str());
    }
    else if (buildReport.rebuiltInPlace(current))
        buildReport.rebuilt(componentTextName(*this), current, "the effect passes its picture through");
    // After an edit the first setup sees 50 and leaves 49; the fiftieth sees 1 and builds. A build
    // has already set 0, which stays 0 here.
    if (countdown > 0)
        countdown--;
}

void postcustomfx::Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    PostMarker marker("postcustomfx", name);
    TextureBindings textures;
    const Cvar* const userTextures[3] = {&texture1, &texture2, &texture3};
    const std::array<int32_t, 3> flips = postBindUserTextures(textures, userTextures);
    // The size is the source's, not the destination's. The derived members are set first, then
    // fill adds Param1 and Param2 from their descriptor rows.
    const GpuBlock block = customPostParams(shaderProgramBlockLayout(current, kCustomPostBlock), fbWidth(source),
                                            fbHeight(source), cameraJitter(postCamera(camera)), flips)
                               .fill(*this);
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers[kCustomPostBlock] = bufferRangeOf(block);
    postBindQuadVertices(buffers);
    if (!postDraw(current, destination, textures, buffers, {postColor(source)}, &marker.label))
        postPassThrough(source, destination);
}

postcustomexternalfx::~postcustomexternalfx() { retiredPrograms.replace(program, nullptr); }

void postcustomexternalfx::PreConfigure()
{
    // The check runs before the path reaches the compiler, so a path that fails it is never
    // loaded.
    if (!dataPathConfined(path.string_value))
    {
        LOG_ERROR("postcustomexternalfx::PreConfigure", __LINE__,
                  "Shader path <%s> must be relative and stay inside the asset folder", path.string_value.c_str());
        // Drops the previous program as well; otherwise the node would go on drawing with a shader
        // that its path no longer names.
        retiredPrograms.replace(program, nullptr);
        return;
    }
    retiredPrograms.replace(program, shaderCreateProgramVsFs("shaders/custom/post/default.vsh", path.string_value, {}));
}

// Repeats the check and the load, so `program` follows the value that `path` holds at this point.
void postcustomexternalfx::PostConfigure() { PreConfigure(); }

void postcustomexternalfx::VariableResourceModified(Cvar* cvar)
{
    if (cvar == &path)
        PreConfigure();
}

void postcustomexternalfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    // Build installs no setup callback for this effect, so retired programs are released here,
    // once per Render.
    retiredPrograms.release();
    PostMarker marker("postcustomexternalfx", name);
    TextureBindings textures;
    const Cvar* const userTextures[3] = {&texture1, &texture2, &texture3};
    const std::array<int32_t, 3> flips = postBindUserTextures(textures, userTextures);
    const GpuBlock block = externalPostParams(externalLayout(), flips).fill(*this);
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers[kExternalPostBlock] = bufferRangeOf(block);
    bindGBuffer(textures);
    // False means nothing was drawn; copying the source keeps the chain's picture intact.
    if (!postDraw(program, destination, textures, buffers, {postColor(source)}, &marker.label))
        postPassThrough(source, destination);
}
