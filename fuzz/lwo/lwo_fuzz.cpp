// LightWave object files through the importer's reading half (the geometry it then fills lives on the GPU).
#include "fuzz_support.h"
#include "scene/lwo_import.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LwoModel model;
    std::string error;
    lwoReadModel(data, size, model, error);
    return 0;
}
