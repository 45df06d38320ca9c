#include "fx/texture/post_distortion.h"

#include "engine/api/grd_framebuffer.h"
#include "graph/graph_manager.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;

constexpr CvarDescriptor kDisplaceCvars[] = {
    Vec2(&postdisplacefx::radialStrength, "Radial Strength", 1, 1),
    Vec2(&postdisplacefx::offsetStrength, "Offset Strength", 0, 0),
    Float(&postdisplacefx::colorSeparation, "Color Separation", 0, 0, 10),
    ResourceName(&postdisplacefx::mask, "Mask", "", PinTypeTexture),
    ResourceName(&postdisplacefx::displacementImage, "Displacement Image", "", PinTypeTexture),
    ResourceName(&postdisplacefx::displacedImage, "Displaced Image", "", PinTypeTexture),
    Text(&postdisplacefx::includedTags, "included tags", ""),
};

constexpr CvarDescriptor kAberrationCvars[] = {
    Float(&postaberrationfx::strength, "Strength", 1, 0, 10, Animatable),
    Float(&postaberrationfx::spread, "Spread", 1, 0, 10, Animatable),
    Text(&postaberrationfx::includedTags, "included tags", ""),
};

constexpr PinDescriptor kDisplacePins[] = {Output<&postdisplacefx::post>("post", PinTypePostEffect)};
constexpr PinDescriptor kAberrationPins[] = {Output<&postaberrationfx::post>("post", PinTypePostEffect)};

uint8_t flipOf(const TextureHandle* texture) { return texture ? texture->flipY : 0; }

BufferBindings distortionBuffers(const char* blockName, const void* block, uint32_t size, Timestep timestep)
{
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindGlobalVariables(buffers, {timestep.time, timestep.delta});
    buffers[blockName] = bufferRangeFromData(block, size);
    return buffers;
}
} // namespace

const ComponentDescriptor postdisplacefx::descriptor =
    describeComponent<postdisplacefx>(ComponentType::PostDisplace, kDisplaceCvars, kDisplacePins);
const ComponentDescriptor postaberrationfx::descriptor =
    describeComponent<postaberrationfx>(ComponentType::PostAberration, kAberrationCvars, kAberrationPins);

void postdisplacefx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/displace.fsh", {});
}

void postdisplacefx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep)
{
    PostMarker marker("postdisplacefx", name);
    TextureHandle* image = postFindTexture(displacedImage);
    TextureHandle* maskTexture = postFindTexture(mask);
    TextureHandle* displacement = postFindTexture(displacementImage);
    const DisplaceParams block = displaceParams(
        fbWidth(destination), fbHeight(destination), {offsetStrength.value.x, offsetStrength.value.y},
        {radialStrength.value.x, radialStrength.value.y}, colorSeparation.value.x,
        tagMaskFromString(includedTags.string_value), {flipOf(image), flipOf(maskTexture), flipOf(displacement)});
    const TextureBindings textures = {
        {"sImage", textureBindingMip0(image ? image : postColor(source), 3)},
        {"sImageMask", postTextureOrWhite(maskTexture, 3)},
        {"sImageDisplacement", postTextureOrWhite(displacement, 3)},
    };
    const BufferBindings buffers = distortionBuffers("PostDisplaceParamsBuffer", &block, sizeof(block), timestep);
    if (!postDraw(program, destination, textures, buffers, {}, &marker.label))
        postPassThrough(source, destination);
}

void postaberrationfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/blur/radial.fsh", {});
}

void postaberrationfx::Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                              Timestep timestep)
{
    PostMarker marker("postaberrationfx", name);
    const AberrationParams block =
        aberrationParams(fbWidth(destination), fbHeight(destination), cameraJitter(postCamera(camera)),
                         strength.value.x, spread.value.x, tagMaskFromString(includedTags.string_value));
    const BufferBindings buffers = distortionBuffers("PostAberrationParamsBuffer", &block, sizeof(block), timestep);
    if (!postDraw(program, destination, {}, buffers, {postColor(source)}, &marker.label))
        postPassThrough(source, destination);
}
