/*
 * Keeps a CPU image of past audio spectra and uploads it as a scrolling texture. Configuration and
 * edits go through RebuildTexture, which remakes the texture and the history together; each frame
 * then takes one spectrum from a capture shared by the whole process, scrolls the history by a row
 * and uploads all of it. Texture and history must keep the same size and type, because the upload
 * copies one onto the other.
 */
#include "fx/texture/texgen_loopback.h"

#include "core/log.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "platform/audio_loopback.h"

#include <algorithm>
#include <cstring>

namespace
{
using namespace declare;
using T = texgenloopbackfx;

const char* const kTypes[] = {"R8", "R16F", nullptr};

constexpr CvarDescriptor kCvars[] = {
    Enum(&T::type, "Type", kTypes, 1),
    Int(&T::width, "Width", 512),
    Int(&T::height, "Height", 512),
};

constexpr PinDescriptor kPins[] = {Output("txt color", PinTypeTexture)};

// Below 1 gives R8, from 1 up to but not including 2 gives R16F, and anything from 2 on falls back
// to R8.
ImageType typeOf(const Cvar& type)
{
    if (type.asFloat() < 1)
        return R8;
    return type.asFloat() < 2 ? R16F : R8;
}

// A size of at most 1 (or none at all) becomes 1; beyond any device's images it is cut before the conversion.
int32_t atLeastOne(Cvar& size)
{
    // The negated comparison also catches NaN. The 1 is written back into the cvar, so the node
    // holds the size really used.
    if (!(size.asFloat() > 1))
        size.value.x = 1;
    return int32_t(std::min(size.asFloat(), 1048576.0f));
}

// The process's capture: one attempt, on the first frame of the first loopback node.
const AudioRingBuffer* captureRing()
{
    // A static local runs its initialiser once, so a failed start is remembered as null and logged
    // a single time instead of on each frame.
    static const AudioRingBuffer* const ring = []
    {
        std::string error;
        const AudioRingBuffer* started = audioLoopbackStart(error);
        if (!started)
            LOG_WARN("texgenloopbackfx", __LINE__, "Audio loopback capture is off: %s; the spectrum stays black",
                     error.c_str());
        return started;
    }();
    return ring;
}
} // namespace

const ComponentDescriptor texgenloopbackfx::descriptor =
    describeComponent<texgenloopbackfx>({ComponentType::TextureGeneratorLoopback, "TextureGeneratorLoopback",
                                         ComponentKind::Image, "Texture Generator: Audio Loopback"},
                                        kCvars, kPins);
static const ComponentRegistration registration{&texgenloopbackfx::descriptor};
// Previewed at the texture's aspect.
const TextureOutputRow texgenloopbackfx::row = {
    .className = "texgenloopbackfx", .previewFlags = 1, .width = 512, .height = 512, .type = R16F};

void spectrogramScroll(CpuImage& image, const float* bins)
{
    if (image.type != R16F || image.width < 1 || image.height < 1)
        return;
    auto* texels = reinterpret_cast<uint16_t*>(image.pixels);
    const size_t rowTexels = size_t(image.width);
    // The ranges overlap, which memmove allows. At 512 x 512 it moves 511 rows of 1024 bytes; at
    // height 1 it moves nothing.
    std::memmove(texels + rowTexels, texels, (size_t(image.height) - 1) * rowTexels * sizeof(uint16_t));
    // A width of 256 takes the first 256 bins. At 1024 the texels from 512 on are not written and
    // keep their value.
    const size_t written = std::min<size_t>(rowTexels, kAudioSpectrumBins);
    for (size_t i = 0; i < written; ++i)
        texels[i] = floatToHalf(bins[i]);
}

texgenloopbackfx::~texgenloopbackfx() { imgFree(history); }

void texgenloopbackfx::Build()
{
    // The texture the frame made at creation starts black too.
    if (!output.texture)
        return;
    history = imgAlloc(output.texture->width, output.texture->height, output.texture->type);
    if (history)
        TextureUpdate(output.texture, history, 0);
}

void texgenloopbackfx::PostConfigure() { RebuildTexture(); }

void texgenloopbackfx::VariableResourceModified(Cvar* cvar)
{
    if (cvar == &type || cvar == &width || cvar == &height)
        RebuildTexture();
}

void texgenloopbackfx::RebuildTexture()
{
    const ImageType imageType = typeOf(type);
    const TextureExtent extent = textureExtentForDevice(atLeastOne(width), atLeastOne(height), imageType, name);
    imgFree(history);
    // Cleared before the remake, so that the early return below cannot leave a pointer to freed
    // memory.
    history = nullptr;
    output.remake(name, extent.width, extent.height, imageType);
    if (!output.texture)
        return;
    history = imgAlloc(extent.width, extent.height, imageType);
    if (history)
        TextureUpdate(output.texture, history, 0);
}

void texgenloopbackfx::Generate(Timestep)
{
    if (output.texture)
        Advance(captureRing());
}

void texgenloopbackfx::Advance(const AudioRingBuffer* ring)
{
    // An R8 history stops here, before any spectrum is computed, so such a texture stays as
    // RebuildTexture left it.
    if (!output.texture || !history || !ring || history->type != R16F)
        return;
    float bins[kAudioSpectrumBins];
    audioSpectrum(*ring, bins);
    spectrogramScroll(*history, bins);
    TextureUpdate(output.texture, history, 0);
}
