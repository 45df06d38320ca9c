/*
 * Translates pixel formats to GLSL storage qualifiers and back through one list of pairs, and to
 * byte size, display name and integer flag through a second table indexed by the enum value. The
 * two cover different types: Rg32F has just a qualifier, while the depth types and Stencil8 have
 * just properties. The property getters check the value before they index, so a bad one ends in a
 * log line and a fallback instead of a read past the table.
 */
#include "shaders/image_type.h"

#include "core/log.h"

#include <array>
#include <utility>

namespace
{
// Both directions scan this list from the front, so a type or qualifier entered twice would be
// hidden by its earlier pair.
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

struct TypeInfo
{
    const char* name; // null: no display name
    int bytes;        // 0: no byte size
    bool integer;
};

// Indexed by the type's value; Rg32F (14) only ever names storage images, so it has no CPU properties.
constexpr std::array<TypeInfo, 23> kTypes = {{
    {nullptr, 0, false},    // 0: not a type
    {"rgba8", 4, false},    // Rgba8
    {"r32f", 3, false},     // Depth (3 bytes, not 4)
    {"r32f", 4, false},     // Depth32F
    {nullptr, 5, false},    // Depth32FStencil8
    {"rgb8", 3, false},     // Rgb8
    {"rgb32f", 12, false},  // Rgb32F
    {"rgb16f", 6, false},   // Rgb16F
    {"rgba32f", 16, false}, // Rgba32F
    {"rgba16f", 8, false},  // Rgba16F
    {"r8", 1, false},       // R8
    {"r16f", 2, false},     // R16F
    {"r32f", 4, false},     // R32F
    {"rg8", 2, false},      // Rg8
    {nullptr, 0, false},    // Rg32F
    {"rg16f", 4, false},    // Rg16F
    {"rgba8ui", 4, true},   // Rgba8UI
    {"rgba16ui", 8, true},  // Rgba16UI
    {"rg32ui", 8, true},    // Rg32UI
    {"r32ui", 4, true},     // R32UI
    {"r16ui", 2, true},     // R16UI
    {"r8ui", 1, true},      // R8UI
    {"r8ui", 1, true},      // Stencil8
}};

// Also turns away 0 and the -1 that imgTypeFromShaderFormat returns. Stencil8 is 22, the last
// index of the 23 rows, so a type added after it must move this bound too.
bool validType(ImageType type) { return type >= Rgba8 && type <= Stencil8 && type != Rg32F; }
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

bool imgIsDepthType(ImageType type) { return type == Depth || type == Depth32F || type == Depth32FStencil8; }

int GFXAPI::imgBytesForImageType(ImageType type)
{
    if (!validType(type))
    {
        LOG_ERROR("GFXAPI::imgBytesForImageType", __LINE__, "Unknown image type used:0x%x", unsigned(type));
        return 1;
    }
    return kTypes[type].bytes;
}

std::string GFXAPI::imgGetInternalImageTypeName(ImageType type)
{
    if (!validType(type))
    {
        LOG_ERROR("GFXAPI::imgGetInternalImageTypeName", __LINE__, "Invalid image type:0x%x (%d)", unsigned(type),
                  int(type));
        return "<unsupported>";
    }
    // Depth32FStencil8 passes the check but has a null name, from which no std::string may be
    // built.
    return kTypes[type].name ? kTypes[type].name : "<unsupported>";
}

bool GFXAPI::imgIsImageTypeInteger(ImageType type)
{
    if (!validType(type))
    {
        LOG_ERROR("GFXAPI::imgIsImageTypeInteger", __LINE__, "Invalid image type:0x%x (%d)", unsigned(type), int(type));
        return false;
    }
    return kTypes[type].integer;
}
