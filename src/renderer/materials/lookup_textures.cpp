/*
 * Builds six textures from compiled-in tables, a data file, a seeded random generator and a set of
 * PNG images, and registers each under a shader name. lookupTexturesCreate drives it all: it
 * destroys the former set, fills the global lookupTextures through the helpers, then registers
 * callbacks that read that global when they are called. The plain 2D textures share one path
 * through uploadedTexture, while the blue noise is a texture array filled layer by layer. The
 * binding takes a TextureHandle, so the array is shown to it through blueNoiseBinding, which has
 * to be refreshed whenever the array is made.
 */
#include "renderer/materials/lookup_textures.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/shared_random.h"
#include "engine/api/grd_context.h"
#include "engine/api/image_files.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_upload.h"
#include "shaders/ltc_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

LookupTextures lookupTextures;

namespace
{
constexpr int32_t kLtcSize = 64;
constexpr int32_t kBrdfSize = 256;
constexpr int32_t kNoiseSize = 256;
constexpr int32_t kBlueNoiseSize = 128;
constexpr int32_t kBlueNoiseLayers = 16;
const char* const kBrdfFile = "internal/brdf_256_256_halffloat.raw";

// The blue-noise array as the texture binding sees it: same image, all layers.
TextureHandle blueNoiseBinding;

// Fills level 0 of a new square texture through a temporary CPU image. The bytes are copied before
// the upload, so data may be a local buffer of the caller; it must hold at least that many bytes,
// and they must fit an image of this size and type.
TextureHandle* uploadedTexture(const char* name, int32_t size, ImageType type, const void* data, uint32_t bytes)
{
    TextureHandle* texture = txtCreate(name, Texture2D, size, size, type);
    CpuImage* image = imgAlloc(size, size, type);
    memcpy(image->pixels, data, bytes);
    TextureUpdate(texture, image, 0);
    imgFree(image);
    return texture;
}

TextureHandle* createBrdf()
{
    // 256 * 256 texels of two 16-bit halves, 4 bytes each, make 262144 bytes. The buffer starts at
    // zero, so a missing file still gives a complete, all-zero texture, and a longer file is cut
    // to this size.
    const uint32_t expected = uint32_t(kBrdfSize * kBrdfSize * GFXAPI::imgBytesForImageType(Rg16F));
    std::vector<uint8_t> texels(expected, 0);
    const uint32_t size = dataFileSize(kBrdfFile);
    if (char* loaded = dataLoadFile(kBrdfFile))
    {
        // A short file fills what it has; the rest of the table stays zero.
        memcpy(texels.data(), loaded, std::min(size, expected));
        free(loaded);
        if (size < expected)
            LOG_WARN("lookupTexturesCreate", __LINE__, "%s holds %u of %u bytes", kBrdfFile, size, expected);
    }
    return uploadedTexture("BRDF", kBrdfSize, Rg16F, texels.data(), expected);
}

void createNoise()
{
    std::vector<uint8_t> red(kNoiseSize * kNoiseSize);
    std::vector<uint8_t> rgba(kNoiseSize * kNoiseSize * 4);
    sharedRandomSeed(kNoiseSeed[0], kNoiseSeed[1], kNoiseSeed[2]);
    // Each texel takes four draws in a fixed order, so adding or moving one changes the values
    // that follow. Only the low 8 bits of a draw are kept. Green gets no draw; the next loop fills
    // it.
    for (size_t p = 0; p < red.size(); p++)
    {
        red[p] = uint8_t(sharedRandomNext());
        rgba[p * 4 + 0] = uint8_t(sharedRandomNext());
        rgba[p * 4 + 2] = uint8_t(sharedRandomNext());
        rgba[p * 4 + 3] = uint8_t(sharedRandomNext());
    }
    for (int32_t r = 0; r < kNoiseSize; r++)
        for (int32_t c = 0; c < kNoiseSize; c++)
        {
            // The red of row 250, column 10 becomes the green of row (250 + 17) % 256 = 11, column
            // 47. Wrapping on both axes sends every source texel to a different target, so no
            // green texel is left unset.
            const int32_t target =
                ((r + kNoiseGreenRows) % kNoiseSize) * kNoiseSize + (c + kNoiseGreenColumns) % kNoiseSize;
            rgba[target * 4 + 1] = rgba[(r * kNoiseSize + c) * 4];
        }
    lookupTextures.noiseR = uploadedTexture("noiseR", kNoiseSize, R8, red.data(), uint32_t(red.size()));
    lookupTextures.noiseRGBA = uploadedTexture("noiseRGBA", kNoiseSize, Rgba8, rgba.data(), uint32_t(rgba.size()));
}

void createBlueNoise()
{
    auto* array = new TextureArrayHandle();
    array->name = "BlueNoiseArray";
    array->width = array->height = kBlueNoiseSize;
    array->layers = kBlueNoiseLayers;
    array->mips = 1;
    array->type = Rgba8;
    txtCreateImageArray(*array);
    GFXAPI::GetDeviceContext().setImageDebugName(array->id, "BlueNoiseArray");
    // A layer whose image is missing or of another shape is cleared instead, so that no layer is undefined.
    CpuImage* blank = imgAlloc(kBlueNoiseSize, kBlueNoiseSize, Rgba8);
    for (int32_t layer = 0; layer < kBlueNoiseLayers; layer++)
    {
        const std::string path = fmt::format("internal/textures/bluenoise/128/LDR_RGBA_{0}.png", layer);
        CpuImage* image = GFXAPI::imgLoad(path);
        const bool fits =
            image && image->width == kBlueNoiseSize && image->height == kBlueNoiseSize && image->type == Rgba8;
        if (image && !fits)
            LOG_WARN("lookupTexturesCreate", __LINE__, "%s is not a %d x %d RGBA image; its layer stays black",
                     path.c_str(), kBlueNoiseSize, kBlueNoiseSize);
        const CpuImage* source = fits ? image : blank;
        UploadTextureLayer(uint32_t(array->id), uint32_t(layer), 0, uint32_t(source->width), uint32_t(source->height),
                           source);
        if (image)
            imgFree(image);
    }
    imgFree(blank);
    lookupTextures.blueNoise = array;
    // The binding holds copies of the array's fields, so they are taken again after each creation.
    // Its own address never changes, which is what the "s_BlueNoise" callback returns.
    blueNoiseBinding.id = array->id;
    blueNoiseBinding.width = array->width;
    blueNoiseBinding.height = array->height;
    blueNoiseBinding.layers = array->layers;
    blueNoiseBinding.type = array->type;
    blueNoiseBinding.name = array->name;
}
} // namespace

