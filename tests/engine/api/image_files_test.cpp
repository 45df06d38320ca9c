#include "core/data_files.h"
#include "core/file_write.h"
#include "engine/api/image_files.h"
#include "log_capture.h"
#include "test_support.h"

#include <fmt/format.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct PngFixture
{
    uint32_t width;
    uint32_t height;
    int colourType;
    int bitDepth;
    bool interlaced;
    std::vector<uint8_t> rows; // packed rows in the file's own sample layout
    std::vector<png_color> palette = {};
    std::vector<uint8_t> transparency = {};
};

void collect(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> encode(const PngFixture& fixture)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "fixture encoding failed";
        return {};
    }
    png_set_write_fn(png, &out, collect, nullptr);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colourType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!fixture.palette.empty())
        png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
    if (!fixture.transparency.empty())
        png_set_tRNS(png, info, fixture.transparency.data(), int(fixture.transparency.size()), nullptr);
    png_write_info(png, info);
    const size_t stride = fixture.rows.size() / fixture.height;
    std::vector<png_bytep> rows(fixture.height);
    for (uint32_t y = 0; y < fixture.height; y++)
        rows[y] = const_cast<png_bytep>(fixture.rows.data() + y * stride);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A JPEG of a left-to-right ramp in each channel (grey: the red ramp), baseline or progressive; with noise on
// the ramp the entropy-coded data, not the tables, makes most of the file.
std::vector<uint8_t> encodeJpeg(int width, int height, bool grey, bool progressive, bool noisy = false,
                                int colourSampling = TJSAMP_420)
{
    std::vector<uint8_t> pixels;
    uint32_t state = 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            state = state * 1664525u + 1013904223u;
            const auto ramp = uint8_t(noisy ? x * 191 / (width - 1) + (state >> 26) : x * 255 / (width - 1));
            if (grey)
                pixels.push_back(ramp);
            else
                pixels.insert(pixels.end(), {ramp, uint8_t(255 - ramp), 128});
        }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(encoder, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                                   grey ? TJSAMP_GRAY : colourSampling, 95, progressive ? TJFLAG_PROGRESSIVE : 0);
    EXPECT_EQ(status, 0) << tjGetErrorStr2(encoder);
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

const std::string kHdrHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

std::vector<float> decodeHdr(const std::vector<uint8_t>& file, bool* ok = nullptr, std::string* problem = nullptr)
{
    RadianceHdr hdr;
    const bool understood = readRadianceHdr(file.data(), file.size(), hdr, problem);
    if (ok)
        *ok = understood;
    return hdr.rgb;
}
} // namespace

class ImageFilesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        logSetConsoleEcho(false);
        dataSetBasePath((dir.path.string() + "/").c_str());
    }

    CpuImage* loadPng(const std::vector<uint8_t>& file, std::vector<std::string>& messages)
    {
        writeBytes(dir.path / "fixture.png", file);
        DataFile* reader = dataFileOpen("fixture.png");
        CpuImage* image = imgLoadPNG(reader, messages);
        delete reader;
        return image;
    }

    ScopedTempDir dir;
};

