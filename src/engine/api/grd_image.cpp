/*
 * Handles pixel data on the CPU and its way to the GPU. It maps image types to Vulkan formats,
 * allocates and frees CPU images, converts between 8-bit layouts, and widens three-channel pixels
 * to four channels for upload. The format table, the GPU pixel sizes and the widening have to
 * agree, since together they decide how uploaded bytes are read. Pixels are treated as tightly
 * packed, with no padding between rows.
 */
#include "engine/api/grd_image.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>

// Three-channel types share the format of their four-channel partner, so their data must go
// through imgExpandForGpu before upload. A value outside the list gives VK_FORMAT_UNDEFINED.
VkFormat imgTypeToVkFormat(ImageType type)
{
    switch (type)
    {
    case Rgba8:
    case Rgb8:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case Depth:
    case Depth32F:
        return VK_FORMAT_D32_SFLOAT;
    case Depth32FStencil8:
        return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case Rgb32F:
    case Rgba32F:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case Rgb16F:
    case Rgba16F:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case R8:
        return VK_FORMAT_R8_UNORM;
    case R16F:
        return VK_FORMAT_R16_SFLOAT;
    case R32F:
        return VK_FORMAT_R32_SFLOAT;
    case Rg8:
        return VK_FORMAT_R8G8_UNORM;
    case Rg32F:
        return VK_FORMAT_R32G32_SFLOAT;
    case Rg16F:
        return VK_FORMAT_R16G16_SFLOAT;
    case Rgba8UI:
        return VK_FORMAT_R8G8B8A8_UINT;
    case Rgba16UI:
        return VK_FORMAT_R16G16B16A16_UINT;
    case Rg32UI:
        return VK_FORMAT_R32G32_UINT;
    case R32UI:
        return VK_FORMAT_R32_UINT;
    case R16UI:
        return VK_FORMAT_R16_UINT;
    case R8UI:
        return VK_FORMAT_R8_UINT;
    case Stencil8:
        return VK_FORMAT_S8_UINT;
    }
    return VK_FORMAT_UNDEFINED;
}

// Bytes per pixel in the format chosen by imgTypeToVkFormat, which for three-channel types is more
// than on the CPU: Rgb32F takes 12 bytes there and 16 here.
uint32_t imgGpuBytesForImageType(ImageType type)
{
    switch (type)
    {
    case Rgb8:
    case Depth:
        return 4;
    case Rgb16F:
        return 8;
    case Rgb32F:
        return 16;
    case Rg32F:
        return 8;
    default:
        return uint32_t(GFXAPI::imgBytesForImageType(type));
    }
}

// Returns a zeroed image that the caller releases with imgFree, or null on failure. Depth types
// get the description only, and their pixels pointer stays null.
CpuImage* imgAlloc(int32_t width, int32_t height, ImageType type)
{
    auto* image = static_cast<CpuImage*>(calloc(1, sizeof(CpuImage)));
    if (!image)
        return nullptr;
    image->width = width;
    image->height = height;
    image->depth = 1;
    image->levels = 1;
    image->type = type;
    if (imgIsDepthType(type))
        return image;
    const uint64_t bytes = uint64_t(GFXAPI::imgBytesForImageType(type));
    const uint64_t count = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
    // The tests run from left to right, so memory is requested only for a size that passed. At 16
    // bytes per pixel, 16384x16384 comes to 4294967296 bytes, one more than the limit, and is
    // refused.
    if (count * bytes > 0xFFFFFFFFull || count == 0 ||
        !(image->pixels = static_cast<uint8_t*>(calloc(size_t(count), size_t(bytes)))))
    {
        free(image);
        return nullptr;
    }
    return image;
}

void imgFree(CpuImage* image)
{
    if (!image)
        return;
    free(image->pixels);
    free(image);
}

