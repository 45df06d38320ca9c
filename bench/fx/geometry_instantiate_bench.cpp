// Instantiating a 12-triangle cube over 100,000 instances against copying-and-deforming a 1,200,000-triangle
// torus with empty chains and no copy, side by side in one run: GPU wall time of one frame's work of each node.
// The instantiation must stay within 3x of the copy/deform.
#include "bench_scene.h"
#include "gpu_wall_time.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "renderer/instance_buffer_set.h"
#include "scene/object.h"
#include "scene/primitive_meshes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Times the cube's 12 triangles this equals the torus's 1,200,000, so change both together to keep
// the comparison even.
constexpr uint32_t kInstances = 100000;

struct InstantiateScene
{
    InstantiateScene()
    {
        benchSceneInit("quorvane_instantiate_bench");
        const std::vector<VertexAttributeDesc> layout = {vtxCoordsDesc, vtxNormalsDesc, vtxUV0Desc};
        GeometryInformation* cube = primitiveCube(layout, 1.0f, 1);
        // 1000 x 600 quads: 1,200,000 triangles.
        GeometryInformation* torus = primitiveTorus(layout, 1.0f, 0.3f, 1000, 600);
        // The names registered here are the ones the benchmarks pass to node() as the object to
        // use.
        for (auto [name, g] : {std::pair{"cube", cube}, std::pair{"torus", torus}})
        {
            geometryUpload(g);
            registryAddObjectsToCurrent(name, {objectCreateFromGeometry(g)});
        }
        instances = CreateInstanceBufferSet(kInstances);
        std::vector<float> rows;
        // Twelve floats per instance: three rows of four, with the translation last in each row.
        // Instance 250 gets x = 50, y = 2, z = 0, in a grid 100 wide and 1000 high.
        for (uint32_t k = 0; k < kInstances; ++k)
            for (float value :
                 {1.0f, 0.0f, 0.0f, float(k % 100), 0.0f, 1.0f, 0.0f, float(k / 100), 0.0f, 0.0f, 1.0f, 0.0f})
                rows.push_back(value);
        gpubufferWrite(instances->transforms, 0, rows.size() * 4, rows.data());
        instances->WriteParams(kInstances);
        // Keeps a plain pointer to the set, which is why the resource member is declared after
        // instances and destroyed before it.
        resource = std::make_unique<InstancesResource>("instances", instances.get());
    }

    EngineComponent* node(const char* type, const char* object)
    {
        EngineComponent* n = benchCreate(type, type);
        Cvar* cvar = CvarTreeFindCvar("Object", n->GetCvarBranch());
        cvar->string_value = object;
        n->VariableResourceModified(cvar);
        // Only a node type with an "inst" input gets instances. The mirror node just carries the
        // output pin: its value is set by hand, and run() never processes that node.
        if (InputPin* inst = n->FindInput("inst"))
        {
            OutputPin* pin = benchCreate("GeometryMirror", "generator")->addOutputPin("inst", PinTypeInstances);
            pin->value = resource.get();
            inst->connections.push_back(pin->id);
        }
        // Node types without this variable are left as they are.
        if (Cvar* copy = CvarTreeFindCvar("Create Copy", n->GetCvarBranch()))
            copy->value.x = 0.0f;
        return n;
    }

    // Processes just the given node, then runs the render items it queued, as the Geometry pass.
    // The list is local, so nothing queued carries over to the next sample.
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

    std::unique_ptr<InstanceBufferSet> instances;
    std::unique_ptr<InstancesResource> resource;
};

InstantiateScene& scene()
{
    // Built on the first call and shared by both benchmarks, so the device is set up once.
    static InstantiateScene shared;
    return shared;
}

void BM_GeometryNode(benchmark::State& state, const char* type, const char* object)
{
    // Every call adds a new node to the shared scene, outside the timed samples.
    EngineComponent* n = scene().node(type, object);
    // The first frame builds the copy/deform programs.
    InstantiateScene::run(n);
    gpuTimed(state, [n] { return InstantiateScene::run(n); });
}
} // namespace

// Manual time makes the reported figure the seconds returned by run().
BENCHMARK_CAPTURE(BM_GeometryNode, CopyDeform, "GeometryCopyDeform", "torus")->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_GeometryNode, Instantiate, "GeometryInstantiate", "cube")->UseManualTime()->Iterations(10);