TEST_F(ImageFilesTest, PngColourTypesAndDepthsDecodeToTheirImageTypes)
{
    const std::vector<uint8_t> rgba(4 * 4 * 4, 77);
    std::vector<uint8_t> interlacedRgb(5 * 5 * 3);
    std::vector<uint8_t> interlacedExpected;
    for (size_t i = 0; i < 25; i++)
    {
        const uint8_t pixel[3] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)};
        memcpy(&interlacedRgb[i * 3], pixel, 3);
        interlacedExpected.insert(interlacedExpected.end(), {pixel[0], pixel[1], pixel[2], 255});
    }
    const struct
    {
        const char* what;
        PngFixture fixture;
        ImageType type;
        std::vector<uint8_t> pixels;
    } table[] = {
        {"rgb 8",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {10, 20, 30, 40, 50, 60}},
         Rgba8,
         {10, 20, 30, 255, 40, 50, 60, 255}},
        {"rgba 8", {1, 2, PNG_COLOR_TYPE_RGBA, 8, false, {1, 2, 3, 4, 5, 6, 7, 8}}, Rgba8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"grey 8", {3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {0, 128, 255}}, R8, {0, 128, 255}},
        // 65535 -> 1.0 (0x3C00), 0 -> 0, 32768 -> 0.5 (0x3800); halves stored little-endian
        {"grey 16",
         {3, 1, PNG_COLOR_TYPE_GRAY, 16, false, {0xFF, 0xFF, 0, 0, 0x80, 0}},
         R16F,
         {0x00, 0x3C, 0, 0, 0x00, 0x38}},
        {"grey 1", {8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0b10100000}}, R8, {255, 0, 255, 0, 0, 0, 0, 0}},
        {"grey alpha 8",
         {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {9, 100, 200, 50}},
         Rgba8,
         {9, 9, 9, 100, 200, 200, 200, 50}},
        {"rgb 16", {1, 1, PNG_COLOR_TYPE_RGB, 16, false, {0xFF, 0xFF, 0x12, 0x34, 0, 9}}, Rgba8, {0xFF, 0x12, 0, 255}},
        {"palette 2 bit",
         {3, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {0b00011000}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {128}},
         Rgba8,
         {1, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 255}},
        {"interlaced rgb", {5, 5, PNG_COLOR_TYPE_RGB, 8, true, interlacedRgb}, Rgba8, interlacedExpected},
        {"rgba 4x4", {4, 4, PNG_COLOR_TYPE_RGBA, 8, false, rgba}, Rgba8, rgba},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> messages;
        CpuImage* image = loadPng(encode(row.fixture), messages);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->type, row.type);
        EXPECT_EQ(image->width, int32_t(row.fixture.width));
        EXPECT_EQ(image->height, int32_t(row.fixture.height));
        EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + row.pixels.size()), row.pixels);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "loaded texture " + std::to_string(row.fixture.width) + " x " +
                                   std::to_string(row.fixture.height) +
                                   " format:" + GFXAPI::imgGetInternalImageTypeName(row.type));
        imgFree(image);
    }
}

TEST_F(ImageFilesTest, BadPngFilesGiveNullAndAReason)
{
    std::vector<uint8_t> png = encode({16, 16, PNG_COLOR_TYPE_RGB, 8, false, std::vector<uint8_t>(16 * 16 * 3, 5)});
    const struct
    {
        const char* what;
        std::vector<uint8_t> file;
        const char* message;
    } table[] = {
        {"not a png", bytesOf("GIF89a, certainly not a PNG"), "Not a png file"},
        {"empty", {}, "Not a png file"},
        {"header only", std::vector<uint8_t>(png.begin(), png.begin() + 20),
         "Cannot decode the png file: the file ends early"},
        {"truncated data", std::vector<uint8_t>(png.begin(), png.end() - 30),
         "Cannot decode the png file: the file ends early"},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> messages;
        EXPECT_EQ(loadPng(row.file, messages), nullptr);
        EXPECT_EQ(messages, std::vector<std::string>{row.message});
    }

    // Through the asset loader the reason reaches the log.
    const std::string log = capturedLog([] { EXPECT_EQ(GFXAPI::imgLoad("fixture.png"), nullptr); });
    EXPECT_EQ(log, errorLine("GFXAPI::imgLoad", "Cannot decode the png file: the file ends early <fixture.png>"));
    EXPECT_NE(capturedLog([] { EXPECT_EQ(GFXAPI::imgLoad("missing.png"), nullptr); })
                  .find(errorLine("GFXAPI::imgLoad", "Failed to open file <missing.png>")),
              std::string::npos);
}

