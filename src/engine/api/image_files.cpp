#include "engine/api/image_files.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "engine/api/cube_cache.h"
#include "engine/api/envmap_conversion.h"
#include "engine/api/mip_generation.h"
#include "platform/png_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>
#include <optional>
#include <png.h>
#include <span>
#include <turbojpeg.h>

namespace
{
constexpr float kCubeRoughnessStep = 2.0f;
// Per side, so at most 2^28 pixels (1 GiB as Rgba8).
constexpr uint32_t kMaxPngSide = 16384;

void readFromAsset(png_structp png, png_bytep destination, png_size_t length)
{
    auto* reader = static_cast<DataFile*>(png_get_io_ptr(png));
    if (dataFileRead(reader, destination, length) != length)
        png_error(png, "the file ends early");
}

// libpng's reason is kept for the message list; its default handler would print it to the console instead.
[[noreturn]] void keepPngError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void decodeR16FRow(const uint8_t* row, uint8_t* destination, uint32_t width)
{
    constexpr float kScale = 1.0f / 65535.0f;
    for (uint32_t x = 0; x < width; x++)
    {
        const uint32_t sample = uint32_t(row[x * 2]) << 8 | row[x * 2 + 1];
        const uint16_t half = floatToHalf(float(sample) * kScale);
        memcpy(destination + x * 2, &half, 2);
    }
}

// libpng reports errors by a long jump back into this function; what it allocated is held in volatile
// locals so that the error path can release it.
CpuImage* decodePng(png_structp png, png_infop info, png_infop endInfo, DataFile* reader,
                    std::vector<std::string>& messages, const std::string& reason)
{
    CpuImage* volatile image = nullptr;
    uint8_t* volatile decoded = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)))
    {
        imgFree(image);
        free(decoded);
        free(rows);
        messages.push_back("Cannot decode the png file: " + reason);
        png_destroy_read_struct(&png, &info, &endInfo);
        return nullptr;
    }
    png_set_read_fn(png, reader, readFromAsset);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // Checked from the header: a small file can declare an image of gigabytes.
    if (width > kMaxPngSide || height > kMaxPngSide)
    {
        png_destroy_read_struct(&png, &info, &endInfo);
        messages.push_back(
            fmt::format("Image of {0} x {1} pixels exceeds the limit of {2} per side", width, height, kMaxPngSide));
        return nullptr;
    }

    // Transforms bring every colour type and depth to one of three row layouts.
    ImageType type = Rgba8;
    if (colourType == PNG_COLOR_TYPE_GRAY)
    {
        type = bitDepth == 16 ? R16F : R8;
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
    }
    else
    {
        png_set_expand(png); // palette to RGB, transparency to alpha
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    image = imgAlloc(int32_t(width), int32_t(height), type);
    if (!image)
    {
        png_destroy_read_struct(&png, &info, &endInfo);
        messages.push_back("Unable to allocate image_data while loading");
        return nullptr;
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t pixelBytes = type == R16F ? 2 : size_t(GFXAPI::imgBytesForImageType(type));
    if (rowBytes != width * pixelBytes)
        png_error(png, "unexpected row layout");
    decoded = static_cast<uint8_t*>(malloc(rowBytes * height));
    rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
    if (!decoded || !rows)
        png_error(png, "out of memory");
    for (uint32_t y = 0; y < height; y++)
        rows[y] = decoded + y * rowBytes;
    png_read_image(png, rows);

    const size_t imageRowBytes = width * size_t(GFXAPI::imgBytesForImageType(type));
    for (uint32_t y = 0; y < height; y++)
    {
        uint8_t* destination = image->pixels + y * imageRowBytes;
        if (type == R16F)
            decodeR16FRow(rows[y], destination, width);
        else
            imgConvert(rows[y], type == R8 ? R8 : Rgba8, destination, type, width);
    }
    png_destroy_read_struct(&png, &info, &endInfo);
    free(decoded);
    free(rows);
    messages.push_back(
        fmt::format("loaded texture {0} x {1} format:{2}", width, height, GFXAPI::imgGetInternalImageTypeName(type)));
    return image;
}

// One scanline of RGBE pixels; every run and repeat is clamped to the row.
class ScanlineReader
{
  public:
    ScanlineReader(const uint8_t* data, size_t size, size_t position, uint32_t width)
        : data(data), size(size), position(position), width(width), pixels(size_t(width) * 4)
    {
    }

    // False when the data ends before the scanline does.
    bool read()
    {
        uint32_t x = 0;
        const bool runLengthCandidate = width >= 8 && width <= 32767 && position < size && data[position] == 2;
        if (runLengthCandidate)
        {
            if (position + 4 > size)
                return false;
            const uint8_t* head = data + position;
            position += 4;
            if (head[1] == 2 && head[2] < 128)
                return readRunLength();
            memcpy(pixels.data(), head, 4);
            x = 1;
        }
        return readOldStyle(x);
    }

    const uint8_t* rgbe() const { return pixels.data(); }
    size_t consumed() const { return position; }

  private:
    bool readRunLength()
    {
        for (uint32_t channel = 0; channel < 4; channel++)
        {
            for (uint32_t x = 0; x < width;)
            {
                if (position >= size)
                    return false;
                const uint32_t code = data[position++];
                if (code > 128)
                {
                    if (position >= size)
                        return false;
                    const uint8_t value = data[position++];
                    for (const uint32_t end = std::min(width, x + code - 128); x < end; x++)
                        pixels[size_t(x) * 4 + channel] = value;
                    continue;
                }
                if (position + code > size)
                    return false;
                const uint32_t stored = std::min(code, width - x);
                for (uint32_t i = 0; i < stored; i++, x++)
                    pixels[size_t(x) * 4 + channel] = data[position + i];
                position += code;
            }
        }
        return true;
    }

    bool readOldStyle(uint32_t x)
    {
        uint32_t shift = 0;
        while (x < width)
        {
            if (position + 4 > size)
                return false;
            const uint8_t* pixel = data + position;
            position += 4;
            if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1)
            {
                // Repeats the previous pixel; a marker at the start of the row repeats black.
                const uint64_t remaining = width - x;
                const uint64_t count = shift >= 32 ? remaining : std::min(remaining, uint64_t(pixel[3]) << shift);
                uint8_t previous[4] = {0, 0, 0, 0};
                if (x > 0)
                    memcpy(previous, &pixels[size_t(x - 1) * 4], 4);
                for (uint64_t i = 0; i < count; i++, x++)
                    memcpy(&pixels[size_t(x) * 4], previous, 4);
                shift += 8;
                continue;
            }
            memcpy(&pixels[size_t(x) * 4], pixel, 4);
            x++;
            shift = 0;
        }
        return true;
    }

    const uint8_t* data;
    size_t size;
    size_t position;
    uint32_t width;
    std::vector<uint8_t> pixels;
};
} // namespace

