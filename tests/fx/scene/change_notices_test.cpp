// Chains of diamonds over every registered type that links into its own kind: a node feeds two nodes, and both feed
// the next node's input. One change at the top reaches each node once, however many paths lead to it: each node tells
// its consumers at most once, and a type that passes the change on at the top passes it on all the way down.
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "linked_nodes.h"
#include "scene_gpu_fixture.h"

#include <fmt/format.h>

namespace
{
constexpr size_t kDiamonds = 4; // the last node is reached by 16 paths

// The source, the top node linked to it, then per diamond two nodes linked to the node above and one linked to both:
// the graph text a project file would hold.
std::string diamondsText(const ComponentTypeInfo& row, const std::string& input, const std::string& output)
{
    std::vector<EngineComponent*> nodes;
    auto add = [&](const std::string& name, std::vector<const EngineComponent*> from)
    {
        EngineComponent* node = make(row, name);
        for (const EngineComponent* feeding : from)
            for (const OutputPin* pin : feeding->allOutputs)
                if (pin->name == output)
                    node->FindInput(input)->connections.push_back(pin->id);
        nodes.push_back(node);
        return node;
    };
    const EngineComponent* above = add("source", {});
    above = add("top", {above});
    for (size_t i = 1; i <= kDiamonds; ++i)
    {
        const EngineComponent* left = add(fmt::format("left {0}", i), {above});
        const EngineComponent* right = add(fmt::format("right {0}", i), {above});
        above = add(fmt::format("joint {0}", i), {left, right});
    }
    const std::string text = SerializeComponents(nodes);
    for (EngineComponent* node : nodes)
        delete node;
    return text;
}
} // namespace

TEST_F(ScenePlayerGpuTest, AChangeAtTheTopOfAChainOfDiamondsReachesEachNodeOnce)
{
    size_t passingOn = 0, geometryRows = 0;
    const size_t rows = forEachSelfLinkingType(
        [&](const ComponentTypeInfo& row, const std::string& input, const std::string& output)
        {
            SCOPED_TRACE(fmt::format("{0}: <{1}> into <{2}>", row.typeName, output, input));
            std::vector<EngineComponent*> loaded;
            ASSERT_TRUE(DeserializeComponents(diamondsText(row, input, output), loaded));
            ASSERT_EQ(loaded.size(), 2 + 3 * kDiamonds);
            evaluateFrames(loaded, 1);
            // What each node tells the consumers of each of its outputs reaches a consumer of its own there.
            std::vector<std::vector<InputConsumer*>> heard(loaded.size());
            size_t ownKind = 0;
            int32_t source = 0;
            for (size_t i = 0; i < loaded.size(); ++i)
                for (const OutputPin* pin : loaded[i]->allOutputs)
                {
                    if (pin->name == output)
                    {
                        ownKind = heard[i].size();
                        source = i == 0 ? pin->id : source;
                    }
                    auto* consumer = new InputConsumer("in", pin->type);
                    consumer->allInputs.front()->connections.push_back(pin->id);
                    appendComponentToCurrentList(consumer);
                    heard[i].push_back(consumer);
                }
            notifyOutputChanged(source);
            const int32_t top = heard[1][ownKind]->heard;
            for (size_t i = 1; i < loaded.size(); ++i)
            {
                for (const InputConsumer* consumer : heard[i])
                    EXPECT_LE(consumer->heard, 1) << loaded[i]->name;
                EXPECT_EQ(heard[i][ownKind]->heard, top) << loaded[i]->name;
            }
            passingOn += top == 1;
            if (output == "obj" && input == "obj")
            {
                ++geometryRows;
                EXPECT_EQ(top, 1) << "a geometry node rebuilds on a change of its source";
            }
            deleteComponents();
        });
    // Geometry, particles, instancing, values, multiplexers, transforms, lights and texture processors at least; the
    // geometry nodes pass the change on, and so do values, instancing and particle modifiers on their own links.
    EXPECT_GE(rows, 50u);
    EXPECT_GE(geometryRows, 8u);
    EXPECT_GE(passingOn, geometryRows + 4);
}
