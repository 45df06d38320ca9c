#pragma once
#include "shaders/image_type.h"
#include "shaders/murmur_hash.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TextureHandle;

// Filtering an environment cube gives the same lower mips on every start for the same source file, filter
// and device, and costs seconds on a CPU driver: they are kept in a file beside the shader cache. A file is
// used only when its header is whole, of this version, names the same key and shape and its contents match
// their checksum; anything else is recomputed and written again.

// What a filtered cube holds: its texel type, face size and mip count.
struct CubeCacheShape
{
    ImageType type = Rgba16F;
    uint32_t faceSize = 0;
    uint32_t mips = 0;
};

// The bytes of mips 1 and up of the six faces of a cube of that shape, as txtMipRegions packs them; 0 when
// the shape holds no lower mips.
uint64_t cubeCachePayloadBytes(const CubeCacheShape& shape);

// The key of a filtered cube: the source file's bytes, the shape, the roughness step, the filter program's text
// and the device (driver) that filtered it.
Hash128 cubeCacheKey(std::span<const uint8_t> source, const CubeCacheShape& shape, float roughnessStep,
                     std::string_view filterText, std::span<const uint8_t> deviceIdentity);

// A cache file for the key, shape and payload (mips 1 and up).
std::vector<uint8_t> cubeCacheEncode(const Hash128& key, const CubeCacheShape& shape, std::span<const uint8_t> payload);
// The payload of a cache file, or an empty span with the reason in problem when the file is not one for this key
// and shape or is damaged.
std::span<const uint8_t> cubeCacheDecode(std::span<const uint8_t> file, const Hash128& key, const CubeCacheShape& shape,
                                         std::string* problem = nullptr);

// The cache file that serves the cube filled from `source` with the roughness step; empty when the cache is
// left out (see below).
std::string cubeCacheFileFor(const TextureHandle* cube, std::span<const uint8_t> source, float roughnessStep);

// Fills mips 1 and up of a freshly loaded cube whose mip 0 holds the faces of `source` (the file's bytes):
// from the cache file when it serves, else by filtering with the roughness step, then writing the file. The
// cache is left out while a frame is being recorded or when frames are only recorded, never run.
void txtFilterCubemapCached(TextureHandle* cube, std::span<const uint8_t> source, float roughnessStep);