// JPEG files read wherever PNG ones are: grey ones as R8, colour ones as Rgba8, baseline and progressive alike.
TEST_F(ImageFilesTest, JpegKindsDecodeThroughTheAssetLoader)
{
    const struct
    {
        const char* name;
        bool grey, progressive;
    } table[] = {
        {"baseline colour.jpg", false, false},
        {"progressive colour.jpg", false, true},
        {"baseline grey.jpg", true, false},
        {"progressive grey.jpeg", true, true},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        writeBytes(dir.path / row.name, encodeJpeg(48, 16, row.grey, row.progressive));
        CpuImage* image = nullptr;
        EXPECT_EQ(capturedLog([&] { image = GFXAPI::imgLoad(row.name); }), "");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->type, row.grey ? R8 : Rgba8);
        EXPECT_EQ(image->width, 48);
        EXPECT_EQ(image->height, 16);
        // Lossy: the ramp within a few steps at both ends and the middle of a row.
        const int channels = row.grey ? 1 : 4;
        for (int x : {0, 24, 47})
        {
            const uint8_t* pixel = image->pixels + (8 * 48 + x) * channels;
            const int ramp = x * 255 / 47;
            EXPECT_NEAR(pixel[0], ramp, 8) << x;
            if (!row.grey)
            {
                EXPECT_NEAR(pixel[1], 255 - ramp, 8) << x;
                EXPECT_NEAR(pixel[2], 128, 8) << x;
                EXPECT_EQ(pixel[3], 255) << x;
            }
        }
        imgFree(image);
    }
}

// A JPEG that cannot be read names itself and the file that asked for it; one that ends early is drawn with what it
// holds and said to be damaged.
TEST_F(ImageFilesTest, DamagedJpegFilesGiveOneLineNamingTheFiles)
{
    const std::vector<uint8_t> jpeg = encodeJpeg(64, 64, false, false);
    // The frame header's height and width (after FF C0, length, precision) set to side x side.
    auto declaring = [&jpeg](uint16_t side)
    {
        std::vector<uint8_t> file = jpeg;
        for (size_t i = 2; i + 8 < file.size(); i++)
            if (file[i] == 0xFF && file[i + 1] == 0xC0)
            {
                file[i + 5] = file[i + 7] = uint8_t(side >> 8);
                file[i + 6] = file[i + 8] = uint8_t(side & 0xFF);
                break;
            }
        return file;
    };
    const struct
    {
        const char* name;
        std::vector<uint8_t> file; // none: no file is there
        bool drawn;
        std::string line;
    } table[] = {
        {"missing.jpg",
         {},
         false,
         errorLine("GFXAPI::imgLoad",
                   "Failed to open file <missing.jpg> named by <models/m.gltf>: No such file or directory")},
        {"header.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40), false,
         errorLine("GFXAPI::imgLoad", "Cannot decode the jpeg file: it ends before its image size <header.jpg> named "
                                      "by <models/m.gltf>")},
        {"huge.jpg", declaring(20000), false,
         errorLine("GFXAPI::imgLoad", "Image of 20000 x 20000 pixels exceeds the limit of 16384 per side <huge.jpg> "
                                      "named by <models/m.gltf>")},
        {"declared.jpg", declaring(16000), false,
         errorLine("GFXAPI::imgLoad",
                   fmt::format("Cannot decode the jpeg file: it declares 16000 x 16000 pixels, more than its {0} "
                               "bytes could hold <declared.jpg> named by <models/m.gltf>",
                               jpeg.size()))},
        {"gif.jpg", bytesOf("GIF89a, certainly not a JPEG"), false,
         errorLine("GFXAPI::imgLoad", "Neither a png nor a jpeg file <gif.jpg> named by <models/m.gltf>")},
        {"cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 200), true,
         warnLine("GFXAPI::imgLoad", "The jpeg file is damaged, its image may be incomplete: Premature end of JPEG "
                                     "file <cut.jpg> named by <models/m.gltf>")},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        if (!row.file.empty())
            writeBytes(dir.path / row.name, row.file);
        CpuImage* image = nullptr;
        EXPECT_EQ(capturedLog([&] { image = GFXAPI::imgLoad(row.name, "models/m.gltf"); }), row.line);
        EXPECT_EQ(image != nullptr, row.drawn);
        imgFree(image);
    }
}

