#include "platform/png_writer.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

namespace
{
constexpr int kCompressionLevel = 1;
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct CompressorDeleter
{
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Per thread, so that frame writers on the task pool never share or reallocate them per frame.
struct EncoderScratch
{
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor{
        libdeflate_alloc_compressor(kCompressionLevel)};
    std::vector<uint8_t> filtered;
    // The file is built here: grown to the compress bound and never cleared, as only the bytes written are handed out.
    std::unique_ptr<uint8_t[]> file;
    size_t fileCapacity = 0;
};

void putU32(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Writes the chunk's length, type and CRC around `length` data bytes already at out[start + 8].
void closeChunk(uint8_t* out, size_t start, const char* type, uint32_t length)
{
    putU32(&out[start], length);
    memcpy(&out[start + 4], type, 4);
    putU32(&out[start + 8 + length], libdeflate_crc32(0, &out[start + 4], size_t(length) + 4));
}

// Each row: the Sub filter byte, then every byte less the same byte of the pixel to its left. C and P are the
// channel count and pixel size when known at compile time (0: read from the image).
template <uint32_t C, uint32_t P> void filterRows(const PngPixels& image, uint8_t* filtered)
{
    const uint32_t c = C ? C : image.channels;
    const uint32_t p = P ? P : image.pixelBytes;
    const size_t rowBytes = size_t(image.width) * c + 1;
    for (uint32_t y = 0; y < image.height; y++)
    {
        const uint8_t* source = image.pixels + ptrdiff_t(y) * image.rowStride;
        uint8_t* row = filtered + y * rowBytes;
        *row++ = kFilterSub;
        for (uint32_t i = 0; i < c; i++)
            row[i] = source[i];
        for (uint32_t x = 1; x < image.width; x++)
            for (uint32_t i = 0; i < c; i++)
                row[x * c + i] = uint8_t(source[x * p + i] - source[(x - 1) * p + i]);
    }
}

void filter(const PngPixels& image, uint8_t* filtered)
{
    // Recorded frames: RGB out of RGBA.
    if (image.channels == 3 && image.pixelBytes == 4)
        filterRows<3, 4>(image, filtered);
    else
        filterRows<0, 0>(image, filtered);
}
} // namespace

std::span<const uint8_t> pngWriterEncodeToScratch(const PngPixels& image)
{
    if (!image.pixels || image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4 ||
        image.pixelBytes < image.channels || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
        return {};
    thread_local EncoderScratch scratch;
    if (!scratch.compressor)
        return {};
    const size_t filteredBytes = (size_t(image.width) * image.channels + 1) * image.height;
    const size_t bound = libdeflate_zlib_compress_bound(scratch.compressor.get(), filteredBytes);
    // One IDAT chunk holds the whole stream; its length field has 31 bits.
    if (bound > 0x7fffffffu)
        return {};
    scratch.filtered.resize(filteredBytes);
    filter(image, scratch.filtered.data());

    static const uint8_t colourTypes[] = {0, 4, 2, 6};
    const size_t ihdr = sizeof(kSignature);
    const size_t idat = ihdr + 12 + 13;
    const size_t capacity = idat + 12 + bound + 12;
    if (scratch.fileCapacity < capacity)
    {
        // Kept consistent when the allocation throws: the next call must not write into the freed buffer.
        scratch.file.reset();
        scratch.fileCapacity = 0;
        scratch.file = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        scratch.fileCapacity = capacity;
    }
    uint8_t* out = scratch.file.get();
    memcpy(out, kSignature, sizeof(kSignature));
    uint8_t* header = &out[ihdr + 8];
    putU32(header, image.width);
    putU32(header + 4, image.height);
    header[8] = 8; // bit depth
    header[9] = colourTypes[image.channels - 1];
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filtering method, no interlace
    closeChunk(out, ihdr, "IHDR", 13);

    const size_t compressed = libdeflate_zlib_compress(scratch.compressor.get(), scratch.filtered.data(), filteredBytes,
                                                       &out[idat + 8], bound);
    if (compressed == 0)
        return {};
    closeChunk(out, idat, "IDAT", uint32_t(compressed));
    const size_t iend = idat + 12 + compressed;
    closeChunk(out, iend, "IEND", 0);
    return {out, iend + 12};
}

bool pngWriterEncode(const PngPixels& image, std::vector<uint8_t>& out)
{
    const std::span<const uint8_t> file = pngWriterEncodeToScratch(image);
    out.assign(file.begin(), file.end());
    return !file.empty();
}

bool pngWriterEncode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                     std::vector<uint8_t>& out)
{
    return pngWriterEncode({pixels, width, height, channels, channels, ptrdiff_t(width) * channels}, out);
}
