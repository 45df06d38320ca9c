// glTF files (text or binary) through the reader, our validation and every read the importers make of a valid
// file; an external buffer named "buffer.bin" reads as the input itself, every other URI as missing.
#include "fuzz_support.h"
#include "platform/gltf_reader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const GltfUriReader readUri = [data, size](const std::string& uri, std::vector<unsigned char>& out, std::string&)
    {
        if (uri != "buffer.bin")
            return false;
        out.assign(data, data + size);
        return true;
    };
    tinygltf::Model model;
    std::string error;
    if (!gltfParse(data, size, readUri, model, error) || !gltfValidate(model, error))
        return 0;
    std::vector<float> floats;
    for (const tinygltf::Accessor& accessor : model.accessors)
    {
        // Large counts are valid but slow to replay; their first elements are read instead.
        const size_t count = std::min<size_t>(accessor.count, 4096);
        floats.resize(count * size_t(gltfComponentCount(accessor.type)));
        gltfAccessorUnpackFloats(model, accessor, floats.data(), floats.size());
        uint32_t values[16];
        for (size_t i = 0; i < count; ++i)
        {
            gltfAccessorReadUint(model, accessor, i, values, 16);
            gltfAccessorReadIndex(model, accessor, i);
        }
    }
    return 0;
}
