// The PNG reader over a file held in memory.
#include "core/data_files.h"
#include "engine/api/image_files.h"
#include "fuzz_support.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input gives the stream no bytes to read, so it is skipped.
    if (size == 0)
        return 0;
    DataFile file;
    // The cast only satisfies fmemopen's signature: mode "rb" reads the input and does not write
    // to it.
    file.stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file.stream)
        return 0;
    std::vector<std::string> messages;
    imgFree(imgLoadPNG(&file, messages));
    return 0;
}
