// The Radiance HDR reader over a file held in memory.
#include "engine/api/image_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RadianceHdr hdr;
    readRadianceHdr(data, size, hdr);
    return 0;
}