// What a JPEG that ends early leaves undecoded is opaque black, never the decoder's mid-grey; the rows it holds
// are drawn as they are. A progressive file cut in a later scan, or in the tables before it, has every row, only
// coarser.
TEST_F(ImageFilesTest, WhatACutJpegLeavesUndecodedIsOpaqueBlack)
{
    const struct
    {
        const char* name;
        bool grey, progressive;
        int scan; // cut halfway through this scan (-1: the last); a baseline file has one
        bool blackRows;
        bool inTable = false; // cut instead inside the Huffman table that comes before the scan
    } cases[] = {
        {"baseline colour", false, false, 0, true},
        {"baseline grey", true, false, 0, true},
        {"progressive, cut in its first scan", false, true, 0, true},
        {"progressive, cut in its last scan", false, true, -1, false},
        {"progressive, cut in the Huffman table of its last scan", false, true, -1, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = encodeJpeg(64, 64, c.grey, c.progressive, true);
        std::vector<size_t> scans; // where each scan's header starts, then the end of the data
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
                scans.push_back(i);
        scans.push_back(jpeg.size() - 2);
        ASSERT_EQ(scans.size() > 2, c.progressive);
        const size_t scan = c.scan < 0 ? scans.size() - 2 : size_t(c.scan);
        size_t end = (scans[scan] + scans[scan + 1]) / 2;
        if (c.inTable)
        {
            size_t table = scans[scan];
            while (!(jpeg[table] == 0xFF && jpeg[table + 1] == 0xC4))
                --table;
            ASSERT_GT(table, scans[scan - 1]);
            end = table + 10;
        }
        const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(end));

        std::vector<std::string> messages;
        CpuImage* whole = imgDecodeImage(jpeg.data(), jpeg.size(), messages);
        CpuImage* image = imgDecodeImage(cut.data(), cut.size(), messages);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("The jpeg file is damaged", 0), 0u) << messages[0];
        const size_t channels = c.grey ? 1 : 4;
        auto rowIs = [&](size_t y, const std::function<bool(size_t i, uint8_t value)>& test)
        {
            for (size_t i = 0; i < 64 * channels; ++i)
                if (!test(i, image->pixels[y * 64 * channels + i]))
                    return false;
            return true;
        };
        auto opaqueBlack = [&](size_t i, uint8_t value) { return value == (!c.grey && i % 4 == 3 ? 255 : 0); };
        size_t firstBlack = 0;
        while (firstBlack < 64 && !rowIs(firstBlack, opaqueBlack))
            ++firstBlack;
        EXPECT_EQ(firstBlack < 64, c.blackRows) << firstBlack;
        EXPECT_GT(firstBlack, 0u);
        for (size_t y = firstBlack; y < 64; ++y)
            EXPECT_TRUE(rowIs(y, opaqueBlack)) << "row " << y << " below a black one";
        // The row just above the black ones may take its colour partly from below; a coarse progressive image
        // differs more.
        for (size_t y = 0; y + 1 < firstBlack && !c.progressive; ++y)
            EXPECT_TRUE(rowIs(y, [&](size_t i, uint8_t value)
                              { return std::abs(int(value) - int(whole->pixels[y * 64 * channels + i])) <= 8; }))
                << "row " << y << " is not drawn as the file holds it";
        imgFree(image);
        imgFree(whole);
    }
}

// Finding where a damaged file's data runs out costs no more memory than decoding the file did: the peak of a
// decode of a cut baseline file (colour at full resolution, the costliest to keep as coefficients) stays within a
// tenth of the intact file's.
TEST_F(ImageFilesTest, ADamagedJpegTakesNoMoreMemoryThanTheIntactFile)
{
    const std::vector<uint8_t> jpeg = encodeJpeg(2048, 2048, false, false, true, TJSAMP_444);
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() / 2));
    // The peak resident size of a process that decodes the file, and whether the decode gave an image.
    auto peakOfDecode = [](const std::vector<uint8_t>& file)
    {
        int channel[2];
        EXPECT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            std::vector<std::string> messages;
            CpuImage* image = imgDecodeImage(file.data(), file.size(), messages);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const long peak = image ? usage.ru_maxrss : -1;
            _exit(write(channel[1], &peak, sizeof(peak)) == sizeof(peak) ? 0 : 1);
        }
        close(channel[1]);
        long peak = 0;
        EXPECT_EQ(read(channel[0], &peak, sizeof(peak)), ssize_t(sizeof(peak)));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return peak;
    };
    const long intact = peakOfDecode(jpeg), damaged = peakOfDecode(cut);
    ASSERT_GT(intact, 0);
    ASSERT_GT(damaged, 0);
    EXPECT_LE(damaged, intact + intact / 10) << "KiB at the peak; intact " << intact;
}

