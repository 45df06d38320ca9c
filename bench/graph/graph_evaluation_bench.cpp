#include "core/project.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// A value node: its exposed "value" input takes the values linked into it, and its output passes them on.
class ValueNode : public EngineComponent
{
  public:
    explicit ValueNode(const std::string& name)
        : EngineComponent(ComponentType::ValueManual, name), branch(name, nullptr), record(name)
    {
        branch.owner = this;
        CvarTreeRegisterVec3(&value, "value", {1, 2, 3}, CvarRegisterMode::Node, &branch);
        value.graph_exposed = 1;
        ExposeVariable(&value);
        addOutputPin("value", PinTypeValue)->value = &record;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void Process(RenderList*, Timestep) override { record.values = {value.value.x + 1, value.value.y, value.value.z}; }

    CvarTreeNode branch;
    Cvar value;
    ValueOutput record;
};

// n value nodes, each but the first reading its predecessor and the node at half its index.
struct ValueGraph
{
    explicit ValueGraph(int64_t n) : project("bench")
    {
        projectMakeCurrent(&project);
        for (int64_t i = 0; i < n; ++i)
        {
            nodes.push_back(std::make_unique<ValueNode>(std::to_string(i)));
            appendComponentToCurrentList(nodes.back().get());
        }
        for (int64_t i = 1; i < n; ++i)
        {
            nodes[size_t(i)]->ConnectInput("value", nodes[size_t(i - 1)]->allOutputs.front()->id);
            nodes[size_t(i)]->ConnectInput("value", nodes[size_t(i / 2)]->allOutputs.front()->id);
        }
    }
    ~ValueGraph() { projectMakeCurrent(nullptr); }

    Project project;
    std::vector<std::unique_ptr<ValueNode>> nodes;
};

// One evaluation of the whole graph, as a frame evaluates it; reported per component.
void GraphEvaluation(benchmark::State& state)
{
    ValueGraph graph(state.range(0));
    RenderList list;
    int32_t stamp = 0;
    for (auto _ : state)
    {
        ++stamp;
        for (const auto& node : graph.nodes)
            evaluateComponent(&list, node.get(), Timestep{}, stamp);
    }
    benchmark::DoNotOptimize(graph.nodes.back()->value.value.x);
    state.counters["per_component"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(GraphEvaluation)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMicrosecond);
} // namespace
