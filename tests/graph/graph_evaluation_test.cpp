/*
 * Builds small component graphs in memory and checks what evaluating them does: the order in which
 * components enter the render list, how values and resources cross links into exposed variables,
 * and which notices reach components and listeners. The tests call evaluateComponent with an
 * explicit stamp, which has to change before a component is processed again, and then look at the
 * render list, at what the probes recorded and at the log. Resolution, change notices and
 * selection are called directly, without a render list. Listeners here are locals put into global
 * lists, so those lists are cleared while the listeners still exist.
 */
#include "graph/component_status.h"
#include "graph/cvar_tree_file.h"
#include "graph/render_item.h"
#include "graph_test_support.h"

#include <algorithm>
#include <cmath>

namespace
{
// Keeps the list's order and its repeats, so one comparison checks both the order of processing
// and that nothing ran twice.
std::vector<std::string> processedNames(const RenderList& list)
{
    std::vector<std::string> names;
    for (const RenderItem& item : list.items)
        names.push_back(item.owner->name);
    return names;
}

// Stores the messages in order of arrival with their sender and severity. The listener list holds
// a bare pointer to it, so it has to be taken off before it goes out of scope.
struct StatusRecorder : ComponentStatusListener
{
    void onComponentStatus(EngineComponent* component, int32_t severity, const std::string& message) override
    {
        messages.push_back({component, severity, message});
    }
    struct Message
    {
        EngineComponent* component;
        int32_t severity;
        std::string message;
    };
    std::vector<Message> messages;
};
} // namespace

// The bottom node feeds left and right, and both feed top. Evaluating top goes down through left
// first, so bottom is done by the time right asks for it, and the order is bottom, left, right,
// top.
TEST_F(GraphTest, DiamondIsProcessedOncePerStampUpstreamFirst)
{
    EngineComponent* top = create("SceneGroup", "top");
    EngineComponent* left = create("SceneGroup", "left");
    EngineComponent* right = create("Null", "right");
    EngineComponent* bottom = create("SceneGroup", "bottom");
    EngineComponent* stray = create("Null", "stray"); // no one reads it
    link(left, top);
    link(right, top);
    link(bottom, left);
    link(bottom, right);

    RenderList list;
    evaluateComponent(&list, top, {}, 1);
    EXPECT_EQ(processedNames(list), (std::vector<std::string>{"bottom", "left", "right", "top"}));
    // Top and left already carry stamp 1, so these two calls add nothing. The list is not emptied
    // between calls: it stays at 4 items and grows to 8 with stamp 2.
    evaluateComponent(&list, top, {}, 1);
    evaluateComponent(&list, left, {}, 1);
    EXPECT_EQ(list.items.size(), 4u);
    evaluateComponent(&list, top, {}, 2);
    EXPECT_EQ(list.items.size(), 8u);
    // The stray node feeds nothing that was evaluated, so it keeps the stamp 0 it was made with.
    EXPECT_EQ(stray->frameStamp, 0);
    EXPECT_EQ(bottom->frameStamp, 2);
}

TEST_F(GraphTest, CycleIsEvaluatedOnceAndLoggedOnce)
{
    EngineComponent* a = create("SceneGroup", "a");
    EngineComponent* b = create("SceneGroup", "b");
    link(a, b);
    link(b, a);
    RenderList list;
    evaluateComponent(&list, a, {}, 1);
    evaluateComponent(&list, a, {}, 2);
    // Evaluation enters a, which reads b; b's link back to a is not followed, so b finishes first.
    // Both stamps give the same order, but the log line comes with the first alone.
    EXPECT_EQ(processedNames(list), (std::vector<std::string>{"b", "a", "b", "a"}));
    EXPECT_EQ(logCount("form a cycle"), 1u);

    // Once broken, the cycle made again is a new one; a second cycle through the same component is another.
    std::vector<int32_t>& fromA = b->FindInput("child")->connections;
    // Emptying b's input breaks the loop, and stamp 3 then runs without one. That is why the loop
    // linked again counts as new at stamp 4, while stamp 5 adds no further line.
    fromA.clear();
    evaluateComponent(&list, a, {}, 3);
    link(a, b);
    evaluateComponent(&list, a, {}, 4);
    evaluateComponent(&list, a, {}, 5);
    EXPECT_EQ(logCount("form a cycle"), 2u);
    // The loop of a and b stays in place here, so the one line added must be for a and c, which
    // the names in the log text confirm.
    EngineComponent* c = create("SceneGroup", "c");
    link(a, c);
    link(c, a);
    evaluateComponent(&list, a, {}, 6);
    evaluateComponent(&list, a, {}, 7);
    EXPECT_EQ(logCount("form a cycle"), 3u);
    EXPECT_EQ(logCount("Links of component a form a cycle (<a>, <c>) in <projects/p/graph.json>"), 1u) << log();
}

