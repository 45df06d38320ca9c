#pragma once
#include <string>

struct TextureHandle;

// Hands the graph core the loaders of the image files its texture and environment-map resources name.
void textureLoaderInstall();

// An image asset as a 2D texture of the given name with every mip filled; null after a log line.
TextureHandle* textureLoadImage(const std::string& name, const std::string& path);
// The cube map of an HDR asset with its thumbnail (64 texels wide, the source's aspect); false when the cube could
// not be made. The thumbnail may be null when only it failed.
bool textureLoadEnvmap(const std::string& name, const std::string& path, TextureHandle** envmap,
                       TextureHandle** thumbnail);
