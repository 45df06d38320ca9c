/*
 * Turns image files into textures and registers the two loaders with the graph core's resource
 * table. The image path loads a texture and then builds its mips; the environment path makes the
 * cube first and only then reads the file again for a small preview.
 */
#include "renderer/texture_loader.h"

#include "core/data_files.h"
#include "engine/api/envmap_conversion.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/mip_generation.h"
#include "graph/resource_files.h"

namespace
{
// The preview keeps the source's aspect ratio; a file that cannot be read again gives none. The cube's load has
// told of a file that ends early already.
TextureHandle* loadThumbnail(const std::string& name, const std::string& path)
{
    const std::optional<std::string> file = dataLoadBytes(path);
    CpuImage* source =
        file ? GFXAPI::imgDecodeHDR(reinterpret_cast<const uint8_t*>(file->data()), file->size(), path, nullptr, false)
             : nullptr;
    if (!source)
        return nullptr;
    // Multiplying before dividing keeps the ratio in whole numbers: a 2048 by 1024 source at width
    // 64 gives a height of 1024 * 64 / 2048 = 32.
    CpuImage* preview = envmapThumbnail(source, source->height * kEnvmapThumbnailWidth / source->width);
    // Released before the preview is tested, so both outcomes free the source.
    imgFree(source);
    if (!preview)
        return nullptr;
    TextureHandle* thumbnail =
        txtCreate(name + " Thumbnail", Texture2D, preview->width, preview->height, preview->type);
    TextureUpdate(thumbnail, preview, 0);
    imgFree(preview);
    return thumbnail;
}
} // namespace

TextureHandle* textureLoadImage(const std::string& name, const std::string& path)
{
    TextureHandle* texture = txtLoad(name, path);
    if (texture)
    {
        txtGenerateMipmaps(texture);
        txtSetName(*texture, name);
    }
    return texture;
}

bool textureLoadEnvmap(const std::string& name, const std::string& path, TextureHandle** envmap,
                       TextureHandle** thumbnail)
{
    TextureHandle* cube = txtLoadCubemap(name, path);
    // On this path neither output pointer is written.
    if (!cube)
        return false;
    *thumbnail = loadThumbnail(name, path);
    txtSetName(*cube, name);
    *envmap = cube;
    return true;
}

void textureLoaderInstall()
{
    resourceLoaders().loadTexture = textureLoadImage;
    resourceLoaders().loadEnvmap = textureLoadEnvmap;
}
