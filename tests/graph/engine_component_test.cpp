/*
 * Tests what components do with their pins: numbering, list order, connecting, exposing cvars as
 * inputs, and finding pins by id. Components made on the stack or through the registry get pins,
 * and the tests compare ids, list contents and lookup results. Two pieces of global state matter:
 * the id counter, and the current project, whose component list decides what the lookups can find.
 * Components are held there by raw pointer, so a test that deletes one early must also take it off
 * the list.
 */
#include "core/startup_globals.h"
#include "graph/graph_file.h"
#include "graph_test_support.h"

TEST_F(GraphTest, ComponentsAndPinsShareOneIdSequence)
{
    // Read before any Probe exists, because a takes exactly this value. With a as n, b is n+1, the
    // two pins are n+2 and n+3, and c is n+4; a pin created inside Probe's constructor would shift
    // these.
    const int32_t first = nextObjectId;
    Probe a("a"), b("b");
    EXPECT_EQ(b.runtimeId, a.runtimeId + 1);
    EXPECT_EQ(a.runtimeId, first);

    InputPin* in = a.addInputPin("obj", {PinTypeObjects}, false);
    OutputPin* out = a.addOutputPin("obj", PinTypeObjects);
    Probe c("c");
    EXPECT_EQ(in->id, b.runtimeId + 1);
    EXPECT_EQ(out->id, b.runtimeId + 2);
    EXPECT_EQ(c.runtimeId, b.runtimeId + 3);
    EXPECT_NE(a.uuid, b.uuid);
}

TEST_F(GraphTest, PinListsKeepTheirOrderAndOnlyTransformableNodesGetTransformPins)
{
    Probe plain("plain");
    plain.addInputPin("im", {PinTypeImage}, false);
    // A component that is not transformable gets nullptr and its lists stay unchanged, so callers
    // have to check the result.
    EXPECT_EQ(plain.addChildInputPin(), nullptr);
    EXPECT_EQ(plain.addEntityOutputPin(), nullptr);
    EXPECT_EQ(plain.allInputs.size(), 1u);
    EXPECT_TRUE(plain.allOutputs.empty());

    EngineComponent* group = componentRegistryCreate("SceneGroup", "g");
    InputPin* mine = group->addInputPin("mine", {PinTypeObjects}, true);
    InputPin* child = group->addChildInputPin();
    Cvar* position = CvarTreeFindCvar("position", group->GetCvarBranch());
    position->graph_exposed = 1;
    // Exposed after the child pin was added, yet expected before it: allInputs runs own pins,
    // exposed pins, child pin, whatever the order of calls.
    group->ExposeVariable(position);
    OutputPin* entity = group->addEntityOutputPin();
    // Likewise added after the entity pin but listed ahead of it, since the entity output stays
    // last.
    OutputPin* extra = group->addOutputPin("extra", PinTypeValue);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(group->allInputs, (std::vector<InputPin*>{mine, group->exposedInputs[0].get(), child}));
    EXPECT_EQ(group->allOutputs, (std::vector<OutputPin*>{extra, entity}));
    EXPECT_TRUE(child->multi);
    EXPECT_EQ(child->acceptedTypes, std::vector<int32_t>{PinTypeEntity});
    ASSERT_NE(entity->value, nullptr);
    EXPECT_EQ(entity->value->type, PinTypeEntity);
    EXPECT_EQ(entity->value->name, "<ECResource>");
    EXPECT_EQ(static_cast<EntityLinkResource*>(entity->value)->component, group);
    // The registry returned a raw pointer that this test has to delete. The pins belong to the
    // group, so this comes after the last check that reads them.
    delete group;
}

TEST_F(GraphTest, ConnectInputAppendsEachOutputOnceAndWarnsForUnknownPins)
{
    Probe probe("probe");
    InputPin* single = probe.addInputPin("im", {PinTypeImage}, false);
    EXPECT_TRUE(probe.ConnectInput("im", 7));
    // A repeated id reports success without being stored twice. No output pins are created here,
    // so the ids are stored without being resolved to a pin.
    EXPECT_TRUE(probe.ConnectInput("im", 7));
    EXPECT_TRUE(probe.ConnectInput("im", 8)); // single inputs are kept to one link by the editor only
    EXPECT_EQ(single->connections, (std::vector<int32_t>{7, 8}));
    // Pin names are matched with case, so "IM" does not find "im"; the call returns false and logs
    // one warning.
    EXPECT_FALSE(probe.ConnectInput("IM", 9));
    EXPECT_EQ(logCount("No pin IM found in component probe"), 1u);
}