CpuImage* imgLoadPNG(DataFile* reader, std::vector<std::string>& messages)
{
    png_byte signature[8] = {};
    if (dataFileRead(reader, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    {
        messages.push_back("Not a png file");
        return nullptr;
    }
    std::string reason;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, keepPngError, nullptr);
    if (!png)
    {
        messages.push_back("Unable to create png struct");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        messages.push_back("Unable to create png info");
        return nullptr;
    }
    png_infop endInfo = png_create_info_struct(png);
    if (!endInfo)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        messages.push_back("Unable to create png end info");
        return nullptr;
    }
    return decodePng(png, info, endInfo, reader, messages, reason);
}

namespace
{
// The scans a progressive file may have (the decoder's own limit).
constexpr int kJpegScanLimit = 500;

// What a second read of a damaged JPEG finds: where its data runs out, the first image row its scans left
// undecoded (the decoder draws those mid-grey), or -1 when every row holds data; and where a fatal error stopped
// the reader. A file that ends in a later scan of a progressive image has every row, only coarser. A single-scan
// file is decoded a row at a time into one row of memory, so that the check costs no more than the image already
// took; a file of several scans keeps its coefficients, as its decoding did.
struct JpegProbe
{
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf failed;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int firstUndecodedRow = -1;
    size_t failedAt = SIZE_MAX;
};

void jpegProbe(JpegProbe& probe)
{
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&probe.errors);
    probe.errors.error_exit = [](j_common_ptr common)
    {
        auto* probe = reinterpret_cast<JpegProbe*>(common->err);
        auto* info = reinterpret_cast<j_decompress_ptr>(common);
        // Past the data the reader reads a made-up end marker of its own.
        const uint8_t* at = info->src ? info->src->next_input_byte : nullptr;
        probe->failedAt = at >= probe->data && at <= probe->data + probe->size ? size_t(at - probe->data) : probe->size;
        longjmp(probe->failed, 1);
    };
    probe.errors.emit_message = [](j_common_ptr common, int level)
    {
        auto* probe = reinterpret_cast<JpegProbe*>(common->err);
        auto* info = reinterpret_cast<j_decompress_ptr>(common);
        if (level >= 0 || probe->errors.msg_code != JWRN_JPEG_EOF || probe->firstUndecodedRow >= 0)
            return;
        if (!info->progressive_mode || info->input_scan_number <= 1)
            probe->firstUndecodedRow = int(info->input_iMCU_row) * info->max_v_samp_factor * DCTSIZE;
    };
    // As many scans as the decoder takes, no more: past them the file is refused, not read again.
    probe.progress.progress_monitor = [](j_common_ptr common)
    {
        if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kJpegScanLimit)
            longjmp(reinterpret_cast<JpegProbe*>(common->err)->failed, 1);
    };
    if (setjmp(probe.failed))
    {
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    info.progress = &probe.progress;
    jpeg_mem_src(&info, probe.data, (unsigned long)probe.size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_destroy_decompress(&info);
        return;
    }
    if (jpeg_has_multiple_scans(&info))
        jpeg_read_coefficients(&info);
    else
    {
        // Only where the data ends matters: the cheapest output will do.
        if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE)
            info.out_color_space = JCS_GRAYSCALE;
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                   info.output_width * JDIMENSION(info.output_components), 1);
        while (info.output_scanline < info.output_height && probe.firstUndecodedRow < 0)
            jpeg_read_scanlines(&info, row, 1);
    }
    jpeg_destroy_decompress(&info);
}