TEST_F(GraphTest, LinkedValuesHonourMasksAndNotifyOnlyOnChange)
{
    Probe consumer("consumer"), first("first"), second("second");
    add({&consumer, &first, &second});
    // The flag is set before the call, which acts on it: with 1 it makes the input found below as
    // exposedInputs[0], with 0 it takes the input away again.
    consumer.value.graph_exposed = 1;
    consumer.ExposeVariable(&consumer.value);
    consumer.value.value = {5, 6, 7, 8};
    ValueOutput xOnly("x", {1, 2, 3}), yOnly("y", {10, 20});
    // Bit 1 of a mask stands for x and bit 2 for y. The first record therefore gives x = 1 and the
    // second y = 20, while its 10 is ignored and z and w keep 7 and 8.
    xOnly.mask = 1;
    yOnly.mask = 2;
    consumer.exposedInputs[0]->connections = {first.publish(&xOnly)->id, second.publish(&yOnly)->id};

    RenderList list;
    evaluateComponent(&list, &consumer, {}, 1);
    EXPECT_FLOAT_EQ(consumer.value.value.x, 1);
    EXPECT_FLOAT_EQ(consumer.value.value.y, 20);
    EXPECT_FLOAT_EQ(consumer.value.value.z, 7);
    EXPECT_FLOAT_EQ(consumer.value.value.w, 8);
    // Notices come per connection that changed something, not per evaluation: x went from 5 to 1
    // and y from 6 to 20, so the variable is listed twice.
    EXPECT_EQ(consumer.modified, (std::vector<Cvar*>{&consumer.value, &consumer.value}));
    EXPECT_EQ(first.processed, 1);

    consumer.modified.clear();
    evaluateComponent(&list, &consumer, {}, 2); // same values: nothing changes, nobody hears
    EXPECT_TRUE(consumer.modified.empty());

    // The second connection copies nothing here; a NaN left by the first never equals itself, so it reports too.
    struct Case
    {
        std::vector<float> values;
        size_t notifications;
    };
    // Each row starts from x = 1, so {1} changes nothing and {4} gives one notice. A record
    // without values gives none, and neither does one of four values, although the mask names x
    // and 9 differs from 1.
    const Case cases[] = {{{}, 0}, {{9, 9, 9, 9}, 0}, {{NAN}, 2}, {{1}, 0}, {{4}, 1}};
    // Stamps 1 and 2 are used up above; a stamp the consumer already carries would skip the
    // evaluation and hide the result of a row.
    int stamp = 3;
    for (const Case& c : cases)
    {
        // Set afresh for each row, so that the NaN of one row cannot cause notices in the next.
        consumer.value.value = {1, 20, 7, 8};
        consumer.modified.clear();
        xOnly.values = c.values;
        yOnly.values = {20};
        evaluateComponent(&list, &consumer, {}, stamp++);
        EXPECT_EQ(consumer.modified.size(), c.notifications) << c.values.size();
    }
}

namespace
{
// Leaves w out, to match the x, y and z that are read from the saved text below.
std::vector<float> components(const vec4& v) { return {v.x, v.y, v.z}; }
} // namespace

