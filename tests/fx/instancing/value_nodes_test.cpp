/*
 * Checks the arithmetic and readouts of the value nodes, the record an operator node hands out,
 * and the Perlin noise field. A value test sets a node's cvars by name, links its output to an
 * exposed cvar of a consumer with feed, and evaluates only the consumer; the node's value is
 * pulled through that link, written into the cvar and reported to the consumer when it changed.
 * The operator test saves and reloads a node, and the noise tests compare the shared field with
 * itself, with a fresh build and with reference figures.
 */
#include "fx/instancing/operator_node.h"
#include "fx/instancing/perlin_noise.h"
#include "fx/instancing/value_nodes.h"
#include "graph/graph_test_support.h"
#include "graph/render_item.h"

#include <fmt/format.h>

#include <cmath>

namespace
{
struct Setting
{
    // The name as the node declares it, in the same case: ValueWave has "base" where ValueNoise
    // has "Base".
    const char* cvar;
    vec4 value;
};

struct ValueNodes : GraphTest
{
    valuenodefx* node(const char* type, const char* name, std::initializer_list<Setting> settings = {})
    {
        auto* made = static_cast<valuenodefx*>(create(type, name));
        for (const Setting& s : settings)
            CvarTreeFindCvar(s.cvar, made->GetCvarBranch())->value = s.value;
        return made;
    }

    // Links the node's value output into the consumer's cvar, exposed as the editor exposes it.
    static void feed(valuenodefx* from, EngineComponent* to, Cvar* cvar)
    {
        // Exposing the cvar appends an input pin, so exposedInputs.back() is the one just made.
        // The link is stored on the consumer's side as the id of the source's output pin.
        cvar->graph_exposed = 1;
        to->ExposeVariable(cvar);
        to->exposedInputs.back()->connections.push_back(from->allOutputs.front()->id);
    }

    void evaluate(EngineComponent* consumer, float seconds)
    {
        Timestep timestep;
        timestep.time = seconds;
        // The stamp rises with each call, so two evaluations at the same time still count as
        // separate ones. The change-notice test depends on this when it repeats a time.
        evaluateComponent(&list, consumer, timestep, ++stamp);
    }