JpegProbe jpegProbe(const uint8_t* data, size_t size)
{
    JpegProbe probe;
    probe.data = data;
    probe.size = size;
    jpegProbe(probe);
    return probe;
}

// The start of the last marker segment that begins before `at`, when a scan began before it (the data up to there
// holds whole scans); else 0.
size_t jpegLastMarkerBefore(const uint8_t* data, size_t size, size_t at)
{
    size_t last = 0;
    bool scanBefore = false, inScan = false;
    for (size_t i = 2; i + 1 < size && i < at;)
    {
        const uint8_t marker = data[i + 1];
        if (data[i] != 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF)
        {
            // Entropy-coded data, a stuffed byte, a restart marker or fill.
            i += data[i] == 0xFF && marker != 0xFF ? 2 : 1;
            continue;
        }
        scanBefore = scanBefore || inScan;
        last = scanBefore ? i : 0;
        inScan = marker == 0xDA;
        if (marker == 0xD9 || i + 3 >= size)
            break;
        i += 2 + (size_t(data[i + 2]) << 8 | data[i + 3]);
    }
    return last;
}
} // namespace

CpuImage* imgDecodeJPEG(const uint8_t* data, size_t size, std::vector<std::string>& messages)
{
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    if (!decoder)
    {
        messages.push_back("Unable to create a JPEG decoder");
        return nullptr;
    }
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (size > ULONG_MAX ||
        tjDecompressHeader3(decoder.get(), data, (unsigned long)size, &width, &height, &subsampling, &colourSpace) != 0)
    {
        messages.push_back(std::string("Cannot decode the jpeg file: ") + tjGetErrorStr2(decoder.get()));
        return nullptr;
    }
    if (width <= 0 || height <= 0)
    {
        messages.push_back("Cannot decode the jpeg file: it ends before its image size");
        return nullptr;
    }
    // Checked from the header: a small file can declare an image of gigabytes.
    if (uint32_t(width) > kMaxPngSide || uint32_t(height) > kMaxPngSide)
    {
        messages.push_back(
            fmt::format("Image of {0} x {1} pixels exceeds the limit of {2} per side", width, height, kMaxPngSide));
        return nullptr;
    }
    // Each 8 x 8 block of the image takes at least a bit of the file; with twice that as slack, a size the bytes
    // cannot hold (a few bytes asking for a gigabyte) is refused before anything is allocated.
    if (uint64_t(width) * uint64_t(height) > uint64_t(size) * 1024)
    {
        messages.push_back(fmt::format("Cannot decode the jpeg file: it declares {0} x {1} pixels, more than its {2} "
                                       "bytes could hold",
                                       width, height, size));
        return nullptr;
    }
    if (colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK)
    {
        messages.push_back("Cannot decode the jpeg file: it is a CMYK image; only grey and colour ones are read");
        return nullptr;
    }
    const bool grey = colourSpace == TJCS_GRAY;
    CpuImage* image = imgAlloc(width, height, grey ? R8 : Rgba8);
    if (!image)
    {
        messages.push_back("Unable to allocate image_data while loading");
        return nullptr;
    }
    // Rows a damaged file leaves unwritten are opaque.
    if (!grey)
        for (size_t i = 3; i < size_t(width) * size_t(height) * 4; i += 4)
            image->pixels[i] = 255;
    // Progressive files with an absurd number of scans would take minutes: refused.
    auto decode = [&](size_t bytes)
    {
        return tjDecompress2(decoder.get(), data, (unsigned long)bytes, image->pixels, width, 0, height,
                             grey ? TJPF_GRAY : TJPF_RGBA, TJFLAG_LIMITSCANS) == 0;
    };
    if (!decode(size))
    {
        const std::string reason = tjGetErrorStr2(decoder.get());
        const bool warned = tjGetErrorCode(decoder.get()) == TJERR_WARNING;
        JpegProbe probe = jpegProbe(data, size);
        if (probe.failedAt <= size)
        {
            // A fatal error after whole scans (a later scan's tables cut or broken; the decoder may call it a
            // warning when the data ran out first): what those scans hold is drawn, as for a file that ends there.
            const size_t decoded = jpegLastMarkerBefore(data, size, probe.failedAt);
            if (decoded == 0 || (!decode(decoded) && tjGetErrorCode(decoder.get()) != TJERR_WARNING))
            {
                imgFree(image);
                messages.push_back("Cannot decode the jpeg file: " + reason);
                return nullptr;
            }
            probe = jpegProbe(data, decoded);
        }
        else if (!warned)
        {
            imgFree(image);
            messages.push_back("Cannot decode the jpeg file: " + reason);
            return nullptr;
        }
        messages.push_back("The jpeg file is damaged, its image may be incomplete: " + reason);
        // What the file leaves undecoded is opaque black.
        const int undecoded = probe.firstUndecodedRow;
        const size_t channels = grey ? 1 : 4;
        for (size_t y = size_t(std::max(undecoded, 0)); undecoded >= 0 && y < size_t(height); ++y)
            for (size_t x = 0; x < size_t(width); ++x)
            {
                uint8_t* pixel = image->pixels + (y * size_t(width) + x) * channels;
                std::fill(pixel, pixel + channels, uint8_t(0));
                if (!grey)
                    pixel[3] = 255;
            }
    }
    return image;
}

