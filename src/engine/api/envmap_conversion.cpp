/*
 * Resamples an equirectangular float image into six cube faces or one small preview. Both come
 * about the same way: source positions are worked out first, then envmapSampleBilinear reads the
 * source there and writes four channels per texel. For the faces, the calling thread and a pool
 * draw face numbers from one atomic counter. Each face is written by a single thread into its own
 * entry of a vector that keeps its size, and the source is only read, so no lock is needed.
 */
#include "engine/api/envmap_conversion.h"

#include "core/log.h"
#include "platform/task_scheduler.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
constexpr float kPi = 3.14159265358979f;

// Only the sign of pole counts: negative looks at the top rows of the source, positive at the
// bottom rows. The yaw is read for side faces alone.
struct FaceView
{
    float yaw;
    float pole;
};
// Index of the face in the result, yaw offset and pole angle; a pole of 0 marks a side face.
constexpr FaceView kFaces[6] = {
    {0.0f, 0.0f}, {kPi, 0.0f}, {0.0f, -kPi / 2}, {0.0f, kPi / 2}, {-kPi / 2, 0.0f}, {kPi / 2, 0.0f},
};

int32_t channelsOf(ImageType type) { return type == Rgb32F ? 3 : type == Rgba32F ? 4 : 0; }

int32_t clampIndex(float value, int32_t last)
{
    // Also NaN: comparisons fail, so it lands on 0.
    if (!(value > 0.0f))
        return 0;
    // The comparison comes before the cast, since converting a float beyond the int32_t range is
    // undefined. With last = 9, 5.7 gives 5 and 12.0 gives 9.
    return value >= float(last) ? last : int32_t(value);
}
} // namespace

ImageType envmapResultType(ImageType source) { return source == Rgb32F || source == Rgba32F ? Rgba16F : source; }

void envmapSampleBilinear(CpuImage* destination, int32_t w, int32_t h, const CpuImage* source, const float* positions)
{
    const int32_t channels = channelsOf(source->type);
    const bool half = destination->type == Rgba16F;
    if (channels == 0 || (!half && destination->type != Rgba32F))
    {
        LOG_ERROR("envmapSampleBilinear", __LINE__, "Cannot sample %s into %s",
                  GFXAPI::imgGetInternalImageTypeName(source->type).c_str(),
                  GFXAPI::imgGetInternalImageTypeName(destination->type).c_str());
        return;
    }
    w = std::min(w, destination->width);
    h = std::min(h, destination->height);
    const int32_t lastX = source->width - 1, lastY = source->height - 1;
    const auto* texels = reinterpret_cast<const float*>(source->pixels);
    auto texel = [&](int32_t x, int32_t y)
    { return texels + (size_t(y) * size_t(source->width) + size_t(x)) * channels; };
    for (int32_t j = 0; j < h; ++j)
        for (int32_t k = 0; k < w; ++k)
        {
            const float* p = positions + 2 * (size_t(j) * size_t(w) + size_t(k));
            const int32_t x0 = clampIndex(p[0], lastX), y0 = clampIndex(p[1], lastY);
            // Position 5.25 gives column 5 with fx = 0.25, a negative one column 0 with fx = 0.
            // Beyond the last column fx can reach 1, but x0 and x1 are then the same texel.
            const float fx = std::clamp(p[0] - float(x0), 0.0f, 1.0f), fy = std::clamp(p[1] - float(y0), 0.0f, 1.0f);
            // At the last column or row the neighbour's weight is 0, but it must still lie inside the image.
            const int32_t x1 = std::min(x0 + 1, lastX), y1 = std::min(y0 + 1, lastY);
            const float *a = texel(x0, y0), *b = texel(x1, y0), *c = texel(x0, y1), *d = texel(x1, y1);
            float rgba[4] = {0, 0, 0, 1};
            for (int ch = 0; ch < 3; ++ch)
                rgba[ch] = (1 - fy) * ((1 - fx) * a[ch] + fx * b[ch]) + fy * ((1 - fx) * c[ch] + fx * d[ch]);
            const size_t at = (size_t(j) * size_t(destination->width) + size_t(k)) * 4;
            if (half)
                for (int ch = 0; ch < 4; ++ch)
                    reinterpret_cast<uint16_t*>(destination->pixels)[at + ch] = floatToHalf(rgba[ch]);
            else
                std::memcpy(reinterpret_cast<float*>(destination->pixels) + at, rgba, sizeof(rgba));
        }
}

// The latitude loops may add to u, so the longitude loops have to come after them. Both ends of
// the range stay as they are; u = 1.25 becomes -0.75.
void envmapWrap(float& u, float& t)
{
    while (t < -1.0f)
    {
        t += 2.0f;
        u += 1.0f;
    }
    while (t > 1.0f)
    {
        t -= 2.0f;
        u += 1.0f;
    }
    while (u < -1.0f)
        u += 2.0f;
    while (u > 1.0f)
        u -= 2.0f;
}