    RenderList list;
    int32_t stamp = 0;
};

TEST_F(ValueNodes, FormulasReachAnExposedVec3WithTheirReadout)
{
    struct Case
    {
        const char* type;
        std::vector<Setting> settings;
        // Input of the linear and wave nodes. ValueLinear wraps 2.5 at 2 and gives 0.5. The type 1
        // wave is 1 at 1 s, 0.5 at 1.5 s and 0 at 2 s. The type 2 wave at 2.25 s gives the
        // fraction 0.25, to which the base is added; type 7 adds nothing and leaves the base
        // alone.
        float seconds;
        vec3 expected;
        // Numbers take seven characters, right-aligned, with three significant digits: 2 *
        // sin(0.5) = 0.95885 shows as 0.959. ValueManual leaves its readout empty.
        const char* readout;
    };
    const vec4 zero{0, 0, 0, 0};
    // In the noise cases the noise term is 0, so (0 + 2) * 3 = 6 checks the formula around it.
    // ValueQuantize rounds down, taking -0.2 to -1 and not to 0, and works per component: a step
    // of 0 passes its component through, while a step of 2 takes 3 to 2. An offset of 0.25 shifts
    // the steps of 0.5, so 1 drops to 0.75.
    const Case cases[] = {
        {"ValueLinear", {{"wrap ar", {2, 0, 0, 0}}}, 2.5f, {0.5f, 0.5f, 0.5f}, "X:    0.5 Y:    0.5 Z:    0.5"},
        {"ValueLinear",
         {{"frequency", {3, 0, 0, 0}}, {"base", {1, 2, 3, 0}}},
         10,
         {31, 32, 33},
         "X:     31 Y:     32 Z:     33"},
        {"ValueWave", {{"type", {1, 0, 0, 0}}}, 1, {1, 1, 1}, "X:      1 Y:      1 Z:      1"},
        {"ValueWave", {{"type", {1, 0, 0, 0}}}, 1.5f, {0.5f, 0.5f, 0.5f}, "X:    0.5 Y:    0.5 Z:    0.5"},
        {"ValueWave", {{"type", {1, 0, 0, 0}}}, 2, {0, 0, 0}, "X:      0 Y:      0 Z:      0"},
        {"ValueWave",
         {{"scale", {2, 0, 0, 0}}},
         0.5f,
         {2 * sinf(0.5f), 2 * sinf(0.5f), 2 * sinf(0.5f)},
         "X:  0.959 Y:  0.959 Z:  0.959"},
        {"ValueWave",
         {{"type", {2, 0, 0, 0}}, {"base", {0, 1, 0, 0}}},
         2.25f,
         {0.25f, 1.25f, 0.25f},
         "X:   0.25 Y:   1.25 Z:   0.25"},
        {"ValueWave",
         {{"type", {7, 0, 0, 0}}, {"base", {4, 5, 6, 0}}},
         0.3f,
         {4, 5, 6},
         "X:      4 Y:      5 Z:      6"},
        {"ValueManual", {{"value 1", {2, 0, 0, 0}}, {"value 3", {1, 2, 3, 0}}}, 0, {3, 4, 5}, ""},
        {"ValueNoise",
         {{"Base", {2, 0, 0, 0}}, {"Scale", {3, 0, 0, 0}}, {"Phase", {1, 2, 3, 0}}},
         9,
         {6, 6, 6},
         "[V = (Noise() + Base) * Scale] X:      6 Y:      6 Z:      6"},
        {"ValueNoise",
         {{"Base", {-2, 0, 0, 0}}, {"Scale", {3, 0, 0, 0}}, {"Absolute Value", {1, 0, 0, 0}}},
         0,
         {6, 6, 6},
         "[V = (Noise() + Base) * Scale] X:      6 Y:      6 Z:      6"},
        {"ValueMultiplyAdd",
         {{"Multiply A", {1, 2, 3, 0}}, {"Multiply B", {4, 5, 6, 0}}, {"Add", {1, 1, 1, 0}}},
         0,
         {5, 11, 19},
         "X:      5 Y:     11 Z:     19"},
        {"ValueQuantize", {{"Input", {1.7f, -0.2f, 3, 0}}}, 0, {1, -1, 3}, "X:      1 Y:     -1 Z:      3"},
        {"ValueQuantize",
         {{"Input", {1.7f, -0.2f, 3, 0}}, {"Step", zero}},
         0,
         {1.7f, -0.2f, 3},
         "X:    1.7 Y:   -0.2 Z:      3"},
        {"ValueQuantize",
         {{"Input", {1.7f, -0.2f, 3, 0}}, {"Step", {0, 1, 2, 0}}},
         0,
         {1.7f, -1, 2},
         "X:    1.7 Y:     -1 Z:      2"},
        {"ValueQuantize",
         {{"Input", {1, 1, 1, 0}}, {"Step", {0.5f, 0.5f, 0.5f, 0}}, {"Offset", {0.25f, 0, 0, 0}}},
         0,
         {0.75f, 1, 1},
         "X:   0.75 Y:      1 Z:      1"},
    };
    // Keeps each consumer alive until the test ends, since it is added to the graph. The vector
    // owns pointers, so growing it does not move a Probe that a reference or a link still uses.
    std::vector<std::unique_ptr<Probe>> consumers;
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string name = fmt::format("v{}", index++);
        valuenodefx* value = node(c.type, name.c_str());
        // The settings are a vector here, which cannot become the initializer_list that node
        // takes, so they are applied after creation.
        for (const Setting& s : c.settings)
            CvarTreeFindCvar(s.cvar, value->GetCvarBranch())->value = s.value;
        Probe& consumer = *consumers.emplace_back(std::make_unique<Probe>(name + "_consumer"));
        add({&consumer});
        feed(value, &consumer, &consumer.value);
        evaluate(&consumer, c.seconds);
        EXPECT_FLOAT_EQ(consumer.value.value.x, c.expected.x) << name;
        EXPECT_FLOAT_EQ(consumer.value.value.y, c.expected.y) << name;
        EXPECT_FLOAT_EQ(consumer.value.value.z, c.expected.z) << name;
        EXPECT_EQ(value->values.string_value, c.readout) << name;
    }
}
TEST_F(ValueNodes, MasksFloatTargetsAndChangeNotices)
{
    // Output Y off: the vec3 keeps its own y; only frames whose delivered value changed are heard.
    valuenodefx* ramp = node("ValueLinear", "ramp", {{"OutputY", {0, 0, 0, 0}}});
    Probe consumer("consumer");
    add({&consumer});
    feed(ramp, &consumer, &consumer.value);
    consumer.value.value = {5, 6, 7, 8};
    // heard is a running total. The second frame at each time delivers the same value and adds no
    // notice, so it goes 1, 1, 2, 2.
    const struct
    {
        float seconds;
        size_t heard;
    } frames[] = {{1, 1}, {1, 1}, {2, 2}, {2, 2}};
    for (const auto& frame : frames)
    {
        evaluate(&consumer, frame.seconds);
        EXPECT_FLOAT_EQ(consumer.value.value.x, frame.seconds);
        EXPECT_FLOAT_EQ(consumer.value.value.y, 6);
        EXPECT_FLOAT_EQ(consumer.value.value.z, frame.seconds);
        EXPECT_EQ(consumer.modified.size(), frame.heard) << frame.seconds;
    }
    // One bit per component: x is 1, y is 2 and z is 4, so x and z without y make 5.
    EXPECT_EQ(ramp->output.mask, 5);

    // A float cvar takes x only, and a value node chains into another's operand.
    valuenodefx* source = node("ValueMultiplyAdd", "source", {{"Add", {4, 9, 9, 0}}});
    // The 4 in x reaches the float operand and both 9s are dropped. manual then adds 4 to {1, 2,
    // 3} and gives {5, 6, 7}.
    valuenodefx* manual = node("ValueManual", "manual", {{"value 3", {1, 2, 3, 0}}});
    feed(source, manual, &manual->first);
    Probe end("end");
    add({&end});
    feed(manual, &end, &end.value);
    // Evaluating the last consumer is enough: the pull goes through manual to source, two links
    // deep.
    evaluate(&end, 0);
    EXPECT_EQ(manual->first.value.x, 4);
    EXPECT_EQ(manual->output.values, (std::vector<float>{5, 6, 7}));
    EXPECT_FLOAT_EQ(end.value.value.z, 7);

    // A change on the node's first input is passed on to what its value feeds; other inputs are not.
    manual->second.graph_exposed = 1;
    manual->ExposeVariable(&manual->second);
    // feed exposed first and the lines above exposed second, so front() is the pin that passes
    // changes on and back() the one that does not.
    ASSERT_EQ(manual->allInputs.size(), 2u);
    // Drops notices from the setup, so that only the two calls below are judged.
    end.inputsChanged.clear();
    manual->OnInputChanged(manual->allInputs.back()->id);
    EXPECT_TRUE(end.inputsChanged.empty());
    manual->OnInputChanged(manual->allInputs.front()->id);
    EXPECT_EQ(end.inputsChanged, std::vector<int32_t>{end.exposedInputs.front()->id});
}

