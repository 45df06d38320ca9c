#pragma once
#include "engine/api/grd_image.h"

#include <cstdint>
#include <vector>

// Environment maps arrive as equirectangular Rgb32F images (longitude across, latitude down, the top rows
// looking up). They become six cube faces in the order +X, -X, +Y, -Y, +Z, -Z and a small preview.
// Rgb32F and Rgba32F sources give Rgba16F results; other sources give their own type.

constexpr int32_t kEnvmapFaceSize = 1024;
constexpr int32_t kEnvmapThumbnailWidth = 64;

// The type of the faces and thumbnails made from a source of the type.
ImageType envmapResultType(ImageType source);

// Texel (k, j) of the destination, k < w and j < h, takes the source sampled bilinearly at the position pair
// positions[2 (j w + k)] (x, y in texels); the fourth channel is 1. Neighbours past the last column or row are
// clamped, as are positions outside the image. Rgb32F or Rgba32F sources into Rgba16F or Rgba32F destinations
// only; other pairs log and write nothing.
void envmapSampleBilinear(CpuImage* destination, int32_t w, int32_t h, const CpuImage* source, const float* positions);

// The equirectangular (u, t), each nominally in -1..1, brought back into that range: latitude first (crossing
// a pole turns the longitude half round), then longitude.
void envmapWrap(float& u, float& t);

// The source position (x, y) that texel (i, j) of face f (size n) looks at, in a source of width x height.
void envmapFaceSourcePosition(int32_t face, int32_t i, int32_t j, int32_t n, int32_t width, int32_t height,
                              float position[2]);

// Makes face f (n x n, of the type) from the source and stores it at faces[f]; faces holds six entries. The
// entry stays null when the image cannot be had.
void convertCubemapFace(int32_t face, int32_t n, ImageType type, std::vector<CpuImage*>& faces, const CpuImage* source);

// The six faces, converted in parallel on a pool of its own; the caller owns them. An entry is null when its
// image could not be allocated.
std::vector<CpuImage*> ConvertEqurectToCubemap(const CpuImage* source);

// A preview 64 texels wide and height rows high (at least one), sampled on a regular grid from the top left
// corner. Callers pass height = source height x 64 / source width.
CpuImage* envmapThumbnail(const CpuImage* source, int32_t height);
