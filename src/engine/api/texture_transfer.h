#pragma once
#include "engine/api/grd_compute.h"
#include "engine/api/grd_texture.h"

#include <cstdint>
#include <functional>
#include <string>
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
// Textures the blit cannot read (integer, depth, cube, 3D, sampling-only) are refused with a log line, and so is a
// call while a frame is recorded: its submission would have to wait for the frame's.
bool txtReadPixels(const TextureHandle* texture, uint8_t* destination);

// What a read-back hands over: mip 0, layer 0 as 8-bit RGBA rows, bottom row first, or no pixels and why.
struct ReadBack
{
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    std::string problem;
};
using ReadBackDone = std::function<void(const ReadBack&)>;
// The texture as it stands at this point of the frame: the copy is recorded in place and read once it has been
// submitted, at once outside a frame's recording, else at the next txtFinishFrameReadBacks. done is called once,
// also when the texture cannot be read.
void txtReadPixelsAfterFrame(const TextureHandle* texture, ReadBackDone done);
// Called where the frame's recording has been submitted: waits for the device to run it and hands each read-back
// asked during it to its receiver.
void txtFinishFrameReadBacks();

// Mips firstMip and up of every layer of a colour texture, packed as txtMipRegions lays them out; waits for
// everything submitted before it. False while a frame is being recorded or when the texture cannot be copied
// from.
bool txtReadMips(const TextureHandle* texture, uint32_t firstMip, std::vector<uint8_t>& bytes);