TEST_F(ImageFilesTest, HdrPixelsDecodeRunLengthOldStyleAndRepeats)
{
    // One pixel: (128, 64, 0, 129) is (1.0, 0.5, 0.0).
    std::vector<uint8_t> one = bytesOf(kHdrHeader + "-Y 1 +X 1\n");
    one.insert(one.end(), {128, 64, 0, 129});
    bool ok = false;
    EXPECT_EQ(decodeHdr(one, &ok), (std::vector<float>{1.0f, 0.5f, 0.0f}));
    EXPECT_TRUE(ok);

    // Run-length coded width 8, one component at a time: R as a run, G as literals, B and E as runs.
    std::vector<uint8_t> rle = bytesOf(kHdrHeader + "-Y 1 +X 8\n");
    rle.insert(rle.end(), {2, 2, 0, 8, 128 + 8, 64, 8, 0, 32, 64, 96, 128, 160, 192, 224, 128 + 8, 0, 128 + 8, 129});
    const std::vector<float> rleRgb = decodeHdr(rle);
    ASSERT_EQ(rleRgb.size(), 24u);
    for (int x = 0; x < 8; x++)
    {
        EXPECT_FLOAT_EQ(rleRgb[x * 3], 0.5f);
        EXPECT_FLOAT_EQ(rleRgb[x * 3 + 1], float(x * 32) / 128.0f);
        EXPECT_FLOAT_EQ(rleRgb[x * 3 + 2], 0.0f);
    }

    // Four pixels wide: read old-style even though the scanline begins with the byte 2.
    std::vector<uint8_t> narrow = bytesOf(kHdrHeader + "-Y 1 +X 4\n");
    for (int i = 0; i < 4; i++)
        narrow.insert(narrow.end(), {2, 2, 2, 128});
    EXPECT_EQ(decodeHdr(narrow), std::vector<float>(12, 2.0f / 256.0f));

    // Repeat markers: (1,1,1,2) repeats P twice, a second marker (1,1,1,1) right after it 256 more times.
    std::vector<uint8_t> repeats = bytesOf(kHdrHeader + "-Y 1 +X 300\n");
    repeats.insert(repeats.end(), {128, 0, 0, 129, 1, 1, 1, 2, 1, 1, 1, 1});
    for (int i = 259; i < 300; i++)
        repeats.insert(repeats.end(), {0, 128, 0, 129});
    const std::vector<float> repeated = decodeHdr(repeats);
    ASSERT_EQ(repeated.size(), 900u);
    EXPECT_EQ(repeated[258 * 3], 1.0f);
    EXPECT_EQ(repeated[259 * 3], 0.0f);
    EXPECT_EQ(repeated[259 * 3 + 1], 1.0f);
    EXPECT_EQ(repeated[299 * 3 + 1], 1.0f);
}

