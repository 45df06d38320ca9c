/*
 * Checks that the heights of nodes on the canvas and the order of an input's connections agree.
 * The first test sorts connections by their owners' heights, real or planned. The second asks
 * stackInLinkOrder for one arrangement that suits all inputs at once, then feeds its heights back
 * to inputReorderedBy, which must find nothing to reorder.
 */
#include "graph/link_order.h"
#include "graph_test_support.h"

#include <map>

namespace
{
TEST_F(GraphTest, ConnectionsRunFromTheTopOfTheCanvas)
{
    Probe consumer("consumer"), low("low"), high("high");
    add({&consumer, &low, &high});
    low.editorY = 300;
    high.editorY = 100;
    ValueOutput v("v");
    const int32_t lowId = low.publish(&v)->id, highId = high.publish(&v)->id;
    InputPin* pin = consumer.addInputPin("chain", {PinTypeValue}, true);
    pin->connections = {lowId, 0, highId};
    EXPECT_EQ(inputReorderedBy(&consumer, {}), pin);
    EXPECT_TRUE(sortInputConnections(&consumer));
    EXPECT_EQ(pin->connections, (std::vector<int32_t>{highId, 0, lowId})); // an id without owner keeps its place
    EXPECT_FALSE(sortInputConnections(&consumer));
    EXPECT_EQ(inputReorderedBy(&consumer, {}), nullptr);
    // Only high has a planned height, so low falls back to its editorY of 300; 400 puts high below
    // it, and the order just sorted would flip.
    EXPECT_EQ(inputReorderedBy(&consumer, {{&high, 400.0f}}), pin) << "a planned height counts";
    EXPECT_EQ(inputReorderedBy(&consumer, {{&high, 300.0f}}), nullptr) << "one height keeps the order";
}

// Nodes a..e feeding inputs of two consumers; each row gives the inputs' orders as letters, the nodes in the order
// the caller prefers them, and the stack expected: its letters, with nodes of one group in brackets.
TEST_F(GraphTest, AStackKeepsEveryInputsOrderAndPrefersTheOrderGiven)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> inputs;
        std::string preferred, expected;
    };
    // In the third row c is preferred first but must wait for a, so b is placed, then a, then c
    // and d: "bacd". Links that contradict each other cannot be ordered, so their nodes form a
    // group at one height.
    const Row rows[] = {
        {"no links: as given", {}, "edcba", "edcba"},
        {"one chain against the preference", {"abc"}, "cba", "abc"},
        {"free nodes come where they are given", {"ac"}, "cbad", "bacd"},
        {"two inputs, one consistent order", {"ab", "bc"}, "cbad", "abcd"},
        {"a link that passes a node outside the set still orders", {"adb"}, "ba", "ab"},
        {"two inputs in opposite orders share a height", {"ab", "ba"}, "cba", "c[ba]"},
        {"a node linked twice around another", {"aba"}, "cab", "c[ab]"},
        {"a loop and a chain after it", {"ab", "ba", "bc"}, "cba", "[ba]c"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::map<char, std::unique_ptr<Probe>> nodes;
        std::map<char, int32_t> outputs;
        ValueOutput v("v");
        std::vector<std::unique_ptr<Probe>> consumers;
        // All five nodes exist in every row, so a link can pass through one outside the preferred
        // list, as d does in "adb".
        for (char name : std::string("abcde"))
        {
            nodes[name] = std::make_unique<Probe>(std::string(1, name));
            add({nodes[name].get()});
            outputs[name] = nodes[name]->publish(&v)->id;
        }
        for (const std::string& order : row.inputs)
        {
            consumers.push_back(std::make_unique<Probe>("consumer " + order));
            add({consumers.back().get()});
            InputPin* pin = consumers.back()->addInputPin("chain", {PinTypeValue}, true);
            for (char name : order)
                pin->connections.push_back(outputs[name]);
        }
        std::vector<EngineComponent*> preferred;
        for (char name : row.preferred)
            preferred.push_back(nodes[name].get());

        const LinkOrderStack stack = stackInLinkOrder(preferred);
        ASSERT_EQ(stack.nodes.size(), preferred.size());
        ASSERT_EQ(stack.group.size(), preferred.size());
        std::string got;
        for (size_t i = 0; i < stack.nodes.size(); ++i)
        {
            // A group is numbered by the index of its first node: "c[ba]" has groups 0, 1, 1, so
            // the bracket opens at 1 and closes at 2. A node alone gets none.
            const bool opens = stack.group[i] == i && i + 1 < stack.nodes.size() && stack.group[i + 1] == i;
            const bool closes =
                stack.group[i] != i && (i + 1 == stack.nodes.size() || stack.group[i + 1] != stack.group[i]);
            got += std::string(opens ? "[" : "") + stack.nodes[i]->name + (closes ? "]" : "");
        }
        EXPECT_EQ(got, row.expected);

        // Laid out at the stack's heights, every input keeps its order.
        PlannedHeights heights;
        // Nodes of one group get equal heights, and a tie keeps connections as they are; that is
        // how "ab" and "ba" both pass.
        for (size_t i = 0; i < stack.nodes.size(); ++i)
            heights[stack.nodes[i]] = 10.0f * float(stack.group[i]);
        for (const auto& consumer : consumers)
            EXPECT_EQ(inputReorderedBy(consumer.get(), heights), nullptr) << consumer->name;

        // The row owns these components, so they must leave the project's list before they are
        // destroyed, or it would keep dangling pointers.
        for (const auto& consumer : consumers)
            std::erase(project->components, consumer.get());
        for (const auto& [name, node] : nodes)
            std::erase(project->components, node.get());
    }
}
} // namespace
