// Baking a 10,000-vertex skinned column (100 rings of 100 vertices) into 16 cards against one skinning of it,
// side by side in one run, as GPU wall time. The bake skins every card from the same rest pose, so it must stay
// within 20x of a single skinning.
#include "bench_scene.h"
#include "core/file_write.h"
#include "fx/geometry/geometry_animation_baker.h"
#include "gpu_wall_time.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "renderer/object_skinning.h"
#include "scene/gltf_import.h"
#include "scene/object.h"
#include "tools/model_writers.h"

#include <benchmark/benchmark.h>

namespace
{
struct BakerScene
{
    BakerScene()
    {
        benchSceneInit("quorvane_baker_bench");
        // The column is read from a folder of its own; the programs still come from the assets.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvane_baker_bench_models";
        std::filesystem::create_directories(folder);
        const std::vector<uint8_t> glb = sampleSkinnedGlb(100, 100);
        fileWriteReplace((folder / "column.glb").string(), std::string(glb.begin(), glb.end()));
        dataSetBasePath((folder.string() + "/").c_str());
        loadGltfScene("column.glb");
        dataSetBasePath(QV_ASSETS);
        column = static_cast<ObjectListResource*>(get_by_name_type("column.glb/mesh/0/column", PinTypeObjects))
                     ->objects.front();
        geometryUpload(column->geometry);
        baker = static_cast<geometryanimationbakerfx*>(benchCreate("GeometryAnimationBaker", "baker"));
        baker->timeDelta.value.x = 6.25f;
        baker->objectName.string_value = "column.glb/mesh/0/column";
        baker->VariableResourceModified(&baker->objectName);
    }

    Object* column = nullptr;
    geometryanimationbakerfx* baker = nullptr;
};

BakerScene& scene()
{
    static BakerScene shared;
    return shared;
}

void BM_ApplySkinningOnce(benchmark::State& state)
{
    Object* column = scene().column;
    gpuTimed(state, [column] { return gpuWallSeconds([column] { applySkinning(column, 0, 150.0f); }); });
}

void BM_BakeSixteenCards(benchmark::State& state)
{
    geometryanimationbakerfx* baker = scene().baker;
    gpuTimed(state,
             [baker]
             {
                 return gpuWallSeconds(
                     [baker]
                     {
                         RenderList list;
                         baker->Process(&list, Timestep{});
                         for (RenderItem& item : list.items)
                             item.task(nullptr, &item.matrix, Renderer::Geometry, Timestep{});
                     });
             });
}
} // namespace

BENCHMARK(BM_ApplySkinningOnce)->UseManualTime()->Iterations(20);
BENCHMARK(BM_BakeSixteenCards)->UseManualTime()->Iterations(20);