TEST_F(ValueNodes, UnlinkedNodesStayZeroAndTheReadoutIsNeverSaved)
{
    // Nothing pulls from this node, so it is not evaluated: its base of {1, 2, 3} must not show in
    // its output.
    valuenodefx* lonely = node("ValueWave", "lonely", {{"base", {1, 2, 3, 0}}});
    valuenodefx* linked = node("ValueQuantize", "linked", {{"Input", {2, 2, 2, 0}}});
    Probe consumer("consumer");
    add({&consumer});
    feed(linked, &consumer, &consumer.value);
    evaluate(&consumer, 3);
    EXPECT_EQ(lonely->output.values, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(lonely->values.string_value, "");
    EXPECT_EQ(lonely->output.name, "lonely/internal/output");
    // Proves that a readout exists at this point; otherwise its absence from the saved text would
    // show nothing.
    EXPECT_NE(linked->values.string_value, "");

    const std::string saved = SerializeComponents({linked});
    EXPECT_NE(saved.find("OutputZ"), std::string::npos);
    EXPECT_EQ(saved.find("Values"), std::string::npos);
    EXPECT_EQ(saved.find("X:"), std::string::npos);
}

TEST_F(ValueNodes, OperatorRecordSurvivesSaveAndLoad)
{
    EngineComponent* made = create("OperatorMulAdd", "op");
    CvarTreeFindCvar("mulB", made->GetCvarBranch())->value.x = 3;
    const std::string saved = SerializeComponents({made});
    // Taken out of the project's list before the delete, so the project does not keep a pointer to
    // a destroyed component.
    std::erase(project->components, made);
    delete made;

    // The assignment destroys the old project, so the new one must be made current before anything
    // is loaded into it.
    project = std::make_unique<Project>("q");
    projectMakeCurrent(project.get());
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(saved, loaded));
    ASSERT_EQ(loaded.size(), 1u);
    auto* op = static_cast<operatormuladdfx*>(loaded[0]);
    EXPECT_EQ(op->typeId, int32_t(ComponentType::OperatorMulAdd));
    EXPECT_EQ(op->mulB.value.x, 3);
    // mulA was not edited, so it comes back with its default of 1 beside the edited mulB.
    EXPECT_EQ(op->mulA.value.x, 1);
    const OutputPin* val = op->allOutputs.front();
    EXPECT_EQ(val->name, "val");
    // The pin points at the node's own record rather than a copy, so the pointer is good only
    // while the node lives.
    ASSERT_EQ(val->value, &op->record);
    const OperatorOutput& record = op->record;
    EXPECT_EQ(record.type, 23);
    EXPECT_EQ(record.name, "operatormuladdfx/op");
    EXPECT_EQ(record.description.functionName, "operator_multiply_add");
    EXPECT_EQ(record.description.inputStruct, "OperatorMulAddInput");
    EXPECT_EQ(record.description.outputStruct, "OperatorMulAddOutput");
    std::vector<std::string> inputs;
    // Kind and name are joined so that one comparison checks both, as well as the order: kind 2
    // with mulA gives "2mulA".
    for (const OperatorParameter& p : record.description.inputs)
        inputs.push_back(std::to_string(p.kind) + p.name);
    EXPECT_EQ(inputs, (std::vector<std::string>{"2mulA", "2mulB", "2add"}));
    ASSERT_EQ(record.description.outputs.size(), 1u);
    EXPECT_EQ(record.description.outputs[0].name, "");
}

