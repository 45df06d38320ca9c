// The geometry nodes on a 200,000-triangle torus, side by side in one run: GPU wall time of one frame's work of
// each node. A mirror, which counts, places and writes the reflection in separate passes, must stay within 2x
// the time of a create-attribute node copying the same source, a subdivision (edges found through its hash map,
// four triangles for each) within 6x.
#include "bench_scene.h"
#include "gpu_wall_time.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "scene/object.h"
#include "scene/primitive_meshes.h"

#include <benchmark/benchmark.h>

namespace
{
struct GeometryNodesScene
{
    GeometryNodesScene()
    {
        benchSceneInit("quorvane_geometry_bench");
        // 500 x 200 quads: 200,000 triangles, 100,000 vertices.
        GeometryInformation* torus = primitiveTorus({vtxCoordsDesc, vtxNormalsDesc, vtxUV0Desc}, 1.0f, 0.3f, 500, 200);
        geometryUpload(torus);
        registryAddObjectsToCurrent("source", {objectCreateFromGeometry(torus)});
    }

    EngineComponent* node(const char* type)
    {
        EngineComponent* n = benchCreate(type, type);
        Cvar* object = CvarTreeFindCvar("Object", n->GetCvarBranch());
        object->string_value = "source";
        n->VariableResourceModified(object);
        return n;
    }

    // One frame of the node's Geometry-pass work, from a fresh pool.
    static double run(EngineComponent* n)
    {
        return gpuWallSeconds(
            [n]
            {
                GFXAPI::GetDeviceContext().beginNextFrame();
                RenderList list;
                n->Process(&list, Timestep{});
                for (RenderItem& item : list.items)
                    item.task(nullptr, &item.matrix, Renderer::Geometry, Timestep{});
            });
    }
};

GeometryNodesScene& scene()
{
    static GeometryNodesScene shared;
    return shared;
}

void BM_GeometryNode(benchmark::State& state, const char* type)
{
    EngineComponent* n = scene().node(type);
    gpuTimed(state, [n] { return GeometryNodesScene::run(n); });
}
} // namespace

BENCHMARK_CAPTURE(BM_GeometryNode, CreateAttribute, "GeometryCreateAttribute")->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_GeometryNode, Mirror, "GeometryMirror")->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_GeometryNode, RebuildNormals, "GeometryRebuildNormals")->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_GeometryNode, Subdivide, "GeometrySubdivide")->UseManualTime()->Iterations(10);
