// Loops of links over every registered type that can make one: a node linked into itself, and two nodes of the type
// linked into each other, read from graph text as a project's file is read, evaluated for a few frames, then an input
// changed, a node renamed and one deleted. The program goes on and names each loop in one line.
#include "editor/node_editor.h"
#include "engine/api/grd_compute.h"
#include "graph/component_naming.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "linked_nodes.h"
#include "log_capture.h"
#include "scene_gpu_fixture.h"

#include <algorithm>

namespace
{
size_t count(const std::string& text, const std::string& needle)
{
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

// Each node's input at `input` linked to the next node's output at `output`, the last to the first's: the graph text a
// project file would hold.
std::string loopText(const ComponentTypeInfo& row, size_t members, const std::string& input, const std::string& output)
{
    std::vector<EngineComponent*> nodes;
    for (size_t i = 0; i < members; ++i)
    {
        nodes.push_back(make(row, fmt::format("{0} {1}", row.typeName, i)));
    }
    for (size_t i = 0; i < members; ++i)
    {
        const EngineComponent* from = nodes[(i + 1) % members];
        const auto feeding = std::find_if(from->allOutputs.begin(), from->allOutputs.end(),
                                          [&](const OutputPin* pin) { return pin->name == output; });
        nodes[i]->FindInput(input)->connections.push_back((*feeding)->id);
    }
    const std::string text = SerializeComponents(nodes);
    for (EngineComponent* node : nodes)
        delete node;
    return text;
}

} // namespace

TEST_F(ScenePlayerGpuTest, LoopsOfLinksOfEveryTypeAreNamedOnceAndNotFollowed)
{
    const size_t rows = forEachSelfLinkingType(
        [&](const ComponentTypeInfo& row, const std::string& input, const std::string& output)
        {
            for (size_t members : {1u, 2u})
            {
                SCOPED_TRACE(fmt::format("{0}: {1} node(s), <{2}> into <{3}>", row.typeName, members, output, input));
                const std::string text = loopText(row, members, input, output);
                const std::string log = capturedLog(
                    [&]
                    {
                        std::vector<EngineComponent*> loaded;
                        ASSERT_TRUE(DeserializeComponents(text, loaded));
                        ASSERT_EQ(loaded.size(), members);
                        evaluateFrames(loaded, 3);
                        EngineComponent* first = loaded.front();
                        first->Invalidate(first->FindInput(input)->id);
                        notifyOutputChanged(first->allOutputs.front()->id);
                        EXPECT_TRUE(renameComponent(first, first->name + " renamed"));
                        evaluateFrames(loaded, 1);
                        EngineComponent* gone = loaded.back();
                        uiRemoveComponentFromGraph(gone->runtimeId);
                        deleteComponent(gone);
                        loaded.pop_back();
                        evaluateFrames(loaded, 1);
                    });
                EXPECT_EQ(count(log, "form a cycle"), 1u) << log;
                EXPECT_EQ(count(log, "This should not happen"), 0u) << log;
                deleteComponents();
            }
        });
    // Geometry, particles, instancing, values, multiplexers, transforms, lights and texture processors at least.
    EXPECT_GE(rows, 50u);
}
