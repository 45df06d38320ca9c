/*
 * Lends out scratch textures by linear search, matching width, height and type exactly, and grows
 * the pool when no free entry fits.
 */
#include "engine/api/texture_pool.h"

#include <fmt/format.h>

std::vector<CachedTextureEntry> cachedTexturePool;

TextureHandle* cachedTextureAcquire(int32_t width, int32_t height, ImageType type)
{
    for (CachedTextureEntry& entry : cachedTexturePool)
    {
        const TextureHandle* texture = entry.texture;
        if (!entry.inUse && texture->width == width && texture->height == height && texture->type == type)
        {
            entry.inUse = 1;
            return entry.texture;
        }
    }
    // The pool size numbers the name: with three entries held, the new texture is "CachedTexture
    // 3". Numbers do not repeat because entries are never removed.
    TextureHandle* texture =
        txtCreate(fmt::format("CachedTexture {0}", cachedTexturePool.size()), Texture2D, width, height, type);
    cachedTexturePool.push_back({texture, 1});
    return texture;
}

void cachedTextureRelease(const TextureHandle* texture)
{
    for (CachedTextureEntry& entry : cachedTexturePool)
        if (entry.texture == texture)
            entry.inUse = 0;
}

void cachedTextureReleaseAll()
{
    for (CachedTextureEntry& entry : cachedTexturePool)
        entry.inUse = 0;
}
