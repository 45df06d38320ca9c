/*
 * Draws two single-pass distortions, each with one program made in Build. Render derives the block
 * from sizes, tags and flips or jitter, lets fill add the plain settings, and draws into the
 * destination; a refused draw becomes a copy of the source. distortionBuffers gives both effects
 * the same set of buffers, including the frame's time.
 */
#include "fx/texture/post_distortion.h"

#include "engine/api/grd_framebuffer.h"
#include "graph/graph_manager.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;

// The first three rows go straight into the block. The image names and the tags are kept in
// members, because Render has to turn them into textures, flips and a mask.
constexpr CvarDescriptor kDisplaceCvars[] = {
    Vec2("Radial Strength", 1, 1).fills(kDisplaceBlock, "dsp_radial_strength"),
    Vec2("Offset Strength", 0, 0).fills(kDisplaceBlock, "dsp_offset_strength"),
    Float("Color Separation", 0, 0, 10).fills(kDisplaceBlock, "dsp_color_separation"),
    ResourceName(&postdisplacefx::mask, "Mask", "", PinTypeTexture),
    ResourceName(&postdisplacefx::displacementImage, "Displacement Image", "", PinTypeTexture),
    ResourceName(&postdisplacefx::displacedImage, "Displaced Image", "", PinTypeTexture),
    Text(&postdisplacefx::includedTags, "included tags", ""),
};

constexpr CvarDescriptor kAberrationCvars[] = {
    Float("Strength", 1, 0, 10, Animatable).fills(kAberrationBlock, "ab_strength"),
    Float("Spread", 1, 0, 10, Animatable).fills(kAberrationBlock, "ab_spread"),
    Text(&postaberrationfx::includedTags, "included tags", ""),
};

constexpr PinDescriptor kDisplacePins[] = {Output<&postdisplacefx::post>("post", PinTypePostEffect)};
constexpr PinDescriptor kAberrationPins[] = {Output<&postaberrationfx::post>("post", PinTypePostEffect)};

// A missing image counts as unflipped, so the block's flip stays 0 when a fallback is bound in its
// place.
uint8_t flipOf(const TextureHandle* texture) { return texture ? texture->flipY : 0; }

BufferBindings distortionBuffers(const GpuBlock& block, Timestep timestep)
{
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindGlobalVariables(buffers, {timestep.time, timestep.delta});
    // Keyed by the block's own name, which lets one helper serve both effects.
    buffers[block.name()] = bufferRangeOf(block);
    return buffers;
}
} // namespace

const ComponentDescriptor postdisplacefx::descriptor = describeComponent<postdisplacefx>(
    {ComponentType::PostDisplace, "PostDisplace", ComponentKind::Image, "Post: Displace"}, kDisplaceCvars,
    kDisplacePins);
const ComponentDescriptor postaberrationfx::descriptor = describeComponent<postaberrationfx>(
    {ComponentType::PostAberration, "PostAberration", ComponentKind::Image, "Post: Aberration"}, kAberrationCvars,
    kAberrationPins);
// One object registers both effects and must follow their descriptors, as initialisation in a unit
// runs in order of definition.
static const ComponentRegistration registration{&postdisplacefx::descriptor, &postaberrationfx::descriptor};

void postdisplacefx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/displace.fsh", {});
}

void postdisplacefx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep)
{
    PostMarker marker("postdisplacefx", name);
    // Each lookup gives null for an empty or unknown name. They are repeated on each Render, so a
    // renamed or replaced image is picked up without any notification.
    TextureHandle* image = postFindTexture(displacedImage);
    TextureHandle* maskTexture = postFindTexture(mask);
    TextureHandle* displacement = postFindTexture(displacementImage);
    // The tag text is parsed on each Render too, so an edit takes effect at the next one.
    const GpuBlock block = displaceParams(shaderProgramBlockLayout(program, kDisplaceBlock), fbWidth(destination),
                                          fbHeight(destination), tagMaskFromString(includedTags.string_value),
                                          {flipOf(image), flipOf(maskTexture), flipOf(displacement)})
                               .fill(*this);
    const TextureBindings textures = {
        {"sImage", textureBindingMip0(image ? image : postColor(source), 3)},
        {"sImageMask", postTextureOrWhite(maskTexture, 3)},
        {"sImageDisplacement", postTextureOrWhite(displacement, 3)},
    };
    const BufferBindings buffers = distortionBuffers(block, timestep);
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
    // The camera may be null here; postCamera then tries the current layer's before the jitter is
    // taken.
    const GpuBlock block = aberrationParams(shaderProgramBlockLayout(program, kAberrationBlock), fbWidth(destination),
                                            fbHeight(destination), cameraJitter(postCamera(camera)),
                                            tagMaskFromString(includedTags.string_value))
                               .fill(*this);
    const BufferBindings buffers = distortionBuffers(block, timestep);
    // The source goes in through the fullscreen list and no texture is bound by name, the reverse
    // of postdisplacefx, which binds it as sImage and leaves the list empty.
    if (!postDraw(program, destination, {}, buffers, {postColor(source)}, &marker.label))
        postPassThrough(source, destination);
}