// A value that links drive is theirs while they drive it; the variable keeps its own (what it held, or what was set
// into it since the links last gave it), which its saved text holds and which it holds again once nothing drives it.
// What the component makes of the links' values in its own evaluation (a clamp) is the links'.
TEST_F(GraphTest, ALinkedValueKeepsTheVariablesOwnForTheSaves)
{
    struct Clamping : Probe
    {
        using Probe::Probe;
        // Runs after the links' values have arrived, so the 60 from the link becomes 10. The
        // variable's own y of 2 lies under the limit, so a 10 in the saved text would show that
        // the clamp had leaked into it.
        void Process(RenderList*, Timestep) override { value.value.y = std::min(value.value.y, 10.0f); }
    };
    Clamping consumer("consumer");
    Probe producer("producer");
    add({&consumer, &producer});
    consumer.value.graph_exposed = 1;
    consumer.ExposeVariable(&consumer.value);
    consumer.value.value = {1, 2, 3, 0};
    ValueOutput driving("driving", {50, 60, 70});
    // The bits for y and z: x stays with the variable, which lets one value show both cases.
    driving.mask = 2 | 4;
    const int32_t output = producer.publish(&driving)->id;
    consumer.exposedInputs[0]->connections = {output};
    // Reads the value from the saved text and not from the live variable, because the two differ
    // while a link drives it.
    const auto saved = [&]
    {
        const nlohmann::json value = nlohmann::json::parse(CvarTreeToString(&consumer.branch))["variables"][0]["value"];
        return std::vector<float>{value["x"], value["y"], value["z"]};
    };
    int32_t stamp = 1;
    // Takes a new stamp with each call, without which the consumer would not be processed again.
    const auto evaluate = [&]
    {
        RenderList list;
        evaluateComponent(&list, &consumer, {}, stamp++);
    };

    evaluate();
    // The live value mixes both sources: own x = 1, y = 60 clamped to 10, z = 70 from the link.
    // The saved text still holds 1, 2, 3.
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{1, 10, 70}));
    EXPECT_EQ(saved(), (std::vector<float>{1, 2, 3}));
    // Set between two evaluations: x, which no link drives, and z, which one does: both are the variable's own.
    consumer.value.value.x = 4;
    // Replaces the link's 70 for the moment. The next evaluation shows 70 again, but the save has
    // taken 5 as the variable's own z.
    consumer.value.value.z = 5;
    EXPECT_EQ(saved(), (std::vector<float>{4, 2, 5}));
    evaluate();
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{4, 10, 70}));
    EXPECT_EQ(saved(), (std::vector<float>{4, 2, 5}));
    // A record that copies nothing in a frame still drives what its mask names; a mask without z gives z back.
    driving.values.clear();
    evaluate();
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{4, 10, 70}));
    driving.values = {50, 60, 70};
    driving.mask = 2;
    evaluate();
    // The z given back is the 5 set between two evaluations, not the 3 the variable began with.
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{4, 10, 5}));
    // The link taken off, or the pin, gives the rest back.
    consumer.exposedInputs[0]->connections.clear();
    evaluate();
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{4, 2, 5}));
    consumer.exposedInputs[0]->connections = {output};
    evaluate();
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{4, 10, 5}));
    consumer.value.graph_exposed = 0;
    consumer.ExposeVariable(&consumer.value);
    // Checked without another evaluation: removing the pin gives the values back at once.
    EXPECT_EQ(components(consumer.value.value), (std::vector<float>{4, 2, 5}));
    EXPECT_EQ(saved(), (std::vector<float>{4, 2, 5}));
}

// A linked record replaces the one the variable names. The component is told the old and the new
// record, and the variable takes the new name.
TEST_F(GraphTest, LinkedResourcesAreHandedOnOnlyWhenNamedAndAccepted)
{
    Probe consumer("consumer"), producer("producer");
    add({&consumer, &producer});
    consumer.texture.graph_exposed = 1;
    consumer.ExposeVariable(&consumer.texture);
    // The variable names this registered record, which is how the replacement can report it as the
    // old one.
    TextureResource* registered = registryAddTexture(currentRegistry, "old", nullptr);
    consumer.texture.string_value = "old";
    TextureResource published("fresh");
    OutputPin* output = producer.publish(&published);
    consumer.exposedInputs[0]->connections = {output->id};

    RenderList list;
    evaluateComponent(&list, &consumer, {}, 1);
    ASSERT_EQ(consumer.replaced.size(), 1u);
    EXPECT_EQ(consumer.replaced[0].oldResource, registered);
    EXPECT_EQ(consumer.replaced[0].newResource, &published);
    EXPECT_EQ(consumer.texture.string_value, "fresh");
    EXPECT_EQ(consumer.modified, std::vector<Cvar*>{&consumer.texture});
    // The variable already names "fresh", the same as the linked record, so nothing is handed on a
    // second time.
    evaluateComponent(&list, &consumer, {}, 2);
    EXPECT_EQ(consumer.replaced.size(), 1u);

    // A record of a type the input does not take is reported, never handed on.
    StatusRecorder recorder;
    StatusListeners.push_back(&recorder);
    ObjectListResource wrong("objects");
    output->value = &wrong;
    evaluateComponent(&list, &consumer, {}, 3);
    // Cleared before the checks, because a failing ASSERT leaves the test and the list would go on
    // pointing at a recorder that no longer exists.
    StatusListeners.clear();
    EXPECT_EQ(consumer.replaced.size(), 1u);
    EXPECT_EQ(consumer.texture.string_value, "fresh");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].component, &consumer);
    EXPECT_EQ(recorder.messages[0].severity, 1);
    EXPECT_NE(recorder.messages[0].message.find("objects"), std::string::npos);

    // A name that is no longer registered gives a null old record and the registry's warning.
    output->value = &published;
    // The names differ again, so the same published record is handed on once more.
    consumer.texture.string_value = "gone";
    evaluateComponent(&list, &consumer, {}, 4);
    ASSERT_EQ(consumer.replaced.size(), 2u);
    EXPECT_EQ(consumer.replaced[1].oldResource, nullptr);
    EXPECT_EQ(logCount("Resource <gone> not found"), 1u);
}

