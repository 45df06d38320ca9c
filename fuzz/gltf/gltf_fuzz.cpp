// glTF files (text or binary) through the reader, our validation, the import's limits and the CPU side of the mesh,
// skin and animation import (the geometry it then fills lives on the GPU); an external buffer named "buffer.bin"
// reads as the input itself, every other URI as missing. Inputs go up to 64 KB unless -max_len says otherwise: a
// few kilobytes of primitives, meshes or accessors over one block of vertices are what multiplied memory once. An
// accepted file whose meshes make more vertices and indices than the file's budget aborts.
#include "fuzz_support.h"
#include "platform/gltf_reader.h"
#include "scene/gltf_import.h"
#include "scene/gltf_scene.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// The element reads (bisecting sparse storage) agree with the whole reads (merging it) on the first elements;
// index runs read scalars only.
void compareReads(const tinygltf::Model& model, const tinygltf::Accessor& accessor)
{
    const size_t components = size_t(gltfComponentCount(accessor.type));
    const size_t count = std::min<size_t>(accessor.count, 64);
    std::vector<float> floats(count * components);
    std::vector<uint32_t> uints(count * components), indices(count);
    gltfAccessorUnpackFloats(model, accessor, floats.data(), floats.size());
    gltfAccessorUnpackUints(model, accessor, uints.data(), uints.size());
    gltfAccessorUnpackIndices(model, accessor, indices.data(), count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        float f[16];
        uint32_t u[16];
        gltfAccessorReadFloat(model, accessor, i, f, int32_t(components));
        gltfAccessorReadUint(model, accessor, i, u, int32_t(components));
        if (memcmp(f, &floats[i * components], components * 4) != 0 ||
            memcmp(u, &uints[i * components], components * 4) != 0 ||
            (accessor.type == TINYGLTF_TYPE_SCALAR && gltfAccessorReadIndex(model, accessor, i) != indices[i]))
            abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    // libFuzzer reads its flags after this call. -len_control=0 tries long inputs from the start instead of growing
    // the length slowly from the largest one of the corpus.
    static std::vector<char*> arguments(*argv, *argv + *argc);
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const char* argument) { return strncmp(argument, "-max_len=", 9) == 0; }))
    {
        static char maxLength[] = "-max_len=65536", lengthControl[] = "-len_control=0";
        arguments.insert(arguments.end(), {maxLength, lengthControl, nullptr});
        *argc = int(arguments.size() - 1);
        *argv = arguments.data();
    }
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
    if (!gltfParse(data, size, readUri, model, error) || !gltfValidate(model, error) ||
        !gltfCheckImportLimits(model, error))
        return 0;
    for (const tinygltf::Accessor& accessor : model.accessors)
        compareReads(model, accessor);
    uint64_t made = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        GltfMeshData mesh;
        // A valid file within the limits imports every mesh, and every index names a vertex it made.
        if (!gltfReadMesh("fuzz.gltf", model, int32_t(m), mesh, error) ||
            mesh.positions.size() != size_t(mesh.vertexCount) * 3)
            abort();
        made += mesh.vertexCount;
        for (const GltfMeshData::SurfaceData& surface : mesh.surfaces)
        {
            made += surface.indices.size();
            for (uint32_t index : surface.indices)
                if (index >= mesh.vertexCount)
                    abort();
        }
        if (made > gltfFileElementBudget(model))
            abort();
    }
    const std::unique_ptr<GltfScene> scene(gltfBuildScene("fuzz.gltf", model, {}));
    for (GltfAnimation* animation : scene->animations)
        for (float x : {0.0f, 2.0f, 150.0f, 1e6f})
            animationEvaluate(animation, x);
    return 0;
}
