// What the parent does with LightWave object files and with its importer's answers, in process: the file-level
// checks before the importer starts, the search for a point of the file, and the decoding and checking of an answer. An
// answer the checks accept is copied as the object's geometry would take it, so a check that lets a bad count through
// shows as an overflow.
#include "fuzz_support.h"
#include "scene/lwo_import.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    if (lwoCheckFile(data, size, error))
    {
        const float origin[3] = {0, 0, 0};
        uint32_t layer = 0;
        uint64_t point = 0;
        lwoFindPoint(data, size, origin, layer, point);
    }

    LwoModel model;
    if (!lwoDecodeMessage(std::string(reinterpret_cast<const char*>(data), size), model, error))
        return 0;
    size_t vertices = 0;
    for (const LwoMesh& mesh : model.meshes)
        vertices += mesh.positions.size() / 3;
    std::vector<float> coords(vertices * 3), normals(vertices * 3), colours(vertices * 3);
    std::vector<uint32_t> triangles;
    size_t base = 0;
    for (const LwoMesh& mesh : model.meshes)
    {
        if (!mesh.positions.empty())
            memcpy(coords.data() + base * 3, mesh.positions.data(), mesh.positions.size() * 4);
        if (!mesh.normals.empty())
            memcpy(normals.data() + base * 3, mesh.normals.data(), mesh.normals.size() * 4);
        if (!mesh.colours.empty())
            memcpy(colours.data() + base * 3, mesh.colours.data(), mesh.colours.size() * 4);
        for (uint32_t index : mesh.triangles)
            triangles.push_back(uint32_t(base) + index);
        base += mesh.positions.size() / 3;
    }
    // Every corner names a vertex the geometry holds (at() throws, which ends the run, when one does not).
    for (uint32_t corner : triangles)
        (void)coords.at(size_t(corner) * 3 + 2);
    return 0;
}
