#include "shaders/image_type.h"

#include <array>
#include <utility>

namespace
{
constexpr std::array<std::pair<ImageType, const char*>, 18> kShaderFormats = {{
    {Rgba8, "rgba8"},
    {Rgb8, "rgb8"},
    {Rgb32F, "rgb32f"},
    {Rgb16F, "rgb16f"},
    {Rgba32F, "rgba32f"},
    {Rgba16F, "rgba16f"},
    {R8, "r8"},
    {R16F, "r16f"},
    {R32F, "r32f"},
    {Rg8, "rg8"},
    {Rg32F, "rg32f"},
    {Rg16F, "rg16f"},
    {Rgba8UI, "rgba8ui"},
    {Rgba16UI, "rgba16ui"},
    {Rg32UI, "rg32ui"},
    {R32UI, "r32ui"},
    {R16UI, "r16ui"},
    {R8UI, "r8ui"},
}};
} // namespace

std::string imgTypeToShaderFormat(ImageType type)
{
    for (const auto& [t, format] : kShaderFormats)
        if (t == type)
            return format;
    return "<unknown>";
}

ImageType imgTypeFromShaderFormat(const std::string& format)
{
    for (const auto& [t, name] : kShaderFormats)
        if (format == name)
            return t;
    return ImageType(-1);
}
