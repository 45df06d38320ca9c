#pragma once
#include "engine/api/grd_compute.h"
#include "engine/api/grd_texture.h"

#include <cstdint>
#include <vector>

// Colour clear of one mip, or of every mip with -1; array layer 0 only.
void txtClearColor(RenderContext& context, int32_t textureId, int32_t mip, const VkClearColorValue& colour);
// Depth (and, for a stencil format, stencil 0) of mip 0, layer 0.
void txtClearDepth(RenderContext& context, int32_t textureId, float depth);
// Stencil to 0 of mip 0, layer 0 of a D32_SFLOAT_S8_UINT texture.
void txtClearStencil(RenderContext& context, int32_t textureId);
// The same clears, each on a context of its own.
void txtClearDepthNow(int32_t textureId, float depth);
void txtClearColorNow(TextureHandle* texture, const VkClearColorValue& colour);
void txtClearColorAllMipsNow(TextureHandle* texture, const VkClearColorValue& colour);

// Copies mip 0, layer 0 of the source into the destination, as far as both extents reach.
void txtCopy(RenderContext& context, int32_t sourceId, int32_t destinationId);
// The same through a nearest-filtered blit, which converts between colour formats.
void txtBlit(RenderContext& context, int32_t sourceId, int32_t destinationId);

// Mip 0, layer 0 as 8-bit RGBA, bottom row first, width x 4 bytes per row; waits for everything submitted
// before it (not for the whole device).
// Textures the blit cannot read (integer, depth, cube, 3D, sampling-only) are refused with a log line.
bool txtReadPixels(const TextureHandle* texture, uint8_t* destination);

// Mips firstMip and up of every layer of a colour texture, packed as txtMipRegions lays them out; waits for
// everything submitted before it. False while a frame is being recorded or when the texture cannot be copied
// from.
bool txtReadMips(const TextureHandle* texture, uint32_t firstMip, std::vector<uint8_t>& bytes);
