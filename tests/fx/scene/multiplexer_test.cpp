/*
 * Drives a multiplexer with three linked sources through a table of "Selected" edits, and checks
 * after each one the forwarded value, the shown source name and how often a downstream consumer
 * was notified.
 */
#include "fx/scene/multiplexer.h"
#include "scene_fixture.h"

namespace
{
// A consumer that remembers what the multiplexer's output held when it was told of a change.
struct Consumer : Probe
{
    explicit Consumer(OutputPin* watched) : Probe("consumer"), watched(watched)
    {
        staticInputs.push_back(std::make_unique<InputPin>("in", std::vector<int32_t>{PinTypeComponent}, false));
        staticInputs.back()->connections.push_back(watched->id);
        rebuildPinLists();
    }
    void OnInputChanged(int32_t) override { seen.push_back(watched->value); }
    OutputPin* watched;
    std::vector<Resource*> seen;
};
} // namespace

TEST_F(SceneTest, MultiplexerForwardsTheSelectedLink)
{
    auto* mux = static_cast<multiplexercomponent*>(create("Multiplexer", "mux"));
    EngineComponent* a = create("Null", "A");
    EngineComponent* b = create("Null", "B");
    EngineComponent* c = create("Null", "C");
    for (EngineComponent* source : {a, b, c})
        linkOutput(source->entityOutput.get(), mux, "ec");
    OutputPin* out = output(mux, "ec");
    Consumer consumer(out);
    add({&consumer});

    struct Case
    {
        float selected;
        EngineComponent* forwarded;
        size_t notifications; // after this edit
    };
    // Counts are running totals, and the rows depend on their order. 1.7 truncates to 1, so b
    // stays without a new notification; 5 and -1 match no link and keep b instead of clamping to c
    // or a.
    const Case cases[] = {
        {1.0f, b, 1}, {1.7f, b, 1}, {5.0f, b, 1}, {-1.0f, b, 1}, {2.0f, c, 2}, {0.0f, a, 3},
    };
    for (const Case& k : cases)
    {
        edit(mux, "Selected", {k.selected, 0, 0, 0});
        RenderList list;
        mux->Process(&list, {});
        EXPECT_EQ(out->value, k.forwarded->entityOutput->value) << k.selected;
        EXPECT_EQ(mux->selectedName.string_value, k.forwarded->name) << k.selected;
        // An assertion that ends the test, so back() below never runs on an empty vector.
        ASSERT_EQ(consumer.seen.size(), k.notifications) << k.selected;
        EXPECT_EQ(consumer.seen.back(), k.forwarded->entityOutput->value) << "notified before the output changed";
    }
    // The consumer is a local, so its pointer must leave the list before the scope ends; this
    // relies on it being the last entry.
    currentComponents->pop_back();
}
