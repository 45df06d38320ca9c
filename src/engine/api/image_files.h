#pragma once
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DataFile;

namespace GFXAPI
{
// A PNG or JPEG asset as an R8, R16F or Rgba8 image, or null after a log line; `askedBy`, when given, names the
// file that named the image (a model) in that line.
CpuImage* imgLoad(const std::string& path, const std::string& askedBy = {});
// A Radiance HDR asset as an Rgb32F image (the only type this reader fills), or null after a log line.
CpuImage* imgLoadTypeHDR(const std::string& path, ImageType type);
// The same for a file's bytes already in memory (path names it in the log lines); null for no bytes. A file
// that ends early gives its rows so far, the rest black, with a warning unless told already; complete then says
// false.
CpuImage* imgDecodeHDR(const uint8_t* data, size_t size, const std::string& path, bool* complete = nullptr,
                       bool warnEarlyEnd = true);
} // namespace GFXAPI

// Grey files give R8 (16-bit grey: R16F), every other colour type Rgba8 with alpha 255 where the file has
// none. Images over 16384 pixels a side are refused. Failures and the success line are
// appended to messages.
CpuImage* imgLoadPNG(DataFile* reader, std::vector<std::string>& messages);

// Baseline or progressive JPEG: grey files give R8, colour ones Rgba8 with alpha 255; images over 16384 pixels a
// side and CMYK files are refused. A file whose data is damaged or ends early still gives its image, with the
// decoder's warning in messages; failures are appended there too.
CpuImage* imgDecodeJPEG(const uint8_t* data, size_t size, std::vector<std::string>& messages);
// PNG or JPEG bytes, told apart by their signature; null with the reason last in messages.
CpuImage* imgDecodeImage(const uint8_t* data, size_t size, std::vector<std::string>& messages);

struct RadianceHdr
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> rgb; // width x height x 3, top row first
    int32_t rowsRead = 0;   // below height when the file ends early
};
// False when the header is not understood or declares more pixels than the file could hold (then problem
// says so); truncated pixel data ends the decoding early and leaves the remaining rows zero.
bool readRadianceHdr(const uint8_t* data, size_t size, RadianceHdr& result, std::string* problem = nullptr);

// A 2D texture with a full mip chain whose mip 0 holds the PNG or JPEG image, or null (see imgLoad).
TextureHandle* txtLoad(const std::string& name, const std::string& path, const std::string& askedBy = {});

// The six Rgba16F cube faces of the equirectangular image in an HDR file, in cube-face order; six nulls, after
// one log line, when the file cannot be read or converted.
std::vector<CpuImage*> imgLoadCubemapFacesHDR(const std::string& path);
// A cube texture with a full mip chain: mip 0 holds the faces, the lower mips blurred copies; or null.
TextureHandle* txtLoadCubemap(const std::string& name, const std::string& path);

// Writes 4-byte pixels stored bottom row first as an 8-bit RGB PNG, top row first; the fourth byte is dropped.
// The file is written whole or not at all (see fileWriteWhole); on failure false, and problem says why.
bool saveScreenshotPng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                       std::string* problem = nullptr);