TEST_F(ImageFilesTest, HostileHdrFilesAreRefusedOrClampedToTheRow)
{
    const std::string noLine = "the resolution line is missing or longer than 255 bytes";
    const struct
    {
        const char* what;
        std::string text;
        std::string problem; // the reason given, or its end
    } refused[] = {
        {"bad magic", "#?RGBE\n\n-Y 1 +X 1\n", "it does not begin with \"#?RADIANCE\""},
        {"no empty line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n", "the header has no end (an empty line)"},
        {"+Y orientation", kHdrHeader + "+Y 1 +X 1\n", "the resolution line is not \"-Y <height> +X <width>\""},
        {"zero height", kHdrHeader + "-Y 0 +X 4\n", "4 x 0 pixels is not a size this reader takes"},
        {"negative width", kHdrHeader + "-Y 4 +X -4\n", "-4 x 4 pixels is not a size this reader takes"},
        {"32-bit overflow", kHdrHeader + "-Y 65536 +X 65536\n", "65536 x 65536 pixels is not a size this reader takes"},
        {"64-bit overflow", kHdrHeader + "-Y 4294967296 +X 4294967296\n", " pixels is not a size this reader takes"},
        {"unparsable number", kHdrHeader + "-Y 99999999999999999999999 +X 1\n", " is not a size this reader takes"},
        {"overlong line", kHdrHeader + "-Y 1 +X 1" + std::string(300, ' ') + "\n", noLine},
        {"no resolution line end", kHdrHeader + "-Y 1 +X 1", noLine},
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> file = bytesOf(row.text);
        file.insert(file.end(), 64, 200);
        bool ok = true;
        std::string problem;
        decodeHdr(file, &ok, &problem);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(problem.ends_with(row.problem)) << problem;
    }

    // Runs longer than the row are cut at its end; the next component still starts where the file says.
    std::vector<uint8_t> longRun = bytesOf(kHdrHeader + "-Y 2 +X 8\n");
    longRun.insert(longRun.end(), {2, 2, 0, 8, 255, 128, 128 + 8, 0, 128 + 8, 0, 128 + 8, 129});
    longRun.insert(longRun.end(), {2, 2, 0, 8, 128 + 8, 64, 128 + 8, 0, 128 + 8, 0, 128 + 8, 129});
    bool ok = false;
    std::vector<float> rgb = decodeHdr(longRun, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(rgb.size(), 48u);
    EXPECT_EQ(rgb[7 * 3], 1.0f);
    EXPECT_EQ(rgb[8 * 3], 0.5f); // second row

    // Repeats that would run past the row, and a marker first in the row, stay inside it.
    std::vector<uint8_t> longRepeat = bytesOf(kHdrHeader + "-Y 2 +X 4\n");
    longRepeat.insert(longRepeat.end(), {1, 1,   1, 9, 128, 0,   0, 129, 1, 1,   1, 255, 1, 1,
                                         1, 255, 1, 1, 1,   255, 1, 1,   1, 255, 1, 1,   1, 255});
    rgb = decodeHdr(longRepeat, &ok);
    EXPECT_TRUE(ok);
    // The first row is the leading marker's black; the second starts with the red pixel and repeats it.
    EXPECT_EQ(rgb, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));

    // Truncated pixel data keeps the rows decoded so far; the rest stays zero.
    std::vector<uint8_t> truncated = bytesOf(kHdrHeader + "-Y 3 +X 2\n");
    truncated.insert(truncated.end(), {128, 0, 0, 129, 128, 0, 0, 129, 0, 128, 0, 129, 0, 128});
    rgb = decodeHdr(truncated, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rgb, (std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> truncatedRun = bytesOf(kHdrHeader + "-Y 1 +X 8\n");
    truncatedRun.insert(truncatedRun.end(), {2, 2, 0, 8, 100, 1});
    decodeHdr(truncatedRun, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(ImageFilesTest, HdrAssetsLoadAsRgb32FAndBadOnesAreLogged)
{
    std::vector<uint8_t> good = bytesOf(kHdrHeader + "-Y 1 +X 1\n");
    good.insert(good.end(), {128, 64, 0, 129});
    writeBytes(dir.path / "good.hdr", good);
    CpuImage* image = GFXAPI::imgLoadTypeHDR("good.hdr", Rgb32F);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->type, Rgb32F);
    float rgb[3];
    memcpy(rgb, image->pixels, 12);
    EXPECT_EQ(rgb[0], 1.0f);
    EXPECT_EQ(rgb[1], 0.5f);
    imgFree(image);

    writeBytes(dir.path / "up.hdr", bytesOf(kHdrHeader + "+Y 1 +X 1\n\x80\x40\x00\x81"));
    EXPECT_EQ(capturedLog([] { EXPECT_EQ(GFXAPI::imgLoadTypeHDR("up.hdr", Rgb32F), nullptr); }),
              errorLine("GFXAPI::imgLoadTypeHDR",
                        "Unable to read <up.hdr>: the resolution line is not \"-Y <height> +X <width>\""));
}

// A damaged file gives one line naming it and what is wrong, whether it is refused or drawn with what it holds.
TEST_F(ImageFilesTest, DamagedImageAssetsGiveOneLineNamingTheFileAndTheReason)
{
    const std::vector<uint8_t> png = encode({4, 4, PNG_COLOR_TYPE_RGB, 8, false, std::vector<uint8_t>(4 * 4 * 3, 5)});
    std::vector<uint8_t> badCrc = png;
    badCrc[29] ^= 1; // inside the header chunk's checksum
    std::vector<uint8_t> hdr = bytesOf(kHdrHeader + "-Y 4 +X 2\n");
    for (int i = 0; i < 5; i++)
        hdr.insert(hdr.end(), {128, 0, 0, 129});
    const struct
    {
        const char* name;
        std::vector<uint8_t> file;
        bool drawn;
        std::string line;
    } table[] = {
        {"cut.png", std::vector<uint8_t>(png.begin(), png.end() - 20), false,
         errorLine("GFXAPI::imgLoad", "Cannot decode the png file: the file ends early <cut.png>")},
        {"crc.png", badCrc, false,
         errorLine("GFXAPI::imgLoad", "Cannot decode the png file: IHDR: CRC error <crc.png>")},
        // Two and a half of four rows: the rows read are kept, the rest is black.
        {"cut.hdr", hdr, true,
         warnLine("GFXAPI::imgLoadTypeHDR", "<cut.hdr> ends early: it holds 2 of its 4 rows of pixels; the rows "
                                            "below are black")},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        writeBytes(dir.path / row.name, row.file);
        CpuImage* image = nullptr;
        const std::string log = capturedLog(
            [&]
            {
                image = std::string(row.name).ends_with(".png") ? GFXAPI::imgLoad(row.name)
                                                                : GFXAPI::imgLoadTypeHDR(row.name, Rgb32F);
            });
        EXPECT_EQ(log, row.line);
        EXPECT_EQ(image != nullptr, row.drawn);
        imgFree(image);
    }
}

// Files whose header asks for far more memory than they could fill: one log line each, nothing allocated.
TEST_F(ImageFilesTest, HostileSizesAreRefusedFromTheHeader)
{
    // The header and an empty first data chunk: the header is read up to the pixel data.
    auto pngHeader = [](uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        auto put32 = [&file](uint32_t v)
        {
            for (int shift = 24; shift >= 0; shift -= 8)
                file.push_back(uint8_t(v >> shift));
        };
        auto chunk = [&](std::vector<uint8_t> typeAndData)
        {
            put32(uint32_t(typeAndData.size() - 4));
            file.insert(file.end(), typeAndData.begin(), typeAndData.end());
            put32(uint32_t(crc32(0, typeAndData.data(), uInt(typeAndData.size()))));
        };
        std::vector<uint8_t> header = {'I', 'H', 'D', 'R'};
        for (uint32_t v : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                header.push_back(uint8_t(v >> shift));
        header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, not interlaced
        chunk(header);
        chunk({'I', 'D', 'A', 'T'});
        return file;
    };
    const struct
    {
        uint32_t width, height;
    } pngs[] = {{20000, 20000}, {16385, 1}, {1, 16385}};
    for (const auto& c : pngs)
    {
        writeBytes(dir.path / "big.png", pngHeader(c.width, c.height));
        EXPECT_EQ(capturedLog([] { EXPECT_EQ(GFXAPI::imgLoad("big.png"), nullptr); }),
                  errorLine("GFXAPI::imgLoad", fmt::format("Image of {0} x {1} pixels exceeds the limit of 16384 "
                                                           "per side <big.png>",
                                                           c.width, c.height)));
    }

    // A header and one repeat marker asking for 4 GB of floats; a run-length file cut short.
    std::vector<uint8_t> huge = bytesOf(kHdrHeader + "-Y 32767 +X 10922\n");
    huge.insert(huge.end(), {1, 1, 1, 255});
    std::vector<uint8_t> cut = bytesOf(kHdrHeader + "-Y 1000 +X 1000\n");
    cut.insert(cut.end(), {2, 2, 3, 232, 128 + 127, 7});
    const struct
    {
        std::vector<uint8_t> file;
        const char* problem;
    } hdrs[] = {
        {huge, "10922 x 32767 pixels need more than the 4 bytes of pixel data"},
        {cut, "1000 x 1000 pixels need more than the 6 bytes of pixel data"},
    };
    for (const auto& c : hdrs)
    {
        writeBytes(dir.path / "big.hdr", c.file);
        EXPECT_EQ(capturedLog([] { EXPECT_EQ(GFXAPI::imgLoadTypeHDR("big.hdr", Rgb32F), nullptr); }),
                  errorLine("GFXAPI::imgLoadTypeHDR", std::string("Unable to read <big.hdr>: ") + c.problem));
    }
}

TEST_F(ImageFilesTest, ScreenshotOfABottomFirstImageStartsWithTheTopRow)
{
    // Rows given bottom first: (A B) is the bottom row, (C D) the top one.
    const uint8_t pixels[16] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99};
    EXPECT_TRUE(saveScreenshotPng((dir.path / "shot.png").string(), pixels, 2, 2));
    CpuImage* image = GFXAPI::imgLoad("shot.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 16),
              (std::vector<uint8_t>{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}));
    imgFree(image);

    EXPECT_FALSE(saveScreenshotPng((dir.path / "no_such_folder" / "shot.png").string(), pixels, 2, 2));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "no_such_folder"));
}

namespace
{
// Lowers this process's file size limit for a scope: a write past it fails part way with "File too large", as one
// on a full disk fails with "No space left on device".
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = signal(SIGXFSZ, SIG_IGN); // the write then fails instead of ending the process
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    rlimit saved{};
    sighandler_t previousHandler = SIG_DFL;
};
} // namespace