CpuImage* imgDecodeImage(const uint8_t* data, size_t size, std::vector<std::string>& messages)
{
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return imgDecodeJPEG(data, size, messages);
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
    {
        messages.push_back("Neither a png nor a jpeg file");
        return nullptr;
    }
    DataFile reader;
    reader.stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!reader.stream)
    {
        messages.push_back("Unable to read the png bytes");
        return nullptr;
    }
    return imgLoadPNG(&reader, messages);
}

CpuImage* GFXAPI::imgLoad(const std::string& path, const std::string& askedBy)
{
    const std::string whose = askedBy.empty() ? std::string() : " named by <" + askedBy + ">";
    // One read gives the bytes and their count: a size taken apart from the read may not match what was read.
    // An image another file names is read without the reader's own line, so that its one line names both files
    // and the system's reason (errno from the failed call; none when the reader refused the file by its kind or
    // size).
    errno = 0;
    const std::optional<std::string> file =
        askedBy.empty() ? dataLoadBytes(path) : (recordUsedAsset(path), fileLoadBytes(dataFullPathStr(path)));
    if (!file)
    {
        const std::string reason =
            askedBy.empty() ? std::string()
            : errno != 0    ? std::string(": ") + strerror(errno)
                            : fmt::format(": it is not a regular file of at most {0} bytes", kDataFileMaxBytes);
        LOG_ERROR("GFXAPI::imgLoad", __LINE__, "Failed to open file <%s>%s%s", path.c_str(), whose.c_str(),
                  reason.c_str());
        return nullptr;
    }
    std::vector<std::string> messages;
    CpuImage* image = imgDecodeImage(reinterpret_cast<const uint8_t*>(file->data()), file->size(), messages);
    // A file that is not a readable image is reported, not just dropped; a damaged one that decoded is told too.
    if (!image && !messages.empty())
        LOG_ERROR("GFXAPI::imgLoad", __LINE__, "%s <%s>%s", messages.back().c_str(), path.c_str(), whose.c_str());
    for (const std::string& message : messages)
        if (image && message.rfind("The jpeg file is damaged", 0) == 0)
            LOG_WARN("GFXAPI::imgLoad", __LINE__, "%s <%s>%s", message.c_str(), path.c_str(), whose.c_str());
    return image;
}

