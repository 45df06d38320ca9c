#pragma once
#include <cstdint>
#include <string>

// The system's pixel-format vocabulary. It sits below the GPU layer because shader reflection and the
// shader cache name storage-image formats with it.
enum ImageType : int32_t
{
    Rgba8 = 1,
    Depth = 2,
    Depth32F = 3,
    Depth32FStencil8 = 4,
    Rgb8 = 5,
    Rgb32F = 6,
    Rgb16F = 7,
    Rgba32F = 8,
    Rgba16F = 9,
    R8 = 10,
    R16F = 11,
    R32F = 12,
    Rg8 = 13,
    Rg32F = 14,
    Rg16F = 15,
    Rgba8UI = 16,
    Rgba16UI = 17,
    Rg32UI = 18,
    R32UI = 19,
    R16UI = 20,
    R8UI = 21,
    Stencil8 = 22,
};

// GLSL image format qualifier of a type; "<unknown>" for types that have none.
std::string imgTypeToShaderFormat(ImageType type);
// The inverse; -1 for a qualifier no type has.
ImageType imgTypeFromShaderFormat(const std::string& format);

// The depth types have no CPU pixels and only they may sit in a framebuffer's depth slot.
bool imgIsDepthType(ImageType type);

namespace GFXAPI
{
// Size of one pixel of a CPU image of the type; 1 (after a log line) for a type without one.
int imgBytesForImageType(ImageType type);
// Display name, which texture processors also use as their output format qualifier.
std::string imgGetInternalImageTypeName(ImageType type);
bool imgIsImageTypeInteger(ImageType type);
} // namespace GFXAPI