void lookupTexturesCreate()
{
    // Made again (a test reading other files): the former set goes.
    for (TextureHandle* texture : {lookupTextures.ltc1, lookupTextures.ltc2, lookupTextures.brdf, lookupTextures.noiseR,
                                   lookupTextures.noiseRGBA})
        txtDestroy(texture);
    txtDestroyArray(lookupTextures.blueNoise);
    const uint32_t ltcBytes = kLtcSize * kLtcSize * 4 * sizeof(float);
    lookupTextures.ltc1 = uploadedTexture("LTC1", kLtcSize, Rgba32F, ltcTable1, ltcBytes);
    lookupTextures.ltc2 = uploadedTexture("LTC2", kLtcSize, Rgba32F, ltcTable2, ltcBytes);
    lookupTextures.brdf = createBrdf();
    createNoise();
    createBlueNoise();

    // The callbacks capture nothing and look the pointer up when called, so they stay valid after
    // the set has been replaced.
    globalTextureSetSource("s_LTC1", [] { return lookupTextures.ltc1; });
    globalTextureSetSource("s_LTC2", [] { return lookupTextures.ltc2; });
    globalTextureSetSource("s_BRDF", [] { return lookupTextures.brdf; });
    globalTextureSetSource("s_NoiseR", [] { return lookupTextures.noiseR; });
    globalTextureSetSource("s_NoiseRGBA", [] { return lookupTextures.noiseRGBA; });
    globalTextureSetSource("s_BlueNoise", [] { return &blueNoiseBinding; });
}
