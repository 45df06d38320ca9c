/*
 * These tests cover the functions that follow links between components: finding the direct
 * consumers of an output, walking downstream by type, gathering renderer matrices, notifying
 * linked pins and renaming output resources. A link is stored on the input side, as the id of an
 * output pin in the pin's connections, so a walk has to look for the inputs that name an output.
 * The fixture builds the same small graph before each test. The walks return components through a
 * list they append to, while the direct lookups return a new list.
 */
#include "core/math.h"
#include "graph/component_links.h"
#include "graph_test_support.h"

namespace
{
// factor -> modifier -> instancing -> mesh renderer, a consumer with two inputs on the instancing output, and
// a scene group whose "child" input holds a null node.
struct ComponentLinksTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        factor = probe("factor", ComponentType::ModifierFactorCurveTransfer);
        modifier = probe("modifier", ComponentType::TexProcessCustom);
        instancing = probe("instancing", ComponentType::InstancingPath);
        renderer = probe("renderer", ComponentType::Meshrenderer);
        twoInputs = probe("twoInputs", ComponentType::Primitive);
        // Publishing comes first because the ids it returns are what the input pins below store as
        // their connections.
        factorOut = factor->publish(&factorValue)->id;
        modifierOut = modifier->publish(&modifierValue)->id;
        instancingOut = instancing->publish(&instancingValue)->id;
        modifier->addInputPin("factor", {PinTypeModifierFactor}, true)->connections.push_back(factorOut);
        instancing->addInputPin("modifiers", {PinTypeInstanceModifier}, true)->connections.push_back(modifierOut);
        renderer->addInputPin("instances", {PinTypeInstances}, false)->connections.push_back(instancingOut);
        twoPins[0] = twoInputs->addInputPin("a", {PinTypeInstances}, false);
        twoPins[1] = twoInputs->addInputPin("b", {PinTypeInstances}, false);
        for (InputPin* pin : twoPins)
            pin->connections.push_back(instancingOut);
        // Called after the last pin is linked. The cycle test adds a pin later and calls it again
        // for that component.
        for (Probe* p : {factor, modifier, instancing, renderer, twoInputs})
            p->rebuildPinLists();
        null = create("Null", "null");
        group = create("SceneGroup", "group");
        link(null, group);
    }

    // The vector owns each probe through a unique_ptr, so its growth moves only the pointers and
    // the raw ones kept by the fixture stay valid.
    Probe* probe(const std::string& name, ComponentType type)
    {
        probes.push_back(std::make_unique<Probe>(name, type));
        add({probes.back().get()});
        return probes.back().get();
    }

    std::vector<std::unique_ptr<Probe>> probes;
    // Probes publish the addresses of these records, so they are members: locals of SetUp would be
    // gone before the test body ran.
    Resource factorValue{PinTypeModifierFactor, "factor"}, modifierValue{PinTypeInstanceModifier, "modifier"},
        instancingValue{PinTypeInstances, "instancing"};
    // Not owners: they point into the probes list and are set in SetUp.
    Probe *factor, *modifier, *instancing, *renderer, *twoInputs;
    InputPin* twoPins[2];
    int32_t factorOut, modifierOut, instancingOut;
    EngineComponent *null, *group;
};

// The distinct translation 5, 6, 7 makes the copy easy to tell from an identity matrix.
Matrix rendererWorld = {{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1}};
// The lookup function captures nothing, so a test tells it through this variable which component
// has a transform.
const EngineComponent* inHierarchy = nullptr;

const Matrix* lookup(const EngineComponent* component) { return component == inHierarchy ? &rendererWorld : nullptr; }
} // namespace

TEST_F(ComponentLinksTest, ConsumersAreFoundOnceByTypeOrAny)
{
    using List = std::vector<EngineComponent*>;
    // twoInputs is linked through both of its pins but is listed once, unlike in the downstream
    // walk below.
    EXPECT_EQ(findComponentsConnectedTo(ComponentType::Any, instancingOut), (List{renderer, twoInputs}));
    EXPECT_EQ(findComponentsConnectedTo(ComponentType::Primitive, instancingOut), (List{twoInputs}));
    // The component that publishes the output is not its own consumer.
    EXPECT_EQ(findComponentsConnectedTo(ComponentType::InstancingPath, instancingOut), List{});
    EXPECT_EQ(findComponentsConnectedTo(ComponentType::SceneGroup, null->entityOutput->id), (List{group}));
    EXPECT_TRUE(findComponentsConnectedTo(ComponentType::Any, group->entityOutput->id).empty());

    // Of the three outputs, this is the one that feeds an instance modifier pin, the "modifiers"
    // input of instancing.
    EXPECT_TRUE(hasInstanceModifierConsumer(modifierOut));
    EXPECT_FALSE(hasInstanceModifierConsumer(factorOut));
    EXPECT_FALSE(hasInstanceModifierConsumer(instancingOut));
}

