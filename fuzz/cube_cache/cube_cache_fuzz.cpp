// The filtered environment cube cache file reader over a file held in memory, for the key and the small shape
// the seed corpus was written with (any other key or shape is refused before the payload is looked at).
#include "engine/api/cube_cache.h"
#include "fuzz_support.h"

#include <cstring>

namespace
{
const CubeCacheShape kShape = {Rgba16F, 4, 3};

Hash128 seedKey()
{
    const uint8_t source[] = {'s', 'e', 'e', 'd'};
    const uint8_t device[] = {'f', 'u', 'z', 'z'};
    return cubeCacheKey(source, kShape, 2.0f, "filter", device);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Hash128 key = seedKey();
    const std::span<const uint8_t> file(data, size);
    const std::span<const uint8_t> payload = cubeCacheDecode(file, key, kShape);
    // A payload that is served lies inside the file and has exactly the shape's size.
    if (!payload.empty() && (payload.size() != cubeCachePayloadBytes(kShape) || payload.data() < data ||
                             payload.data() + payload.size() > data + size))
        __builtin_trap();
    // Whatever the file says, a shape read from it cannot make the reader look past its end.
    if (size >= 48)
    {
        CubeCacheShape claimed = kShape;
        uint32_t words[3];
        memcpy(words, data + 32, sizeof(words));
        claimed.faceSize = words[1] % 4096;
        claimed.mips = words[2] % 16;
        cubeCacheDecode(file, key, claimed);
    }
    return 0;
}
