// The JPEG reader over a file held in memory. An image it gives is grey or opaque colour, within the size limit.
#include "engine/api/image_files.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> messages;
    CpuImage* image = imgDecodeJPEG(data, size, messages);
    // A refusal always says why.
    if (!image && messages.empty())
        abort();
    if (!image)
        return 0;
    if ((image->type != R8 && image->type != Rgba8) || image->width <= 0 || image->height <= 0 ||
        image->width > 16384 || image->height > 16384)
        abort();
    if (image->type == Rgba8)
        for (size_t i = 3; i < size_t(image->width) * size_t(image->height) * 4; i += 4)
            if (image->pixels[i] != 255)
                abort();
    imgFree(image);
    return 0;
}