// Converts count pixels between buffers that must not overlap; the destination needs room for
// count pixels of its type. Missing alpha becomes 255, and colour turns grey through the plain
// average of its channels, rounded down: 200, 100 and 50 give 116.
void imgConvert(const uint8_t* source, ImageType sourceType, uint8_t* destination, ImageType destinationType,
                uint32_t count)
{
    if (sourceType == destinationType)
    {
        memcpy(destination, source, size_t(count) * size_t(GFXAPI::imgBytesForImageType(sourceType)));
        return;
    }
    const auto grey = [](const uint8_t* p) { return uint8_t((p[0] + p[1] + p[2]) / 3); };
    // Both types are packed into one number so that a single switch can select the pair. This
    // needs type values below 256, or two pairs could share a key.
    const uint32_t pair = uint32_t(sourceType) << 8 | uint32_t(destinationType);
    constexpr auto key = [](ImageType from, ImageType to) { return uint32_t(from) << 8 | uint32_t(to); };
    for (uint32_t i = 0; i < count; i++)
    {
        switch (pair)
        {
        case key(Rgba8, Rgb8):
            memcpy(destination + i * 3, source + i * 4, 3);
            break;
        case key(Rgba8, R8):
            destination[i] = grey(source + i * 4);
            break;
        case key(Rgba8, Rg8):
            destination[i * 2] = grey(source + i * 4);
            destination[i * 2 + 1] = source[i * 4 + 3];
            break;
        case key(Rgb8, Rgba8):
            memcpy(destination + i * 4, source + i * 3, 3);
            destination[i * 4 + 3] = 255;
            break;
        case key(Rgb8, R8):
            destination[i] = grey(source + i * 3);
            break;
        case key(Rgb8, Rg8):
            destination[i * 2] = grey(source + i * 3);
            destination[i * 2 + 1] = 255;
            break;
        case key(R8, Rgba8):
            memset(destination + i * 4, source[i], 3);
            destination[i * 4 + 3] = 255;
            break;
        case key(R8, Rgb8):
            memset(destination + i * 3, source[i], 3);
            break;
        default:
            LOG_ERROR("imgConvert", __LINE__, "Unsupported image format:format:0x%x , dstFormat:%0x\\n",
                      unsigned(sourceType), unsigned(destinationType));
            // The pair is the same for all pixels, so an unsupported one stops at the first, with
            // one message and the destination untouched.
            return;
        }
    }
}

void imgExpandForGpu(const uint8_t* source, ImageType type, uint8_t* destination, uint32_t count)
{
    // The value 1.0 as a half float, used as the alpha of widened Rgb16F pixels.
    constexpr uint16_t kHalfOne = 0x3C00;
    constexpr float kFloatOne = 1.0f;
    switch (type)
    {
    case Rgb8:
        imgConvert(source, Rgb8, destination, Rgba8, count);
        return;
    case Rgb16F:
        for (uint32_t i = 0; i < count; i++)
        {
            memcpy(destination + i * 8, source + i * 6, 6);
            memcpy(destination + i * 8 + 6, &kHalfOne, 2);
        }
        return;
    case Rgb32F:
        for (uint32_t i = 0; i < count; i++)
        {
            memcpy(destination + i * 16, source + i * 12, 12);
            memcpy(destination + i * 16 + 12, &kFloatOne, 4);
        }
        return;
    default:
        // Other types are copied unchanged, so the source must hold count pixels of the GPU size.
        memcpy(destination, source, size_t(count) * imgGpuBytesForImageType(type));
    }
}

// Converts by moving the exponent from bias 127 to bias 15 and cutting the mantissa from 23 bits
// to 10. For 1.0 the exponent 127 becomes 15, giving 0x3C00. Ties round away from zero.
uint16_t floatToHalf(float value)
{
    uint32_t bits = 0;
    memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = int32_t((bits >> 23) & 0xFFu) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Must come before the range test below, which would turn NaN into infinity. The extra bit
    // 0x200 keeps a NaN's mantissa nonzero after its payload is dropped.
    if (((bits >> 23) & 0xFFu) == 0xFFu)
        return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    // Too large for a half: 65536 reaches exponent 31 and becomes infinity.
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00u);
    if (exponent <= 0)
    {
        // Values under 2^-25 are less than half of the smallest half float, 2^-24, and become a
        // zero that keeps its sign.
        if (exponent < -10)
            return uint16_t(sign);
        // Subnormal halves have no implied leading one, so it is written out before the shift. For
        // 2^-15 the exponent is 0 and the shift 14, which gives 0x200.
        mantissa |= 0x800000u;
        const int32_t shift = 14 - exponent;
        const uint32_t half = (mantissa >> shift) + ((mantissa >> (shift - 1)) & 1u);
        return uint16_t(sign | half);
    }
    // The highest dropped bit is added for rounding: 65520 gives 0x7BFF plus 1, which is 0x7C00,
    // infinity.
    const uint32_t half = (uint32_t(exponent) << 10 | mantissa >> 13) + ((mantissa >> 12) & 1u);
    return uint16_t(sign | half); // a carry out of the mantissa raises the exponent, up to infinity
}
