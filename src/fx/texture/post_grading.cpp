#include "fx/texture/post_grading.h"

#include "engine/api/grd_framebuffer.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;

const char* const kTonemapTypes[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm", nullptr};

constexpr CvarDescriptor kTonemapCvars[] = {
    Enum(&posttonemapfx::type, "Type", kTonemapTypes, 0),
    Color(&posttonemapfx::lift, "Lift", {0, 0, 0, 0}, Animatable),
    Color(&posttonemapfx::gamma, "Gamma", {0, 0, 0, 0}, Animatable),
    Color(&posttonemapfx::gain, "Gain", {0, 0, 0, 0}, Animatable),
    Color(&posttonemapfx::contrast, "Contrast", {0, 0, 0, 1}, Animatable),
    Float(&posttonemapfx::exposure, "Exposure", 1, 0, 10, Animatable),
    Float(&posttonemapfx::blend, "Blend", 1, 0, 2, Animatable),
    Float(&posttonemapfx::saturation, "Saturation", 1, 0, 2, Animatable),
};

constexpr CvarDescriptor kMixerCvars[] = {
    Float(&postcolormixerfx::redRed, "Red", 1, 0, 10).in("Red"),
    Float(&postcolormixerfx::redGreen, "Green", 0, 0, 10).in("Red"),
    Float(&postcolormixerfx::redBlue, "Blue", 0, 0, 10).in("Red"),
    Float(&postcolormixerfx::greenRed, "Red", 0, 0, 10).in("Green"),
    Float(&postcolormixerfx::greenGreen, "Green", 1, 0, 10).in("Green"),
    Float(&postcolormixerfx::greenBlue, "Blue", 0, 0, 10).in("Green"),
    Float(&postcolormixerfx::blueRed, "Red", 0, 0, 10).in("Blue"),
    Float(&postcolormixerfx::blueGreen, "Green", 0, 0, 10).in("Blue"),
    Float(&postcolormixerfx::blueBlue, "Blue", 1, 0, 10).in("Blue"),
    Float(&postcolormixerfx::hueShift, "Hue Shift", 0, -1, 1),
};

constexpr PinDescriptor kTonemapPins[] = {Output<&posttonemapfx::post>("post", PinTypePostEffect)};
constexpr PinDescriptor kMixerPins[] = {Output<&postcolormixerfx::post>("post", PinTypePostEffect)};

// Both effects: the block sized by the destination and one draw of the source.
template <class T>
void renderGrading(T& effect, const char* className, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                   const char* blockName)
{
    PostMarker marker(className, effect.name);
    const auto block = effect.Params(fbWidth(destination), fbHeight(destination));
    const BufferBindings buffers = {{blockName, bufferRangeFromData(&block, sizeof(block))}};
    if (!postDraw(effect.program, destination, {}, buffers, {postColor(source)}, nullptr))
        postPassThrough(source, destination);
}
} // namespace

const ComponentDescriptor posttonemapfx::descriptor =
    describeComponent<posttonemapfx>(ComponentType::PostTonemap, kTonemapCvars, kTonemapPins);
const ComponentDescriptor postcolormixerfx::descriptor =
    describeComponent<postcolormixerfx>(ComponentType::PostColorMixer, kMixerCvars, kMixerPins);

void posttonemapfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", {});
}

TonemapParams posttonemapfx::Params(uint32_t width, uint32_t height) const
{
    return tonemapParams(width, height, tonemapGrading(lift.value, gamma.value, gain.value), contrast.value,
                         saturation.value.x, exposure.value.x, blend.value.x, cvarTruncateToInt(type.value.x));
}

void posttonemapfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    renderGrading(*this, "posttonemapfx", source, destination, "TonemapParamsBuffer");
}

void postcolormixerfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/color_mixer.fsh", {});
}

ColorMixerParams postcolormixerfx::Params(uint32_t width, uint32_t height) const
{
    return colorMixerParams(width, height, {redRed.value.x, redGreen.value.x, redBlue.value.x},
                            {greenRed.value.x, greenGreen.value.x, greenBlue.value.x},
                            {blueRed.value.x, blueGreen.value.x, blueBlue.value.x}, hueShift.value.x);
}

void postcolormixerfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    renderGrading(*this, "postcolormixerfx", source, destination, "ColorMixerParamsBuffer");
}
