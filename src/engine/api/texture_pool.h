#pragma once
#include "engine/api/grd_texture.h"

#include <cstdint>
#include <vector>

// Scratch render targets borrowed for a frame. Entries are only appended; their textures live for the run.
struct CachedTextureEntry
{
    TextureHandle* texture = nullptr;
    uint8_t inUse = 0;
};
extern std::vector<CachedTextureEntry> cachedTexturePool;

// A free pooled texture of exactly this size and type, or a new one; marked in use either way.
TextureHandle* cachedTextureAcquire(int32_t width, int32_t height, ImageType type);
// Gives a borrowed texture back; a texture the pool does not hold changes nothing.
void cachedTextureRelease(const TextureHandle* texture);
// Once per frame, before the layers render.
void cachedTextureReleaseAll();
