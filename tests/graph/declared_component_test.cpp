/*
 * Declares a complete component from a descriptor and a Process method, then takes it through
 * creation, linking, evaluation, saving and loading. The cvar and pin tables feed the descriptor,
 * the fixture registers that descriptor, and only then can the test create the type by name.
 * Evaluating the second of two linked components also pulls in the first, which is how the test
 * sees whether links survive a round trip through text.
 */
#include "graph/component_descriptor.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_file.h"
#include "graph/render_item.h"
#include "graph_test_support.h"

namespace
{
// A small component: its descriptor and its Process.
struct MultiplyAdd : DeclaredComponent<MultiplyAdd>
{
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;

    void Process(RenderList*, Timestep) override { result.values = {input.value.x * factor.value.x + offset.value.x}; }

    Cvar input, factor, offset;
    ValueOutput result{"result"};
};

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Float(&MultiplyAdd::input, "input", 1.0f, 0.0f, 100.0f, Animatable),
    Float(&MultiplyAdd::factor, "factor", 2.0f, -10.0f, 10.0f),
    Float(&MultiplyAdd::offset, "offset", 0.5f, -10.0f, 10.0f).in("Bias"),
};

constexpr PinDescriptor kPins[] = {Output<&MultiplyAdd::result>("value", PinTypeValue)};

const ComponentDescriptor MultiplyAdd::descriptor = describeComponent<MultiplyAdd>(
    {ComponentType::ValueMultiplyAdd, "ValueMultiplyAdd", ComponentKind::Value, "Value: MultiplyAdd"}, kCvars, kPins);

struct DeclaredComponentTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        // A fatal failure here keeps the test body from running, so create is not tried with an
        // unregistered type.
        ASSERT_TRUE(componentRegistryRegister(MultiplyAdd::descriptor));
    }
    // The type is gone again for the tests that follow in this process.
    void TearDown() override { componentRegistryRemove(MultiplyAdd::descriptor.type); }

    static float evaluate(EngineComponent* component, int32_t stamp)
    {
        RenderList list;
        evaluateComponent(&list, component, Timestep{}, stamp);
        // The cast holds because the first output of MultiplyAdd is its ValueOutput; at(0) throws
        // if Process has left no value.
        return static_cast<const ValueOutput*>(component->allOutputs.front()->value)->values.at(0);
    }
};
} // namespace

TEST_F(DeclaredComponentTest, ADescriptorAndAProcessMakeAComponentThatSavesLoadsAndEvaluates)
{
    auto* first = static_cast<MultiplyAdd*>(create("ValueMultiplyAdd", "first"));
    auto* second = static_cast<MultiplyAdd*>(create("ValueMultiplyAdd", "second"));
    EXPECT_EQ(first->GetTypeName(), "ValueMultiplyAdd");
    EXPECT_EQ(first->input.animatable, 1);
    EXPECT_EQ(first->factor.min, -10.0f);
    EXPECT_EQ(CvarTreeFindCvar("offset", CvarTreeFindBranch("Bias", CvarRegisterMode::Node, first->GetCvarBranch())),
              &first->offset);
    EXPECT_EQ(CvarTreeCurrent, CvarTreeRoot) << "creation leaves no branch of the component current";

    first->input.value.x = 3.0f;
    // The flag must be set before the call, because ExposeVariable reads it to decide between
    // adding and removing a pin. The new pin takes the cvar's name, which is what ConnectInput
    // looks up.
    second->input.graph_exposed = 1;
    second->ExposeVariable(&second->input);
    ASSERT_TRUE(second->ConnectInput("input", first->allOutputs.front()->id));
    // first gives 3 * 2 + 0.5 = 6.5, and second turns that into 6.5 * 2 + 0.5 = 13.5.
    EXPECT_FLOAT_EQ(evaluate(second, 1), (3.0f * 2.0f + 0.5f) * 2.0f + 0.5f);

    const std::string text = SerializeComponents({first, second});
    Project other("other");
    // Loading works on the current project, so the switch keeps the copies apart from the
    // originals.
    projectMakeCurrent(&other);
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded));
    ASSERT_EQ(loaded.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(CvarTreeToString(loaded[i]->GetCvarBranch()),
                  CvarTreeToString((i == 0 ? first : second)->GetCvarBranch()));
    // Changed only after the text comparison, which it would break. The result becomes -2.5 * 2 +
    // 0.5 = -4.5; a link back to the original first would still give 13.5.
    static_cast<MultiplyAdd*>(loaded[0])->factor.value.x = -1.0f;
    EXPECT_FLOAT_EQ(evaluate(loaded[1], 1), (3.0f * -1.0f + 0.5f) * 2.0f + 0.5f)
        << "the loaded pair is linked to each other, not to the originals";
    for (EngineComponent* component : loaded)
        delete component;
    // Leaves other with no pointers to the deleted components, and the next call makes the
    // fixture's project current before other goes out of scope.
    other.components.clear();
    projectMakeCurrent(project.get());
}
