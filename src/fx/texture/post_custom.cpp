#include "fx/texture/post_custom.h"

#include "core/data_files.h"
#include "core/log.h"
#include "engine/api/grd_framebuffer.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

namespace
{
using namespace declare;

// Not constexpr: the template texts live in another unit.
const CvarDescriptor kCustomCvars[] = {
    Float(&postcustomfx::param1, "Param1", 1, 0, 10, Animatable),
    Float(&postcustomfx::param2, "Param2", 1, 0, 10, Animatable),
    ResourceName(&postcustomfx::texture1, "Texture1", "", PinTypeTexture),
    ResourceName(&postcustomfx::texture2, "Texture2", "", PinTypeTexture),
    ResourceName(&postcustomfx::texture3, "Texture3", "", PinTypeTexture),
    Text(&postcustomfx::templateText, "Template", PostCustomFragmentTemplate, InfoOnly),
    Text(&postcustomfx::program, "program", PostCustomDefaultBlock),
};

constexpr CvarDescriptor kExternalCvars[] = {
    Float(&postcustomexternalfx::param1, "Param 1", 1, 0, 10, Animatable),
    Float(&postcustomexternalfx::param2, "Param 2", 1, 0, 10, Animatable),
    Float(&postcustomexternalfx::param3, "Param 3", 1, 0, 10, Animatable),
    Float(&postcustomexternalfx::param4, "Param 4", 1, 0, 10, Animatable),
    Color(&postcustomexternalfx::color1, "Color 1", {1, 1, 1, 1}),
    Color(&postcustomexternalfx::color2, "Color 2", {1, 1, 1, 1}),
    ResourceName(&postcustomexternalfx::texture1, "Texture 1", "", PinTypeTexture),
    ResourceName(&postcustomexternalfx::texture2, "Texture 2", "", PinTypeTexture),
    ResourceName(&postcustomexternalfx::texture3, "Texture 3", "", PinTypeTexture),
    Text(&postcustomexternalfx::path, "path", "shaders/custom/post/template.fsh", OneLine),
};

constexpr PinDescriptor kCustomPins[] = {Output<&postcustomfx::post>("post", PinTypePostEffect)};
constexpr PinDescriptor kExternalPins[] = {Output<&postcustomexternalfx::post>("post", PinTypePostEffect)};

// The current layer's G-buffer images, or white where no layer exists.
void bindGBuffer(TextureBindings& textures)
{
    const DeferredRendererState* state = currentDeferredState;
    const auto attachment = [](const GFXAPI::Framebuffer* framebuffer, int32_t slot)
    { return framebuffer ? framebuffer->attachments[slot].texture : nullptr; };
    textures["sAlbedo"] = postTextureOrWhite(state ? attachment(state->deep, 2) : nullptr, 4);
    textures["sTextureDepth"] = postTextureOrWhite(state ? attachment(state->deep, SlotDepth) : nullptr, 4);
    textures["sNormalMaterial"] = postTextureOrWhite(state ? attachment(state->deep, 3) : nullptr, 4);
    textures["sMetalnessRoughnessMaterialTags"] = postTextureOrWhite(state ? attachment(state->deep, 4) : nullptr, 4);
    textures["sShadow"] = postTextureOrWhite(state ? attachment(state->deepShadow, 2) : nullptr, 4);
}
} // namespace

const ComponentDescriptor postcustomfx::descriptor =
    describeComponent<postcustomfx>(ComponentType::PostCustom, kCustomCvars, kCustomPins);
const ComponentDescriptor postcustomexternalfx::descriptor =
    describeComponent<postcustomexternalfx>(ComponentType::PostCustomExternal, kExternalCvars, kExternalPins);

postcustomfx::~postcustomfx() { retiredPrograms.replace(current, nullptr); }

void postcustomfx::Build()
{
    post.setup = [this](Camera*, Timestep) { setup_frame(); };
}

void postcustomfx::VariableResourceModified(Cvar* cvar)
{
    if (cvar == &program)
        countdown = 50;
}

void postcustomfx::setup_frame()
{
    retiredPrograms.release();
    if (countdown == 1 || !current)
    {
        const ShaderDefines defines = {{"INLINE_POSTPROCESS_BLOCK", program.string_value}};
        retiredPrograms.replace(current, shaderCreateProgramFromStrings(name, PostCustomVertexTemplate,
                                                                        PostCustomFragmentTemplate, defines));
        countdown = 0;
        if (postProgramUsable(current))
            LOG_INFO("setup_frame", __LINE__, "Compiled shader from:<%s>", program.string_value.c_str());
        else
            LOG_ERROR("setup_frame", __LINE__, "Failed to compile shader from:<%s>", program.string_value.c_str());
    }
    if (countdown > 0)
        countdown--;
}

void postcustomfx::Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    PostMarker marker("postcustomfx", name);
    TextureBindings textures;
    const Cvar* const userTextures[3] = {&texture1, &texture2, &texture3};
    const std::array<int32_t, 3> flips = postBindUserTextures(textures, userTextures);
    const CustomPostParams block = customPostParams(fbWidth(source), fbHeight(source), cameraJitter(postCamera(camera)),
                                                    param1.value.x, param2.value.x, flips);
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers["PostprocessParamsBuffer"] = bufferRangeFromData(&block, sizeof(block));
    postBindQuadVertices(buffers);
    if (!postDraw(current, destination, textures, buffers, {postColor(source)}, &marker.label))
        postPassThrough(source, destination);
}

postcustomexternalfx::~postcustomexternalfx() { retiredPrograms.replace(program, nullptr); }

void postcustomexternalfx::PreConfigure()
{
    if (!dataPathConfined(path.string_value))
    {
        LOG_ERROR("postcustomexternalfx::PreConfigure", __LINE__,
                  "Shader path <%s> must be relative and stay inside the asset folder", path.string_value.c_str());
        retiredPrograms.replace(program, nullptr);
        return;
    }
    retiredPrograms.replace(program, shaderCreateProgramVsFs("shaders/custom/post/default.vsh", path.string_value, {}));
}

void postcustomexternalfx::PostConfigure() { PreConfigure(); }

void postcustomexternalfx::VariableResourceModified(Cvar* cvar)
{
    if (cvar == &path)
        PreConfigure();
}

void postcustomexternalfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    retiredPrograms.release();
    PostMarker marker("postcustomexternalfx", name);
    TextureBindings textures;
    const Cvar* const userTextures[3] = {&texture1, &texture2, &texture3};
    const std::array<int32_t, 3> flips = postBindUserTextures(textures, userTextures);
    const ExternalPostParams block = externalPostParams(
        {param1.value.x, param2.value.x, param3.value.x, param4.value.x}, color1.value, color2.value, flips);
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers["CustomPostprocessParamsBuffer"] = bufferRangeFromData(&block, sizeof(block));
    bindGBuffer(textures);
    if (!postDraw(program, destination, textures, buffers, {postColor(source)}, &marker.label))
        postPassThrough(source, destination);
}