TEST_F(ComponentLinksTest, DownstreamWalksAppendPerConnectionAndStopAtMatches)
{
    using List = std::vector<EngineComponent*>;
    // Each row is one walk: the wanted types, the output it starts from and the components
    // expected in order.
    const struct
    {
        std::vector<ComponentType> types;
        int32_t output;
        List expected;
    } table[] = {
        {{ComponentType::Meshrenderer, ComponentType::Primitive},
         factorOut,
         {renderer, twoInputs, twoInputs}}, // two inputs linked to one output: twice
        {{ComponentType::TexProcessCustom}, factorOut, {modifier}},
        {{ComponentType::TexProcessCustom, ComponentType::Meshrenderer},
         factorOut,
         {modifier}}, // a match ends the walk along that path
        {{ComponentType::InstancingPath}, modifierOut, {instancing}},
        {{}, factorOut, {}}, // walks everything and appends nothing
        {{ComponentType::Meshrenderer}, instancingOut, {renderer}},
        {{ComponentType::SceneGroup}, null->entityOutput->id, {group}},
    };
    for (const auto& row : table)
    {
        // A new list for each row, because the walk appends to what it is given.
        List found;
        // The result tells whether the walk appended something, so the rows that expect nothing
        // also expect false.
        EXPECT_EQ(collectDownstreamOfTypes(row.types, row.output, found), !row.expected.empty());
        EXPECT_EQ(found, row.expected) << row.types.size() << " types from output " << row.output;
    }

    // A link back upstream closes a cycle; the walk still ends, and names it once however often it walks.
    factor->addInputPin("loop", {PinTypeInstances}, false)->connections.push_back(instancingOut);
    factor->rebuildPinLists();
    List found;
    // No component has this type, so nothing stops the walk early and it goes all the way round
    // the loop.
    EXPECT_FALSE(collectDownstreamOfTypes({ComponentType::ShadowmapCapture}, factorOut, found));
    EXPECT_TRUE(collectDownstreamOfTypes({ComponentType::Meshrenderer}, modifierOut, found));
    EXPECT_EQ(found, List{renderer});
    EXPECT_EQ(logCount("Links of component factor form a cycle (<factor>, <modifier>, <instancing>) in "
                       "<projects/p/graph.json>; the cycle is not followed"),
              1u)
        << log();
    // The second walk enters the loop at another component; the shorter text would also count a
    // line that named the cycle from there.
    EXPECT_EQ(logCount("form a cycle"), 1u) << log();
}

TEST_F(ComponentLinksTest, RendererItemsAreTheWorldMatricesOfRenderersInTheHierarchy)
{
    // Without a lookup no renderer has a matrix, even though two are reachable from this output.
    graphSetWorldMatrixLookup(nullptr);
    EXPECT_TRUE(collectDownstreamRendererItems(factorOut).empty());
    graphSetWorldMatrixLookup(lookup);
    inHierarchy = renderer;
    const std::vector<Matrix> matrices = collectDownstreamRendererItems(factorOut);
    ASSERT_EQ(matrices.size(), 1u); // the other renderer has no transform this frame
    // Vectors let the test compare all 16 elements by value in one check.
    EXPECT_EQ(std::vector<float>(matrices[0].m, matrices[0].m + 16),
              std::vector<float>(rendererWorld.m, rendererWorld.m + 16));
    EXPECT_TRUE(collectDownstreamRendererItems(null->entityOutput->id).empty());
    // The lookup is set through a free function, not through the fixture, so the test clears it
    // itself.
    graphSetWorldMatrixLookup(nullptr);
}

TEST_F(ComponentLinksTest, OutputChangesReachEveryLinkedPinAndSlotsForward)
{
    notifyOutputChanged(instancingOut);
    // One call for each linked pin, carrying the id of the input pin and not of the output.
    EXPECT_EQ(twoInputs->inputsChanged, (std::vector<int32_t>{twoPins[0]->id, twoPins[1]->id}));
    EXPECT_EQ(renderer->inputsChanged.size(), 1u);
    // Neither the publisher nor what lies upstream of it hears of the change.
    for (const Probe* p : {factor, modifier, instancing})
        EXPECT_TRUE(p->inputsChanged.empty());
    // An id that belongs to no output reaches nobody, so the count stays at two.
    notifyOutputChanged(-5);
    EXPECT_EQ(twoInputs->inputsChanged.size(), 2u);

    // factor has no input pin here, so 42 is handed on without being checked against its pins.
    ForwardToOnInputChanged(factor, 42);
    EXPECT_EQ(factor->inputsChanged, (std::vector<int32_t>{42}));
}

TEST_F(ComponentLinksTest, RenamingAnOutputResourceRekeysItUnlessTheNameIsTaken)
{
    auto* image = registryAddTexture(currentRegistry, "texgen/a/Color", nullptr);
    twoInputs->publish(image);
    auto* file = registryAddTexture(currentRegistry, "from file", nullptr);

    EXPECT_FALSE(RenameOutputResource(nullptr, "x"));
    // A record that was never entered in the registry is refused and keeps its name.
    TextureResource unregistered(std::string("nowhere"));
    EXPECT_FALSE(RenameOutputResource(&unregistered, "x"));
    EXPECT_EQ(unregistered.name, "nowhere");

    // The name is taken because the instancing probe publishes a record called "instancing".
    EXPECT_FALSE(RenameOutputResource(image, "instancing"));
    EXPECT_EQ(image->name, "texgen/a/Color");
    EXPECT_EQ(logCount("Resource <texgen/a/Color> not renamed: <instancing> is the output of component <instancing>"),
              1u);

    ASSERT_TRUE(RenameOutputResource(image, "texgen/c/Color"));
    EXPECT_EQ(image->name, "texgen/c/Color");
    // The old key must go, or the same record would be found under two names.
    EXPECT_EQ(currentRegistry->resources.count("texgen/a/Color"), 0u);
    EXPECT_EQ(get_by_name("texgen/c/Color"), image);

    // A name that only a registered record holds is taken over; that record stays allocated.
    ASSERT_TRUE(RenameOutputResource(image, "from file"));
    EXPECT_EQ(get_by_name("from file"), image);
    EXPECT_EQ(file->name, "from file");
}
