/*
 * Checks which components the node configuration editor shows, and what a value edited in one of
 * them does to the others. The first test turns pins and selected ids into an ordered list; the
 * second passes such a list to the copy function and reads the values, modification records and
 * keyframe holds it leaves. Both build their components through the fixture's add().
 */
#include "cvar_editing_test_support.h"

namespace
{
using NodeConfigurationTest = CvarEditingTest;

TEST_F(NodeConfigurationTest, PinnedComponentsComeFirstAndOnce)
{
    SampleComponent* a = add("a");
    SampleComponent* b = add("b");
    SampleComponent* c = add("c");
    // One pin has a uuid that no component here was given, and the selection below holds the
    // unmatched id -5; both are skipped. c is pinned and selected, yet appears once, ahead of b.
    pinnedComponents = {{&shown, c->uuid}, {&shown, 999999}};
    const std::vector<EngineComponent*> shown = nodeConfigurationShownComponents({b->runtimeId, c->runtimeId, -5});
    EXPECT_EQ(shown, (std::vector<EngineComponent*>{c, b}));
    EXPECT_TRUE(c->shownInConfigEditor && c->selected);
    EXPECT_TRUE(b->selected && !b->shownInConfigEditor);
    EXPECT_FALSE(a->selected || a->shownInConfigEditor);
    EXPECT_TRUE(nodeConfigurationShownComponents({}).size() == 1);
}

// The edited cvar's value reaches the cvar of the same path and name (ignoring case) of every other shown
// component of the same type, and only for the value kinds that are copied.
TEST_F(NodeConfigurationTest, ShiftCopy)
{
    SampleComponent* source = add("source");
    SampleComponent* twin = add("twin");
    SampleComponent* stranger = add("stranger", ComponentType::ValueNoise);
    SampleComponent* partial = add("partial");
    // With these emptied the copy finds no match for glow here and has to pass over this
    // component.
    partial->sub->variables.clear(); // lacks "Glow"
    partial->branch.children.clear();
    const std::vector<EngineComponent*> shown{source, twin, stranger, partial};
    twin->speed.name = "SPEED";
    // A copied value is the user's edit: it holds against the twin's keys like a typed one.
    keyframeSet(&twin->speed, 0, {0.75f, 0, 0, 0});
    keyframeSet(&stranger->speed, 0, {0.75f, 0, 0, 0});

    struct Case
    {
        const char* what;
        // A member pointer lets one row address the same cvar in source, twin and stranger.
        Cvar SampleComponent::*cvar;
        vec4 value;
        vec4 expected; // in the twin
    };
    const Case cases[] = {
        {"Float copies all four", &SampleComponent::speed, {0.25f, 1, 2, 3}, {0.25f, 1, 2, 3}},
        {"Color in a child branch", &SampleComponent::glow, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"Vec3", &SampleComponent::offset, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"Vec2", &SampleComponent::scale, {5, 6, 7, 8}, {5, 6, 7, 8}},
        {"Int copies the first only", &SampleComponent::count, {-1, 9, 9, 9}, {-1, 0, 0, 0}},
        {"Bool copies the first only", &SampleComponent::enabled, {0, 9, 9, 9}, {0, 0, 0, 0}},
        {"Enum is not copied", &SampleComponent::mode, {2, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        twin->modified.clear();
        (source->*c.cvar).value = c.value;
        nodeConfigurationCopyToShown(shown, source, &(source->*c.cvar));
        const vec4 got = (twin->*c.cvar).value;
        EXPECT_EQ((std::array{got.x, got.y, got.z, got.w}),
                  (std::array{c.expected.x, c.expected.y, c.expected.z, c.expected.w}))
            << c.what;
        // Equal first elements mark a row that is copied, which must leave exactly one entry; the
        // Enum row has 2 against 0 and must leave none.
        EXPECT_EQ(twin->modified.size(), c.expected.x == c.value.x ? 1u : 0u) << c.what;
        const vec4 untouched = (stranger->*c.cvar).value;
        EXPECT_NE(untouched.x, c.value.x) << c.what;
    }
    EXPECT_EQ(partial->glow.value.x, 0.0f);
    EXPECT_TRUE(source->modified.empty());
    EXPECT_TRUE(keyframeEditHeld(&twin->speed));
    EXPECT_FALSE(keyframeEditHeld(&stranger->speed));
}
} // namespace