void envmapFaceSourcePosition(int32_t face, int32_t i, int32_t j, int32_t n, int32_t width, int32_t height,
                              float position[2])
{
    const float s = std::sin(kPi / 4), c = std::cos(kPi / 4);
    // s equals c, so the face spans 90 degrees: a runs from -s at i = 0 through 0 at i = n / 2 and
    // stops one step short of s.
    const float a = (float(i) / float(n) - 0.5f) * 2.0f * s;
    const float b = (float(j) / float(n) - 0.5f) * 2.0f * s;
    const FaceView view = kFaces[face];
    float longitude, latitude;
    if (view.pole == 0.0f)
    {
        const float across = std::atan2(a, c);
        longitude = across + view.yaw;
        // A column at angle across lies c / cos(across) from the vertical axis, hence the cosine
        // on b; without it the latitude would be off towards the sides of the face.
        latitude = std::atan2(std::cos(across) * b, c);
    }
    else
    {
        // r is the distance from the centre of the face: r = 0 gives the pole itself, and a
        // corner, with r = s x sqrt(2), lies about 54.7 degrees from it.
        const float r = std::sqrt(a * a + b * b);
        latitude = view.pole > 0.0f ? kPi / 2 - std::atan2(r, c) : std::atan2(r, c) - kPi / 2;
        longitude = view.pole > 0.0f ? std::atan2(b, a) : std::atan2(-b, a);
    }
    float u = longitude / kPi, t = latitude / (kPi / 2);
    envmapWrap(u, t);
    // -1 lands on column 0 and 1 on column width - 1; the centre of face 0 (u = t = 0) in a 2048 x
    // 1024 source reads (1023.5, 511.5).
    position[0] = float(width - 1) * (u / 2 + 0.5f);
    position[1] = float(height - 1) * (t / 2 + 0.5f);
}

void convertCubemapFace(int32_t face, int32_t n, ImageType type, std::vector<CpuImage*>& faces, const CpuImage* source)
{
    CpuImage* image = imgAlloc(n, n, type);
    faces[size_t(face)] = image;
    if (!image)
        return;
    // Row by row, two passes: the trigonometry into a small buffer, then the sampling. A buffer of one row
    // stays in the cache and spares each face an 8 MiB buffer of fresh pages.
    std::vector<float> positions(size_t(n) * 2);
    // A one-row view of the face: it shares the face's pixels and only its pixel pointer moves, so
    // the sampler can be called with h = 1.
    CpuImage row = *image;
    row.height = 1;
    const size_t rowBytes = size_t(n) * size_t(GFXAPI::imgBytesForImageType(type));
    for (int32_t j = 0; j < n; ++j)
    {
        for (int32_t i = 0; i < n; ++i)
            envmapFaceSourcePosition(face, i, j, n, source->width, source->height, positions.data() + 2 * size_t(i));
        row.pixels = image->pixels + size_t(j) * rowBytes;
        envmapSampleBilinear(&row, n, 1, source, positions.data());
    }
}

std::vector<CpuImage*> ConvertEqurectToCubemap(const CpuImage* source)
{
    ScopedTimer timer(fmt::format("ConvertEqurectToCubemap:{0}x{1}", kEnvmapFaceSize, kEnvmapFaceSize));
    const ImageType type = envmapResultType(source->type);
    std::vector<CpuImage*> faces(6, nullptr);
    // hardware_concurrency may answer 0; the calling thread works too, so one thread needs no pool.
    const uint32_t workers = std::max(std::thread::hardware_concurrency(), 1u) - 1;
    std::atomic<int32_t> next{0};
    auto work = [&]
    {
        // Each next++ hands out a face number once, so no two threads convert the same face;
        // numbers from 6 on end the loop.
        for (int32_t face = next++; face < 6; face = next++)
            convertCubemapFace(face, kEnvmapFaceSize, type, faces, source);
    };
    TaskScheduler pool;
    pool.Initialize(std::min(workers, 5u));
    for (uint32_t i = 0; i < pool.ThreadCount(); ++i)
        pool.AddTaskSet(work);
    work();
    // The tasks refer to locals of this function, so they must be finished before it returns.
    pool.WaitforAll();
    pool.Shutdown();
    return faces;
}

CpuImage* envmapThumbnail(const CpuImage* source, int32_t height)
{
    height = std::max(height, 1);
    CpuImage* image = imgAlloc(kEnvmapThumbnailWidth, height, envmapResultType(source->type));
    if (!image)
        return nullptr;
    // A source 2048 wide gives a step of 32: the columns read are 0, 32 ... 2016. Texels between
    // them are skipped, not averaged.
    const float stepX = float(source->width) / float(kEnvmapThumbnailWidth);
    const float stepY = float(source->height) / float(height);
    std::vector<float> positions(size_t(kEnvmapThumbnailWidth) * size_t(height) * 2);
    float y = 0.0f;
    for (int32_t i = 0; i < height; ++i, y += stepY)
    {
        float x = 0.0f;
        for (int32_t k = 0; k < kEnvmapThumbnailWidth; ++k, x += stepX)
        {
            positions[2 * (size_t(i) * kEnvmapThumbnailWidth + size_t(k))] = x;
            positions[2 * (size_t(i) * kEnvmapThumbnailWidth + size_t(k)) + 1] = y;
        }
    }
    envmapSampleBilinear(image, kEnvmapThumbnailWidth, height, source, positions.data());
    return image;
}