TEST(PerlinNoise, IntegerPointsPeriodAndNegativeCells)
{
    const PerlinNoise& noise = GetPerlinNoise();
    // Gradient noise is 0 at whole-number points, because the corner that gets all the weight has
    // a zero offset. Negative points and points beyond 255 must land on the lattice too.
    for (const vec3 p : {vec3{0, 0, 0}, vec3{1, 2, 3}, vec3{-1, -7, 255}, vec3{300, -300, 12}})
        EXPECT_EQ(noise.Noise(p.x, p.y, p.z), 0.0f) << p.x << " " << p.y << " " << p.z;

    // Dyadic fractions keep every sum exact, so the field must repeat bit for bit.
    float largest = 0;
    for (const vec3 p : {vec3{0.25f, 0.5f, 0.75f}, vec3{3.125f, 7.5f, 1.375f}, vec3{-0.25f, 2.5f, 9.0625f}})
    {
        const float v = noise.Noise(p.x, p.y, p.z);
        largest = std::max(largest, std::fabs(v));
        // The field repeats every 256 units on each axis. The three checks step forwards,
        // backwards into negative cells, and by two periods at once.
        EXPECT_EQ(noise.Noise(p.x + 256, p.y, p.z), v);
        EXPECT_EQ(noise.Noise(p.x, p.y - 256, p.z), v);
        EXPECT_EQ(noise.Noise(p.x, p.y, p.z + 512), v);
    }
    // A field that is 0 everywhere would pass each repeat check above, so at least one sample must
    // be clearly non-zero.
    EXPECT_GT(largest, 0.01f);
    // Floor, not truncation: -0.25 lies in cell 255 at 0.75.
    EXPECT_EQ(noise.Noise(-0.25f, 0.5f, 0.5f), noise.Noise(255.75f, 0.5f, 0.5f));
    // The same fraction in cell 0 must differ, or the equality above would hold for the wrong cell
    // as well.
    EXPECT_NE(noise.Noise(-0.25f, 0.5f, 0.5f), noise.Noise(0.75f, 0.5f, 0.5f));
}