TEST_F(GraphTest, ExposingAndHidingCvars)
{
    Probe probe("probe");
    probe.value.graph_exposed = 1;
    probe.ExposeVariable(&probe.value);
    // The first exposure gives the cvar a uuid if it has none; later calls keep it, as they keep
    // the 77 set by hand below.
    EXPECT_NE(probe.value.uuid, 0u);
    const uint64_t kept = probe.value.uuid;
    probe.ExposeVariable(&probe.value); // every call adds a pin
    EXPECT_EQ(probe.value.uuid, kept);
    ASSERT_EQ(probe.exposedInputs.size(), 2u);
    EXPECT_EQ(probe.exposedInputs[0]->name, "value");
    EXPECT_EQ(probe.exposedInputs[0]->acceptedTypes, std::vector<int32_t>{PinTypeValue});
    EXPECT_TRUE(probe.exposedInputs[0]->multi);

    probe.texture.graph_exposed = 1;
    probe.texture.uuid = 77;
    probe.ExposeVariable(&probe.texture);
    EXPECT_EQ(probe.texture.uuid, 77u);
    // The newest exposed pin is last here because Probe has no child input pin to follow it.
    InputPin* resourcePin = probe.allInputs.back();
    EXPECT_EQ(resourcePin->boundCvar, &probe.texture);
    EXPECT_EQ(resourcePin->acceptedTypes, std::vector<int32_t>{PinTypeTexture});
    // The pin's type and multi flag follow the cvar's type: value inputs accept several links,
    // texture inputs one.
    EXPECT_FALSE(resourcePin->multi);

    probe.texture.graph_exposed = 0;
    probe.ExposeVariable(&probe.texture);
    // Three pins existed, two for value and one for texture. Hiding texture leaves 2, and hiding
    // value removes only one of its pair, leaving 1.
    EXPECT_EQ(probe.allInputs.size(), 2u);
    probe.value.graph_exposed = 0;
    probe.ExposeVariable(&probe.value); // the first pin bound to it goes
    EXPECT_EQ(probe.allInputs.size(), 1u);
    Cvar unbound;
    // A cvar without a pin has nothing to remove, so the list stays as it was.
    probe.ExposeVariable(&unbound);
    EXPECT_EQ(probe.allInputs.size(), 1u);
}

TEST_F(GraphTest, FindComponentByPinIdPrefersTheEarliestComponent)
{
    Probe a("a"), b("b");
    OutputPin* out = a.addOutputPin("out", PinTypeValue);
    InputPin* in = b.addInputPin("in", {PinTypeValue}, false);
    // The lookups below search the project's components, so both probes must be added first.
    add({&a, &b});
    EXPECT_EQ(findComponentByPinId(out->id), &a);
    EXPECT_EQ(findComponentByPinId(in->id), &b);
    EXPECT_EQ(findComponentByPinId(0), nullptr);
    EXPECT_EQ(findComponentByUuid(b.uuid), &b);
    EXPECT_EQ(findOutputPinById(out->id), out);
    // The id exists but belongs to an input, so the search for outputs returns nullptr.
    EXPECT_EQ(findOutputPinById(in->id), nullptr);
}

// The index follows the pins through exposing, hiding, deleting and loading, and answers only for the current
// project.
TEST_F(GraphTest, PinLookupsFollowTheProjectsComponents)
{
    ValueOutput record("v");
    auto probe = std::make_unique<Probe>("probe");
    // Kept as a number, not a pin pointer, so it can still be looked up after the probe and its
    // pins are gone.
    const int32_t out = probe->publish(&record)->id;
    EXPECT_EQ(findComponentByPinId(out), nullptr) << "not in the project yet";
    add({probe.get()});
    EXPECT_EQ(findComponentByPinId(out), probe.get());

    probe->value.graph_exposed = 1;
    probe->ExposeVariable(&probe->value);
    const int32_t exposed = probe->FindInput("value")->id;
    EXPECT_EQ(findComponentByPinId(exposed), probe.get());
    EXPECT_EQ(findOutputPinById(exposed), nullptr);
    probe->value.graph_exposed = 0;
    probe->ExposeVariable(&probe->value);
    EXPECT_EQ(findComponentByPinId(exposed), nullptr) << "a hidden input is gone";

    EngineComponent* group = create("SceneGroup", "group");
    const int32_t entity = group->entityOutput->id;
    const std::string text = SerializeComponents({group});
    Project other("other");
    projectMakeCurrent(&other);
    EXPECT_EQ(findComponentByPinId(entity), nullptr) << "another project's pins";
    std::vector<EngineComponent*> loaded;
    // The copy is checked through its own pin id, and the match must be the copy's pin object, not
    // the one in the first project.
    ASSERT_TRUE(DeserializeComponents(text, loaded, GraphSource::Paste));
    EXPECT_EQ(findOutputPinById(loaded[0]->entityOutput->id), loaded[0]->entityOutput.get());
    for (EngineComponent* component : loaded)
        delete component;
    other.components.clear();
    projectMakeCurrent(project.get());

    // Taken off the list before the delete, so the project never holds a pointer to a destroyed
    // component. The group's pin must still resolve afterwards, which shows that the removal
    // affects only the probe's entries.
    std::erase(project->components, probe.get());
    probe.reset();
    EXPECT_EQ(findComponentByPinId(out), nullptr) << "a deleted component's pins";
    EXPECT_EQ(findComponentByPinId(entity), group);
}