bool readRadianceHdr(const uint8_t* data, size_t size, RadianceHdr& result, std::string* problem)
{
    const auto refuse = [problem](std::string why)
    {
        if (problem)
            *problem = std::move(why);
        return false;
    };
    if (size < 11 || memcmp(data, "#?RADIANCE", 10) != 0)
        return refuse("it does not begin with \"#?RADIANCE\"");
    size_t position = 11;
    for (; position + 1 < size; position++)
        if (data[position] == '\n' && data[position + 1] == '\n')
            break;
    if (position + 1 >= size)
        return refuse("the header has no end (an empty line)");
    position += 2;

    const auto* lineEnd = static_cast<const uint8_t*>(memchr(data + position, '\n', size - position));
    char line[256] = {};
    if (!lineEnd || size_t(lineEnd - data) - position >= sizeof(line))
        return refuse("the resolution line is missing or longer than 255 bytes");
    memcpy(line, data + position, size_t(lineEnd - data) - position);
    position = size_t(lineEnd - data) + 1;
    long long height = 0;
    long long width = 0;
    if (sscanf(line, "-Y %lld +X %lld", &height, &width) != 2)
        return refuse("the resolution line is not \"-Y <height> +X <width>\"");
    // The float block must be possible to allocate at all: its size has to fit 32 bits.
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        uint64_t(width) * uint64_t(height) * 12u > 0xFFFFFFFFull)
        return refuse(fmt::format("{0} x {1} pixels is not a size this reader takes", width, height));
    // Every scanline takes at least one 4-byte pixel or repeat per 255 pixels (run-length rows take more).
    // A size the remaining bytes cannot hold is refused before allocating, which also bounds the work of
    // decoding by the size of the file.
    const uint64_t leastRowBytes = 4 * ((uint64_t(width) + 254) / 255);
    if (uint64_t(height) * leastRowBytes > size - position)
        return refuse(
            fmt::format("{0} x {1} pixels need more than the {2} bytes of pixel data", width, height, size - position));

    result.width = int32_t(width);
    result.height = int32_t(height);
    result.rgb.assign(size_t(width) * size_t(height) * 3, 0.0f);
    ScanlineReader scanline(data, size, position, uint32_t(width));
    for (int32_t y = 0; y < result.height; y++)
    {
        if (!scanline.read())
            break;
        result.rowsRead = y + 1;
        float* row = result.rgb.data() + size_t(y) * size_t(width) * 3;
        const uint8_t* rgbe = scanline.rgbe();
        for (int32_t x = 0; x < result.width; x++, rgbe += 4, row += 3)
        {
            const float scale = float(std::ldexp(1.0, int(rgbe[3]) - 128));
            row[0] = float(rgbe[0]) / 256.0f * scale;
            row[1] = float(rgbe[1]) / 256.0f * scale;
            row[2] = float(rgbe[2]) / 256.0f * scale;
        }
    }
    return true;
}