TEST(PerlinNoise, EveryBuildHasTheSameUnitGradientsAndPermutation)
{
    const PerlinNoise fresh;
    const PerlinNoise& shared = GetPerlinNoise();
    EXPECT_EQ(fresh.gradients, shared.gradients);
    EXPECT_EQ(fresh.permutation, shared.permutation);
    // Sorting the first 256 entries must give 0 to 255, which shows that each value occurs exactly
    // once.
    std::vector<int32_t> sorted(fresh.permutation.begin(), fresh.permutation.begin() + 256);
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < 256; ++i)
    {
        EXPECT_EQ(sorted[i], i);
        // The second half repeats the first, so a sum of two values up to 255 each, at most 510,
        // can index the table without wrapping.
        EXPECT_EQ(fresh.permutation[256 + i], fresh.permutation[i]);
        const auto& g = fresh.gradients[i];
        EXPECT_NEAR(g[0] * g[0] + g[1] * g[1] + g[2] * g[2], 1.0f, 1e-5f) << i;
    }
    EXPECT_EQ(fresh.Noise(0.3f, -4.7f, 100.1f), shared.Noise(0.3f, -4.7f, 100.1f));
}
// Reference figures from a separate double-precision model of the seeded draw, shuffle and blend.
TEST(PerlinNoise, TheSeededFieldHasItsKnownTablesAndSamples)
{
    const PerlinNoise& noise = GetPerlinNoise();
    // The permutation holds integers and must match exactly. Gradients may differ by 1e-6 and
    // samples by 1e-5, as float rounding adds up through the blend.
    EXPECT_EQ(std::vector<int32_t>(noise.permutation.begin(), noise.permutation.begin() + 8),
              (std::vector<int32_t>{100, 187, 44, 67, 70, 169, 19, 81}));
    EXPECT_NEAR(noise.gradients[0][0], 0.43205919f, 1e-6f);
    EXPECT_NEAR(noise.gradients[0][1], -0.79654984f, 1e-6f);
    EXPECT_NEAR(noise.gradients[0][2], 0.42288675f, 1e-6f);
    const struct
    {
        vec3 point;
        float expected;
    } samples[] = {{{0.25f, 0.5f, 0.75f}, -0.29147317f},
                   {{3.125f, 7.5f, 1.375f}, -0.48070752f},
                   {{-0.25f, 2.5f, 9.0625f}, 0.09801075f},
                   {{100.5f, -40.25f, 0.125f}, -0.17552475f}};
    for (const auto& s : samples)
        EXPECT_NEAR(noise.Noise(s.point.x, s.point.y, s.point.z), s.expected, 1e-5f) << s.point.x;
}
} // namespace
