#include "renderer/texture_loader.h"

#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/mip_generation.h"
#include "graph/resource_files.h"

namespace
{
TextureHandle* loadNamedTexture(const std::string& name, const std::string& path)
{
    TextureHandle* texture = txtLoad(name, path);
    if (texture)
    {
        txtGenerateMipmaps(texture);
        txtSetName(*texture, name);
    }
    return texture;
}
} // namespace

void textureLoaderInstall() { resourceLoaders().loadTexture = loadNamedTexture; }