TEST_F(GraphTest, ResolutionConfiguresEachComponentOnceAfterItsInputs)
{
    Probe a("a"), b("b");
    add({&a, &b});
    InputPin* fromB = a.addInputPin("in", {PinTypeValue}, false);
    InputPin* fromA = b.addInputPin("in", {PinTypeValue}, false);
    ValueOutput v("v");
    // No pin has id 999, which accounts for the one missing dependency line. The link between a
    // and b runs both ways, so resolution also has to end on a loop.
    fromB->connections = {b.publish(&v)->id, 999};
    fromA->connections = {a.publish(&v)->id};
    ComponentConfigurationMap configuration;
    configuration[&b] = nlohmann::json::parse(
        R"({"branch_name": "b", "variables": [{"name": "value", "type": 5, "value": {"x": 1, "y": 2, "z": 3}}]})");
    // Resolving a reaches b through the link, so the call for b finds it configured: its "done"
    // line comes twice, its configuration runs once.
    resolve_for_component(&a, configuration);
    resolve_for_component(&b, configuration);
    EXPECT_EQ(a.preConfigured, 1);
    EXPECT_EQ(b.preConfigured, 1);
    EXPECT_EQ(a.lifecycleState, 4);
    EXPECT_EQ(b.lifecycleState, 4);
    EXPECT_FLOAT_EQ(b.value.value.z, 3);
    EXPECT_EQ(logCount("    Missing dependency component"), 1u);
    EXPECT_EQ(logCount("Resolving dependencies for " + std::to_string(b.runtimeId) + " : <b> done"), 2u);
}

TEST_F(GraphTest, ChangesReachTheOwningComponent)
{
    Probe owner("owner"), consumer("consumer");
    add({&owner, &consumer});
    CvarTreeNode* sub = CvarTreePushBranch("sub", CvarRegisterMode::Node, &owner.branch);
    CvarTreePopBranch();
    EXPECT_EQ(findCvarNodeOwner(sub), &owner);
    notifyVariableChanged(sub, &owner.value);
    EXPECT_EQ(owner.modified, std::vector<Cvar*>{&owner.value});
    CvarTreeNode orphan("orphan", nullptr);
    EXPECT_EQ(findCvarNodeOwner(&orphan), nullptr);
    // The node passed in decides who hears of the change. The variable is one of the owner's, yet
    // nobody is told, because no owner is found from the orphan node.
    notifyVariableChanged(&orphan, &owner.value);
    EXPECT_EQ(owner.modified.size(), 1u);

    ValueOutput v("v");
    const int32_t id = owner.publish(&v)->id;
    InputPin* one = consumer.addInputPin("one", {PinTypeValue}, false);
    InputPin* two = consumer.addInputPin("two", {PinTypeValue}, false);
    one->connections = {id};
    two->connections = {id};
    notifyOutputChanged(id);
    // A component linked to the output through two inputs is told once for each, with that input's
    // id.
    EXPECT_EQ(consumer.inputsChanged, (std::vector<int32_t>{one->id, two->id}));
    notifyOutputChanged(id + 1000);
    EXPECT_EQ(consumer.inputsChanged.size(), 2u);
}

TEST_F(GraphTest, SelectionChangesReachTheListenersWithTheComponent)
{
    struct Recorder : ComponentSelectionListener
    {
        void onComponentSelection(EngineComponent* component, bool selected) override
        {
            heard.push_back({component, selected});
        }
        std::vector<std::pair<EngineComponent*, bool>> heard;
    } first, second;
    EngineComponent* component = create("Null", "n");
    SelectionListeners = {&first, &second};
    component->selected = true;
    // Listeners are given the component's own flag, so the flag has to be set before the
    // announcement.
    announceComponentSelection(component);
    component->selected = false;
    announceComponentSelection(component);
    SelectionListeners.clear();
    const std::vector<std::pair<EngineComponent*, bool>> expected = {{component, true}, {component, false}};
    EXPECT_EQ(first.heard, expected);
    EXPECT_EQ(second.heard, expected);
}