// A screenshot (a recorded frame) is written whole or not at all: the name holds its earlier bytes after a write
// that failed part way or could not start, no temporary file stays behind, and the reason is the system's.
TEST_F(ImageFilesTest, ScreenshotIsWrittenWholeOrNotAtAll)
{
    // Noise hardly compresses: its PNG is several times the limit below.
    constexpr int32_t kSide = 128;
    std::vector<uint8_t> noise(size_t(kSide) * kSide * 4);
    uint32_t state = 1;
    for (uint8_t& byte : noise)
    {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    writeTextFile(dir.path / "taken", "a file where a folder belongs");
    const struct
    {
        const char* name;
        const char* file;
        rlim_t limit;
        const char* problem; // null: written
    } cases[] = {
        {"full disk", "frame.png", 16384, "File too large"},
        {"no folder", "taken/frame.png", RLIM_INFINITY,
         "cannot make a file in the folder <{0}/taken>: Not a directory"},
        {"written", "frame.png", RLIM_INFINITY, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir.path / c.file;
        writeTextFile(dir.path / "frame.png", "the earlier frame");
        std::string problem;
        bool written = false;
        {
            FileSizeLimit limit(c.limit);
            written = saveScreenshotPng(path.string(), noise.data(), kSide, kSide, &problem);
        }
        EXPECT_EQ(written, c.problem == nullptr);
        EXPECT_EQ(problem, c.problem ? fmt::format(fmt::runtime(c.problem), dir.path.string()) : "");
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            EXPECT_FALSE(fileIsUnfinishedWrite(entry.path().filename().string())) << entry.path();
        if (c.problem)
        {
            EXPECT_TRUE(readTextFile(dir.path / "frame.png") == "the earlier frame")
                << "the frame's name holds a part of the new frame";
        }
    }
    CpuImage* image = GFXAPI::imgLoad("frame.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, kSide);
    EXPECT_EQ(image->pixels[0], noise[size_t(kSide - 1) * kSide * 4]) << "the top row is the last one given";
    EXPECT_GT(std::filesystem::file_size(dir.path / "frame.png"), 16384u * 3) << "the noise compressed too well";
    imgFree(image);
}