CpuImage* GFXAPI::imgLoadTypeHDR(const std::string& path, ImageType type)
{
    if (type != Rgb32F)
    {
        LOG_ERROR("GFXAPI::imgLoadTypeHDR", __LINE__, "HDR files load as rgb32f only, not %s <%s>",
                  GFXAPI::imgGetInternalImageTypeName(type).c_str(), path.c_str());
        return nullptr;
    }
    // One read gives the bytes and their count: a size taken apart from the read may not match what was read.
    const std::optional<std::string> file = dataLoadBytes(path);
    return file ? imgDecodeHDR(reinterpret_cast<const uint8_t*>(file->data()), file->size(), path) : nullptr;
}

CpuImage* GFXAPI::imgDecodeHDR(const uint8_t* data, size_t size, const std::string& path, bool* complete,
                               bool warnEarlyEnd)
{
    if (size == 0)
        return nullptr;
    RadianceHdr hdr;
    std::string problem;
    if (!readRadianceHdr(data, size, hdr, &problem))
    {
        LOG_ERROR("GFXAPI::imgLoadTypeHDR", __LINE__, "Unable to read <%s>: %s", path.c_str(), problem.c_str());
        return nullptr;
    }
    CpuImage* image = imgAlloc(hdr.width, hdr.height, Rgb32F);
    if (!image)
    {
        LOG_ERROR("GFXAPI::imgLoadTypeHDR", __LINE__, "Unable to allocate image_data while loading <%s> ",
                  path.c_str());
        return nullptr;
    }
    memcpy(image->pixels, hdr.rgb.data(), hdr.rgb.size() * sizeof(float));
    if (hdr.rowsRead < hdr.height && warnEarlyEnd)
        LOG_WARN("GFXAPI::imgLoadTypeHDR", __LINE__,
                 "<%s> ends early: it holds %d of its %d rows of pixels; the rows below are black", path.c_str(),
                 hdr.rowsRead, hdr.height);
    if (complete)
        *complete = hdr.rowsRead == hdr.height;
    return image;
}

