// A generated binary glTF of about a million triangles: its import without levels of detail against reading
// the file into new memory, and the levels of detail against four bare simplifier calls on the same mesh.
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/grd_context.h"
#include "engine/api/vulkan_init.h"
#include "graph/resource_registry.h"
#include "platform/gltf_reader.h"
#include "scene/geometry_information.h"
#include "scene/gltf_import.h"
#include "scene/object.h"
#include "tools/model_writers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <meshoptimizer.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// The grid has 708 x 708 = 501,264 vertices, too many for 16-bit indices.
constexpr int kSide = 708; // 707 x 707 quads: 999,698 triangles

// Prepares all that the benchmarks below share. The constructor writes the mesh to a temporary
// folder, makes that folder the data path and imports the file once. That first import stays in
// level0 as the input of the two level-of-detail benchmarks and is never released.
struct ImportScene
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvane_import_bench";
    std::string fullPath;
    Object* level0 = nullptr;

    ImportScene()
    {
        logSetConsoleEcho(false);
        std::filesystem::create_directories(folder);
        dataSetBasePath((folder.string() + "/").c_str());
        vulkanInit({});
        registryInstallFactory();
        projectMakeCurrent(projectCreate("bench"));
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                positions.insert(positions.end(),
                                 {float(x), float(y), 2.0f * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.07f)});
        // Both loops end one short of the side, since a quad also uses the next row and the next
        // column.
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x)
            {
                // With n the step to the next row, the first quad (a = 0, n = 708) becomes the
                // triangles 0, 1, 708 and 1, 709, 708, which share the diagonal 1-708.
                const uint32_t a = uint32_t(y * kSide + x), n = kSide;
                indices.insert(indices.end(), {a, a + 1, a + n, a + 1, a + n + 1, a + n});
            }
        GltfWriter gltf;
        const int32_t position = gltf.addFloats(positions, "VEC3");
        gltf.add("meshes", {{"name", "terrain"},
                            {"primitives", nlohmann::json::array({{{"attributes", {{"POSITION", position}}},
                                                                   {"indices", gltf.addIndices(indices)}}})}});
        const std::vector<uint8_t> glb = gltf.glb();
        fullPath = (folder / "terrain.glb").string();
        FILE* file = fopen(fullPath.c_str(), "wb");
        fwrite(glb.data(), 1, glb.size(), file);
        // Closing flushes the buffered bytes, so it must come before the import below reads the
        // file back.
        fclose(file);
        level0 = import();
    }

    // Gives a new object that the caller has to pass to release(), or null if the file cannot be
    // read. The parsed model is local, so a timed call also pays for destroying it.
    Object* import() const
    {
        tinygltf::Model model;
        if (!gltfReadFile("terrain.glb", model, "import_bench"))
            return nullptr;
        return gltfImportMesh("terrain.glb", model, 0);
    }
};

ImportScene& scene()
{
    static ImportScene instance;
    return instance;
}

// The geometry goes first because its pointer is read from the object, which is gone after the
// delete. Moving on to the next frame comes last, once both have been given up.
void release(Object* object)
{
    geometryDestroy(object->geometry);
    delete object;
    GFXAPI::GetDeviceContext().beginNextFrame();
}

// The pages are mapped afresh each time so that their first touch is paid here too: the allocator would
// otherwise hand back the pages freed by the iteration before.
void BM_ReadFileIntoNewMemory(benchmark::State& state)
{
    // Calling scene() here has the file written before the timing starts.
    const std::string& path = scene().fullPath;
    for (auto _ : state)
    {
        const int file = open(path.c_str(), O_RDONLY);
        // Seeking to the end yields the size. No rewind is needed, as pread takes its own offset
        // and ignores the file position.
        const size_t size = size_t(lseek(file, 0, SEEK_END));
        void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        benchmark::DoNotOptimize(pread(file, bytes, size, 0));
        close(file);
        benchmark::DoNotOptimize(bytes);
        munmap(bytes, size);
    }
}

void BM_ImportWithoutLevelsOfDetail(benchmark::State& state)
{
    for (auto _ : state)
    {
        Object* object = scene().import();
        // Only the import is measured; releasing its result happens with the timer stopped.
        state.PauseTiming();
        release(object);
        state.ResumeTiming();
    }
}

void BM_ParseAndValidate(benchmark::State& state)
{
    // Called for its side effects alone: the file and the data path must exist before the first
    // timed read.
    scene();
    for (auto _ : state)
    {
        tinygltf::Model model;
        benchmark::DoNotOptimize(gltfReadFile("terrain.glb", model, "import_bench"));
    }
}

void BM_FourBareSimplifierCalls(benchmark::State& state)
{
    const GeometryInformation* g = scene().level0->geometry;
    const Surface* surface = g->surfaces[0];
    const size_t count = size_t(surface->triangleCount) * 3;
    const float* positions = reinterpret_cast<const float*>(geometryFindAttributeData(g, "VTXCoords"));
    // Sized for the full index count, because meshopt_simplify needs room for as many indices as
    // it is given, whatever the target.
    std::vector<uint32_t> out(count);
    for (auto _ : state)
    {
        // The four levels aim for 0.5, 0.25, 0.125 and 0.0625 of the indices, with error limits of
        // 0.01, 0.015, 0.0225 and 0.03375. Each call starts from the full mesh, not from the level
        // before, and overwrites the same output.
        float ratio = 0.5f, error = 0.01f;
        for (int level = 0; level < 4; ++level, ratio *= 0.5f, error *= 1.5f)
            benchmark::DoNotOptimize(meshopt_simplify(out.data(), surfaceTrianglePtr(surface, 0), count, positions,
                                                      g->vertexCount, 12, size_t(float(count) * ratio), error, 0,
                                                      nullptr));
    }
}

void BM_LevelsOfDetail(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<Object*> levels = objectLevelsOfDetail(scene().level0);
        state.PauseTiming();
        // Every object returned is released untimed, so that the levels of one pass do not pile up
        // under the next.
        for (Object* level : levels)
            release(level);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_ReadFileIntoNewMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ImportWithoutLevelsOfDetail)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseAndValidate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FourBareSimplifierCalls)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LevelsOfDetail)->Unit(benchmark::kMillisecond)->MinTime(3.0);
