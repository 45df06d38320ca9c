#pragma once
#include "engine/api/grd_image.h"

#include <cstdint>

// Uploads rows firstRow .. firstRow + rows - 1 (width texels each) of image into the same rows of mip 0 of one
// array layer of a texture, and leaves the texture in TRANSFER_DST_OPTIMAL. Small uploads travel through the
// frame's staging ring; large ones through a buffer of their own and a flush.
void UploadTextureLayer(uint32_t textureId, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t rows,
                        const CpuImage* image);
