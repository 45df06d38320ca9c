/*
 * Computes a one-row ramp from four control values and uploads it each frame, so cvar edits show
 * without any change tracking. Build allocates the staging image once; Generate evaluates
 * rampValues, spreads each value over the four channels and updates the texture. Staging and
 * output row must agree in size and format.
 */
#include "fx/texture/texgen_ramp.h"

#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"

#include <algorithm>
#include <cstring>

namespace
{
using namespace declare;
using T = texgen4pointrampfx;

const char* const kInterpolationTypes[] = {"Discreete", "Linear", "Bezier", nullptr};

constexpr CvarDescriptor kCvars[] = {
    Enum(&T::interpolationType, "Interpolation Type", kInterpolationTypes, 0),
    Float(&T::v0, "V0", 0, -1, 1),
    Float(&T::v1, "V1", 0, -1, 1),
    Float(&T::v2, "V2", 0, -1, 1),
    Float(&T::v3, "V3", 0, -1, 1),
    Float(&T::baseValue, "Base Value", 0, -10, 10),
    Float(&T::scale, "Scale", 1, -10, 10),
    ResourceName(&T::colorGradient, "Color Gradient", "", PinTypeGradient),
};

constexpr PinDescriptor kPins[] = {Output("txt color", PinTypeTexture)};

// The linear ramp's segments are 85 texels, so that the last texel lands exactly on V3.
constexpr int32_t kLinearSegment = 85;
} // namespace

const ComponentDescriptor texgen4pointrampfx::descriptor =
    describeComponent<texgen4pointrampfx>({ComponentType::TextureGenerator4PointRamp, "TextureGenerator4PointRamp",
                                           ComponentKind::Image, "Texture Generator: 4 Point Ramp"},
                                          kCvars, kPins);
static const ComponentRegistration registration{&texgen4pointrampfx::descriptor};
const TextureOutputRow texgen4pointrampfx::row = {
    .className = "texgen4pointrampfx", .width = kRampTexels, .height = 1, .type = Rgba32F};

std::array<float, kRampTexels> rampValues(float interpolationType, const std::array<float, 4>& v)
{
    // Clamping comes before truncation, so 1.9 still selects linear and 7 selects Bezier.
    const int32_t mode = int32_t(std::clamp(interpolationType, 0.0f, 2.0f));
    std::array<float, kRampTexels> values{};
    for (int32_t i = 0; i < kRampTexels; ++i)
    {
        // Four steps of 64 texels: 0 to 63 take V0, and 192 to 255 take V3.
        if (mode == 0)
            values[i] = v[size_t(i / 64)];
        else if (mode == 1)
        {
            // Texel 100 lies in segment 1 with f = 15/85, about 0.18, between V1 and V2. Texel 255
            // gives segment 3 and f = 0; the min keeps the index of its unused neighbour within
            // the array.
            const int32_t t = i / kLinearSegment;
            const float f = float(i - kLinearSegment * t) / float(kLinearSegment);
            values[i] = (1.0f - f) * v[size_t(std::min(t, 3))] + f * v[size_t(std::min(t + 1, 3))];
        }
        else
        {
            // Dividing by 255 makes u exactly 0 and 1 at the ends, so the curve meets V0 and V3;
            // V1 and V2 only pull it towards them.
            const float u = float(i) / 255.0f, w = 1.0f - u;
            values[i] = w * w * w * v[0] + 3.0f * u * w * w * v[1] + 3.0f * u * u * w * v[2] + u * u * u * v[3];
        }
    }
    return values;
}

texgen4pointrampfx::~texgen4pointrampfx() { imgFree(staging); }

void texgen4pointrampfx::Build() { staging = imgAlloc(kRampTexels, 1, Rgba32F); }

void texgen4pointrampfx::Generate(Timestep)
{
    GenerateMarker marker(name);
    if (!output.texture || !staging)
        return;
    const std::array<float, kRampTexels> values =
        rampValues(interpolationType.asFloat(), {v0.asFloat(), v1.asFloat(), v2.asFloat(), v3.asFloat()});
    // Rgba32F holds four floats per texel, hence the stride of 4.
    auto* texels = reinterpret_cast<float*>(staging->pixels);
    for (int32_t i = 0; i < kRampTexels; ++i)
        std::fill_n(texels + 4 * i, 4, values[size_t(i)]);
    TextureUpdate(output.texture, staging, 0);
}
