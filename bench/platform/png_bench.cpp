// Encoding one recorded 1920x1080 frame: the frame writer against libpng with zlib level 3 and adaptive
// filters (what frames were written with before). The frame is the PNG named by QUORVANE_BENCH_FRAME (e.g. a
// frame the recorder wrote), or else the README's demo frame scaled up bilinearly; either is stored as the
// read-back delivers it: RGBA, bottom row first.
#include "platform/png_writer.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr uint32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> loadFrame()
{
    const char* chosen = getenv("QUORVANE_BENCH_FRAME");
    const char* path = chosen && *chosen ? chosen : QV_DEMO_FRAME;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
    {
        fprintf(stderr, "cannot read %s\n", path);
        exit(1);
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> small(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, small.data(), 0, nullptr);
    const uint32_t w = image.width, h = image.height;
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++)
        {
            const float fx = (x + 0.5f) * w / kWidth - 0.5f, fy = (y + 0.5f) * h / kHeight - 0.5f;
            const uint32_t x0 = fx < 0 ? 0 : uint32_t(fx), y0 = fy < 0 ? 0 : uint32_t(fy);
            const uint32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
            const float ax = fx < 0 ? 0 : fx - x0, ay = fy < 0 ? 0 : fy - y0;
            uint8_t* out = &frame[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
            for (int c = 0; c < 4; c++)
            {
                auto at = [&](uint32_t px, uint32_t py) { return float(small[(size_t(py) * w + px) * 4 + c]); };
                const float top = at(x0, y0) * (1 - ax) + at(x1, y0) * ax;
                const float bottom = at(x0, y1) * (1 - ax) + at(x1, y1) * ax;
                out[c] = uint8_t(top * (1 - ay) + bottom * ay + 0.5f);
            }
        }
    return frame;
}

const std::vector<uint8_t>& frame()
{
    static const std::vector<uint8_t> pixels = loadFrame();
    return pixels;
}

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The former writer: flipped into an RGB copy, then libpng at level 3 with its default (adaptive) filters.
void encodeZlibLevel3(const std::vector<uint8_t>& pixels, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++)
            for (int c = 0; c < 3; c++)
                rgb[(size_t(y) * kWidth + x) * 3 + c] = pixels[(size_t(kHeight - 1 - y) * kWidth + x) * 4 + c];
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kHeight; y++)
        png_write_row(png, &rgb[size_t(y) * kWidth * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void BM_PngZlibLevel3Adaptive(benchmark::State& state)
{
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        encodeZlibLevel3(frame(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}

void BM_PngFrameWriter(benchmark::State& state)
{
    const ptrdiff_t row = ptrdiff_t(kWidth) * 4;
    const PngPixels image = {frame().data() + (kHeight - 1) * row, kWidth, kHeight, 3, 4, -row};
    size_t bytes = 0;
    for (auto _ : state)
    {
        // As the recorder writes frames: from the encoder's own buffer, which is reused without clearing.
        const std::span<const uint8_t> file = pngWriterEncodeToScratch(image);
        benchmark::DoNotOptimize(file.data());
        bytes = file.size();
    }
    state.counters["bytes"] = double(bytes);
}
} // namespace

BENCHMARK(BM_PngZlibLevel3Adaptive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngFrameWriter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