TextureHandle* txtLoad(const std::string& name, const std::string& path, const std::string& askedBy)
{
    CpuImage* image = GFXAPI::imgLoad(path, askedBy);
    if (!image)
        return nullptr;
    TextureHandle* texture = txtCreateWithMips(name, Texture2D, image->width, image->height, image->type);
    TextureUpdate(texture, image, 0);
    imgFree(image);
    if (texture->type == Rgba8 || texture->type == Rgb8)
        texture->srgb = texture->sampledOnly = 1;
    return texture;
}

namespace
{
// The six faces of an equirectangular image, which is freed; six nulls, after one log line, when one fails.
std::vector<CpuImage*> cubemapFaces(CpuImage* image, const std::string& path)
{
    std::vector<CpuImage*> faces(6, nullptr);
    if (!image)
        return faces;
    faces = ConvertEqurectToCubemap(image);
    imgFree(image);
    // A cube with a face missing would be sampled half black: all or nothing.
    if (std::any_of(faces.begin(), faces.end(), [](CpuImage* face) { return !face; }))
    {
        LOG_ERROR("imgLoadCubemapFacesHDR", __LINE__, "Unable to allocate the cube faces of <%s>", path.c_str());
        for (CpuImage*& face : faces)
        {
            imgFree(face);
            face = nullptr;
        }
    }
    return faces;
}
} // namespace

std::vector<CpuImage*> imgLoadCubemapFacesHDR(const std::string& path)
{
    return cubemapFaces(GFXAPI::imgLoadTypeHDR(path, Rgb32F), path);
}

TextureHandle* txtLoadCubemap(const std::string& name, const std::string& path)
{
    // The file is read once: its bytes key the cube's cache entry and are decoded when no entry serves.
    const std::optional<std::string> file = dataLoadBytes(path);
    if (!file)
        return nullptr;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()), file->size());
    // HDR files give Rgb32F images.
    const CubeCacheShape shape = {envmapResultType(Rgb32F), uint32_t(kEnvmapFaceSize),
                                  uint32_t(std::bit_width(uint32_t(kEnvmapFaceSize)))};
    if (TextureHandle* cached = cubeCacheLoad(name, shape, bytes, kCubeRoughnessStep))
        return cached;
    bool complete = false;
    std::vector<CpuImage*> faces =
        cubemapFaces(GFXAPI::imgDecodeHDR(bytes.data(), bytes.size(), path, &complete), path);
    if (!faces[0])
        return nullptr;
    TextureHandle* cube = txtCreateWithMips(name, TextureCube, faces[0]->width, faces[0]->height, faces[0]->type);
    for (int32_t i = 0; i < 6; ++i)
    {
        TextureUpdate(cube, faces[size_t(i)], i);
        imgFree(faces[size_t(i)]);
    }
    // A filter that could not run leaves nothing worth keeping; a file that ends early is decoded at every
    // load, so that its warning is not lost behind a cached cube.
    if (txtFilterCubemap(cube, kCubeRoughnessStep) && complete)
        cubeCacheStore(cube, bytes, kCubeRoughnessStep);
    return cube;
}

bool saveScreenshotPng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                       std::string* problem)
{
    if (!pixels || width <= 0 || height <= 0)
    {
        if (problem)
            *problem = "no pixels to write";
        return false;
    }
    // Rows are stored bottom first: the encoder walks them upwards and skips alpha, so nothing is copied.
    const ptrdiff_t rowBytes = ptrdiff_t(width) * 4;
    const PngPixels image = {pixels + (height - 1) * rowBytes, uint32_t(width), uint32_t(height), 3, 4, -rowBytes};
    std::span<const uint8_t> png;
    try
    {
        png = pngWriterEncodeToScratch(image);
    }
    catch (const std::bad_alloc&)
    {
        if (problem)
            *problem = fmt::format("no memory to encode {0}x{1} pixels", width, height);
        return false;
    }
    if (png.empty())
    {
        if (problem)
            *problem = "the image cannot be encoded";
        return false;
    }
    return fileWriteWhole(path, png.data(), png.size(), problem) == FileWriteResult::Ok;
}
