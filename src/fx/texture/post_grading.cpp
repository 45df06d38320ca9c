/*
 * Two colour grading effects with their own parameter block and fragment shader share one render
 * path. Cvars that name a block field are written there by fill, while lift, gamma and gain are
 * members because they are combined in code first. Render goes through the shared template, which
 * asks the effect's Params for the block in the layout of its program and draws the source once
 * into the destination.
 */
#include "fx/texture/post_grading.h"

#include "engine/api/grd_framebuffer.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;

// The position in this list is the value the shader receives as tm_type, 0 being "Simple", so the
// order has to agree with the shader; the null ends the list.
const char* const kTonemapTypes[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm", nullptr};

// Lift, gamma and gain name no block field, since Params passes them through tonemapGrading. The
// other cvars are tied to fields by name, so a field renamed in the shader has to be renamed here
// too.
constexpr CvarDescriptor kTonemapCvars[] = {
    Enum("Type", kTonemapTypes, 0).fills(kTonemapBlock, "tm_type"),
    Color(&posttonemapfx::lift, "Lift", {0, 0, 0, 0}, Animatable),
    Color(&posttonemapfx::gamma, "Gamma", {0, 0, 0, 0}, Animatable),
    Color(&posttonemapfx::gain, "Gain", {0, 0, 0, 0}, Animatable),
    Color("Contrast", {0, 0, 0, 1}, Animatable).fills(kTonemapBlock, "tm_contrast"),
    Float("Exposure", 1, 0, 10, Animatable).fills(kTonemapBlock, "tm_exposure"),
    Float("Blend", 1, 0, 2, Animatable).fills(kTonemapBlock, "tm_blend"),
    Float("Saturation", 1, 0, 2, Animatable).fills(kTonemapBlock, "tm_saturation"),
};

// The defaults are the rows (1, 0, 0), (0, 1, 0), (0, 0, 1), an identity matrix that mixes
// nothing. The names Red, Green and Blue repeat, and only the branch given by in() tells the
// entries apart.
constexpr CvarDescriptor kMixerCvars[] = {
    Float("Red", 1, 0, 10).in("Red").fills(kColorMixerBlock, "mix_red[0]"),
    Float("Green", 0, 0, 10).in("Red").fills(kColorMixerBlock, "mix_red[1]"),
    Float("Blue", 0, 0, 10).in("Red").fills(kColorMixerBlock, "mix_red[2]"),
    Float("Red", 0, 0, 10).in("Green").fills(kColorMixerBlock, "mix_green[0]"),
    Float("Green", 1, 0, 10).in("Green").fills(kColorMixerBlock, "mix_green[1]"),
    Float("Blue", 0, 0, 10).in("Green").fills(kColorMixerBlock, "mix_green[2]"),
    Float("Red", 0, 0, 10).in("Blue").fills(kColorMixerBlock, "mix_blue[0]"),
    Float("Green", 0, 0, 10).in("Blue").fills(kColorMixerBlock, "mix_blue[1]"),
    Float("Blue", 1, 0, 10).in("Blue").fills(kColorMixerBlock, "mix_blue[2]"),
    Float("Hue Shift", 0, -1, 1).fills(kColorMixerBlock, "mix_hue_shift"),
};

constexpr PinDescriptor kTonemapPins[] = {Output<&posttonemapfx::post>("post", PinTypePostEffect)};
constexpr PinDescriptor kMixerPins[] = {Output<&postcolormixerfx::post>("post", PinTypePostEffect)};

// Both effects: the block sized by the destination and one draw of the source.
template <class T>
void renderGrading(T& effect, const char* className, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                   const char* blockName)
{
    // Lives to the end of the function, so the pass-through copy falls inside the debug region as
    // well.
    PostMarker marker(className, effect.name);
    const GpuBlock block =
        effect.Params(shaderProgramBlockLayout(effect.program, blockName), fbWidth(destination), fbHeight(destination));
    const BufferBindings buffers = {{blockName, bufferRangeOf(block)}};
    // The source is the only texture and travels in the full-screen list, hence the empty texture
    // bindings. The null label leaves the draw untimed.
    if (!postDraw(effect.program, destination, {}, buffers, {postColor(source)}, nullptr))
        postPassThrough(source, destination);
}
} // namespace

const ComponentDescriptor posttonemapfx::descriptor = describeComponent<posttonemapfx>(
    {ComponentType::PostTonemap, "PostTonemap", ComponentKind::Image, "Post: Tonemap"}, kTonemapCvars, kTonemapPins);
const ComponentDescriptor postcolormixerfx::descriptor = describeComponent<postcolormixerfx>(
    {ComponentType::PostColorMixer, "PostColorMixer", ComponentKind::Image, "Post: Color Mixer"}, kMixerCvars,
    kMixerPins);
static const ComponentRegistration registration{&posttonemapfx::descriptor, &postcolormixerfx::descriptor};

void posttonemapfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", {});
}

GpuBlock posttonemapfx::Params(const BlockLayoutInfo* layout, uint32_t width, uint32_t height) const
{
    // The size and the combined grading go in first; fill then adds the cvars that name a field of
    // this block.
    return tonemapParams(layout, width, height, tonemapGrading(lift.value, gamma.value, gain.value)).fill(*this);
}

void posttonemapfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    renderGrading(*this, "posttonemapfx", source, destination, kTonemapBlock);
}

void postcolormixerfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/color_mixer.fsh", {});
}

GpuBlock postcolormixerfx::Params(const BlockLayoutInfo* layout, uint32_t width, uint32_t height) const
{
    // Only the size is passed here: the nine weights and the hue shift all arrive through fill.
    return colorMixerParams(layout, width, height).fill(*this);
}

void postcolormixerfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    renderGrading(*this, "postcolormixerfx", source, destination, kColorMixerBlock);
}
