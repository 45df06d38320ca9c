#pragma once
#include "shaders/image_type.h"
#include "shaders/murmur_hash.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TextureHandle;

// Converting an environment map into a cube and filtering it gives the same texels on every start for the same
// source file, filter and device, and costs seconds on a CPU driver: the cube is kept in a file beside the shader
// cache. A file is used only when its header is whole, of this version, names the same key and shape and its
// contents match their checksum; anything else is made again and written anew.

// What a cube holds: its texel type, face size and mip count.
struct CubeCacheShape
{
    ImageType type = Rgba16F;
    uint32_t faceSize = 0;
    uint32_t mips = 0;
};

// The bytes of every mip of the six faces of a cube of that shape, as txtMipRegions packs them.
uint64_t cubeCachePayloadBytes(const CubeCacheShape& shape);

// The key of a cube: the source file's bytes, the shape, the roughness step, the filter program's text and the
// device (driver) that filtered it.
Hash128 cubeCacheKey(std::span<const uint8_t> source, const CubeCacheShape& shape, float roughnessStep,
                     std::string_view filterText, std::span<const uint8_t> deviceIdentity);

// A cache file for the key, shape and payload (every mip).
std::vector<uint8_t> cubeCacheEncode(const Hash128& key, const CubeCacheShape& shape, std::span<const uint8_t> payload);
// The payload of a cache file, or an empty span with the reason in problem when the file is not one for this key
// and shape or is damaged.
std::span<const uint8_t> cubeCacheDecode(std::span<const uint8_t> file, const Hash128& key, const CubeCacheShape& shape,
                                         std::string* problem = nullptr);

// The cache is left out, and these functions find, make and write nothing, while a frame is being recorded or
// when frames are only recorded, never run.

// The cache file of the cube of that shape made from `source` (the file's bytes) with the roughness step.
std::string cubeCacheFileFor(const CubeCacheShape& shape, std::span<const uint8_t> source, float roughnessStep);
// A new cube filled from its cache file, or null when no file serves (a refused one is logged).
TextureHandle* cubeCacheLoad(const std::string& name, const CubeCacheShape& shape, std::span<const uint8_t> source,
                             float roughnessStep);
// Writes the cache file of a cube whose mips are all filled.
void cubeCacheStore(TextureHandle* cube, std::span<const uint8_t> source, float roughnessStep);
