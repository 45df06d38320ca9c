/*
 * These tests cover how cvars are registered in a branch and how branches are found, pushed and
 * popped. Registering a cvar under a name the branch already holds replaces the earlier one: the
 * newcomer goes to the end of the list and takes over the value its type can carry, while default
 * and limits come from the new registration. The earlier cvar may be owned by code or may be a
 * placeholder made by loading a file, and only a placeholder also hands over its uuid and graph
 * exposure. Material names are resolved through a lookup that has to be set before registration.
 * The last test evaluates visibility conditions.
 */
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"

#include "cvar_test_support.h"

#include <functional>

namespace
{
// With this mode the branch is passed explicitly, so a test does not depend on which branch is
// current.
constexpr CvarRegisterMode kNode = CvarRegisterMode::Node;

// The label goes into each message because a failure is reported at these lines, not at the case
// that caused it.
void expectVec4(vec4 actual, vec4 expected, const char* label)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << label;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << label;
    EXPECT_FLOAT_EQ(actual.z, expected.z) << label;
    EXPECT_FLOAT_EQ(actual.w, expected.w) << label;
}

// Both option tables end with a null pointer. Tests tell them apart by address.
const char* const kShapes[] = {"box", "sphere", nullptr};
const char* const kModes[] = {"add", "mul", "min", nullptr};
} // namespace

// Each case puts an optional namesake into a new branch, registers the cvar under test over it,
// and checks which values were adopted and which came from the registration.
TEST_F(CvarTest, RegistrationAdoptsWhatEachTypeCarriesOver)
{
    using Register = std::function<void(Cvar*, CvarTreeNode*)>;
    struct Case
    {
        const char* label;
        Register existing; // registers the namesake already in the branch; empty for none
        Register registration;
        vec4 value;
        vec4 defaultValue;
        // Limits expected after registration. They belong to the new type: the existing Float has
        // -10 to 10, which must not carry over.
        float min, max;
    };
    // Builds the callable that registers the namesake. The value is captured by copy, so it
    // outlives this call.
    auto floatOf = [](float v) -> Register
    { return [v](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterFloat(c, "param", v, -10, 10, kNode, n); }; };
    // Four different components show which of them a smaller type takes over.
    auto colorOf = [](vec4 v) -> Register
    { return [v](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterColor(c, "param", v, kNode, n); }; };
    // An Int adopts a Float truncated towards zero: 2.7 becomes 2 and -2.7 becomes -2, where
    // rounding down would give -3. The names "PARAM" and "Param" still meet "param", since cvar
    // names match without regard to case.
    const Case cases[] = {
        {"Int over 2.7",
         floatOf(2.7f),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterInt(c, "PARAM", 9, kNode, n); },
         {2, 0, 0, 0},
         {9, 0, 0, 0},
         0,
         0},
        {"Int over -2.7",
         floatOf(-2.7f),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterInt(c, "Param", 9, kNode, n); },
         {-2, 0, 0, 0},
         {9, 0, 0, 0},
         0,
         0},
        {"Int alone",
         nullptr,
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterInt(c, "param", 7, kNode, n); },
         {7, 0, 0, 0},
         {7, 0, 0, 0},
         0,
         0},
        {"Float over Float",
         floatOf(0.25f),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterFloat(c, "param", 0.5f, 0, 2, kNode, n); },
         {0.25f, 0, 0, 0},
         {0.5f, 0, 0, 0},
         0,
         2},
        {"Vec3 over Color",
         colorOf({0.1f, 0.2f, 0.3f, 0.4f}),
         [](Cvar* c, CvarTreeNode* n) {
             // Only x, y and z are adopted; the colour's fourth component 0.4 is dropped and w is
             // 0.
             CvarTreeRegisterVec3(c, "param", {1, 2, 3}, kNode, n);
         },
         {0.1f, 0.2f, 0.3f, 0},
         {1, 2, 3, 0},
         0,
         0},
        {"Vec3 alone",
         nullptr,
         [](Cvar* c, CvarTreeNode* n) {
             // With no namesake in the branch the value starts at the default.
             CvarTreeRegisterVec3(c, "param", {1, 2, 3}, kNode, n);
         },
         {1, 2, 3, 0},
         {1, 2, 3, 0},
         0,
         0},
        {"Vec2 over Color",
         colorOf({0.1f, 0.2f, 0.3f, 0.4f}),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterVec2(c, "param", 5, 6, kNode, n); },
         {0.1f, 0.2f, 0, 0},
         {5, 6, 0, 0},
         0,
         0},
        {"Color over Color",
         colorOf({0.1f, 0.2f, 0.3f, 0.4f}),
         [](Cvar* c, CvarTreeNode* n) {
             // All four components are kept, and the white passed here becomes only the default.
             CvarTreeRegisterColor(c, "param", {1, 1, 1, 1}, kNode, n);
         },
         {0.1f, 0.2f, 0.3f, 0.4f},
         {1, 1, 1, 1},
         0,
         0},
        {"Bool over Float",
         floatOf(1.0f),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterBool(c, "param", 0, kNode, n); },
         {1, 0, 0, 0},
         {0, 0, 0, 0},
         0,
         1},
        {"Enum over Float",
         floatOf(2.0f),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterEnum(c, "param", kShapes, 1, kNode, n); },
         {2, 0, 0, 0},
         {0, 0, 0, 0},
         0,
         1},
        {"Button adopts nothing",
         floatOf(5.0f),
         [](Cvar* c, CvarTreeNode* n) { CvarTreeRegisterButton(c, "param", kNode, n); },
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         0,
         1},
    };
    for (const Case& test : cases)
    {
        CvarTreeNode branch("b", nullptr);
        Cvar before, registered;
        // A case built with nullptr holds an empty function, which means there is no namesake.
        if (test.existing)
            test.existing(&before, &branch);
        test.registration(&registered, &branch);
        // The branch must hold the new cvar instead of the old one, not both.
        ASSERT_EQ(branch.variables.size(), 1u) << test.label;
        EXPECT_EQ(branch.variables[0], &registered) << test.label;
        expectVec4(registered.value, test.value, test.label);
        expectVec4(registered.default_value, test.defaultValue, test.label);
        EXPECT_EQ(registered.min, test.min) << test.label;
        EXPECT_EQ(registered.max, test.max) << test.label;
        EXPECT_EQ(registered.dangling, 0) << test.label;
    }
}

TEST_F(CvarTest, RegistrationOverLoadedPlaceholderTakesItsValueAndIdentity)
{
    CvarTreeNode branch("fx", nullptr);
    Cvar first;
    // Registered before the load, and "last" after it, so the placeholder sits between two cvars
    // and its removal shows in the order.
    CvarTreeRegisterFloat(&first, "first", 0, 0, 1, kNode, &branch);
    CvarTreeLoadFromString(R"({"branch_name": "fx", "variables": [
        {"name": "speed", "type": 0, "uuid": 77, "graph_exposed": true, "value": {"v": 4.5}}]})",
                           kNode, &branch);
    ASSERT_EQ(branch.variables.size(), 2u);
    Cvar* placeholder = branch.variables[1];
    // These two flags mark a placeholder: the tree made it from the file, and no code has claimed
    // it yet.
    EXPECT_EQ(placeholder->tree_owned, 1);
    EXPECT_EQ(placeholder->dangling, 1);

    Cvar last;
    CvarTreeRegisterFloat(&last, "last", 0, 0, 1, kNode, &branch);
    Cvar speed;
    // The name differs in case from the saved "speed" and still claims it. The passed default 1
    // gives way to the loaded 4.5.
    CvarTreeRegisterFloat(&speed, "Speed", 1, 0, 10, kNode, &branch);

    // The claimed cvar goes to the end and does not take the placeholder's place.
    EXPECT_EQ(names(branch.variables), "first,last,Speed");
    EXPECT_FLOAT_EQ(speed.value.x, 4.5f);
    EXPECT_EQ(speed.uuid, 77u) << "timeline tracks and pins find the cvar by the saved uuid";
    EXPECT_EQ(speed.graph_exposed, 1);
    // Detached, never freed: whoever still holds the placeholder reads intact memory.
    EXPECT_EQ(placeholder->name, "speed");
    EXPECT_FLOAT_EQ(placeholder->value.x, 4.5f);
}

TEST_F(CvarTest, RegisteringAgainMovesToTheEndAndACodeOwnedNamesakeIsOnlyDetached)
{
    CvarTreeNode branch("fx", nullptr);
    Cvar a, b, c;
    CvarTreeRegisterFloat(&a, "a", 1, 0, 1, kNode, &branch);
    CvarTreeRegisterFloat(&b, "b", 2, 0, 1, kNode, &branch);
    // The same object again: it moves behind b, and the 3 passed here does not replace the value
    // 1.
    CvarTreeRegisterFloat(&a, "a", 3, 0, 1, kNode, &branch);
    EXPECT_EQ(names(branch.variables), "b,a");
    EXPECT_FLOAT_EQ(a.value.x, 1.0f) << "re-registration keeps the value";

    // Gives b an identity, so the checks below can show that it is not handed on.
    b.uuid = 5;
    b.graph_exposed = 1;
    CvarTreeRegisterFloat(&c, "B", 0, 0, 1, kNode, &branch);
    ASSERT_EQ(branch.variables.size(), 2u);
    EXPECT_EQ(branch.variables[1], &c);
    // The value 2 is adopted from b although the registration passes 0.
    EXPECT_FLOAT_EQ(c.value.x, 2.0f);
    EXPECT_EQ(c.uuid, 0u) << "only placeholders hand over their identity";
    EXPECT_EQ(c.graph_exposed, 0);
    // Detaching b leaves its own fields alone.
    EXPECT_EQ(b.uuid, 5u);
}

TEST_F(CvarTest, EnumKeepsAnExistingTableAndCurveAdoptsTheLoadedCurve)
{
    CvarTreeNode branch("fx", nullptr);
    CvarTreeLoadFromString(R"({"branch_name": "fx", "variables": [
        {"name": "shape", "type": 6, "value": {"v": 1.0}},
        {"name": "falloff", "type": 7, "value": {"interpolation": 2, "keys": [{"x": 0.0, "y": 0.5}]}}]})",
                           kNode, &branch);

    // A placeholder read from a file has a value but no option names, so the table passed by code
    // is used.
    Cvar shape;
    CvarTreeRegisterEnum(&shape, "shape", kShapes, 0, kNode, &branch);
    EXPECT_EQ(shape.enum_options, kShapes) << "the placeholder has no table";
    EXPECT_FLOAT_EQ(shape.value.x, 1.0f);

    // Another table is offered for the same name, but the one already in place wins.
    Cvar mode;
    CvarTreeRegisterEnum(&mode, "shape", kModes, 2, kNode, &branch);
    EXPECT_EQ(mode.enum_options, kShapes) << "a code-owned Enum keeps its table";

    auto passed = std::make_shared<CurveValue>();
    Cvar falloff;
    CvarTreeRegisterCurve(&falloff, "falloff", passed, kNode, &branch);
    ASSERT_NE(falloff.curve, nullptr);
    // The loaded curve is used, so the object passed by the caller must not be attached.
    EXPECT_NE(falloff.curve, passed);
    EXPECT_EQ(falloff.curve->interpolation, 2);
    ASSERT_EQ(falloff.curve->keys.size(), 1u);
    EXPECT_FLOAT_EQ(falloff.curve->keys[0].y, 0.5f);

    Cvar fresh;
    CvarTreeRegisterCurve(&fresh, "fresh", passed, kNode, &branch);
    // With no namesake the cvar shares the caller's curve object itself, not a copy.
    EXPECT_EQ(fresh.curve, passed);
}

TEST_F(CvarTest, StringTypesAdoptTheirTextOthersClearIt)
{
    CvarTreeNode branch("fx", nullptr);
    Cvar text;
    CvarTreeRegisterText(&text, "code", "old text", kNode, &branch);
    Cvar resource;
    CvarTreeRegisterResource(&resource, "code", "default", 14, kNode, &branch);
    // The text carries over from Text to Resource, and the passed "default" is not used. The
    // resource type comes from the registration.
    EXPECT_EQ(resource.string_value, "old text");
    EXPECT_EQ(resource.resource_type, 14);
    Cvar number;
    // Set beforehand to show that registering a number clears the text, both this one and the
    // namesake's.
    number.string_value = "stale";
    CvarTreeRegisterFloat(&number, "code", 1, 0, 1, kNode, &branch);
    EXPECT_EQ(number.string_value, "");
    Cvar alone;
    CvarTreeRegisterResource(&alone, "image", "noise", 15, kNode, &branch);
    EXPECT_EQ(alone.string_value, "noise");
}

namespace
{
// Stand-ins for materials: only their addresses and the names below matter here.
int flatRoot, flatRed;
// The result is compared only as an address and must never be dereferenced.
Material* asMaterial(int* p) { return reinterpret_cast<Material*>(p); }

// Knows one root, "flat", under its own name and one material "red" below it. Anything else gives
// null, as for a name that does not exist.
Material* findFakeMaterial(const std::string& rootName, const std::string& name)
{
    if (rootName == "flat" && name == "flat")
        return asMaterial(&flatRoot);
    if (rootName == "flat" && name == "red")
        return asMaterial(&flatRed);
    return nullptr;
}

// Both addresses answer "flat", so red reports the name of its root.
std::string fakeMaterialName(const Material* m)
{
    return m == asMaterial(&flatRoot) || m == asMaterial(&flatRed) ? "flat" : "";
}
} // namespace

TEST_F(CvarTest, MaterialRegistrationResolvesTheLoadedName)
{
    // Must come before the registrations, which use the lookup to turn the loaded names into
    // materials.
    cvarSetMaterialLookup({findFakeMaterial, fakeMaterialName});
    CvarTreeNode branch("fx", nullptr);
    CvarTreeLoadFromString(R"({"branch_name": "fx", "variables": [
        {"name": "known", "type": 8, "value": {"material_name": "red"}},
        {"name": "unknown", "type": 8, "value": {"material_name": "blue"}},
        {"name": "unnamed", "type": 8, "value": {"material_name": ""}}]})",
                           kNode, &branch);
    Cvar known, unknown, unnamed;
    // Three outcomes with the same root: "red" is found, "blue" is missing and falls back to the
    // root with a log line, and the empty name gives the root without one.
    CvarTreeRegisterMaterial(&known, "known", asMaterial(&flatRoot), kNode, &branch);
    CvarTreeRegisterMaterial(&unknown, "unknown", asMaterial(&flatRoot), kNode, &branch);
    CvarTreeRegisterMaterial(&unnamed, "unnamed", asMaterial(&flatRoot), kNode, &branch);

    EXPECT_EQ(known.material, asMaterial(&flatRed));
    EXPECT_EQ(unknown.material, asMaterial(&flatRoot));
    EXPECT_EQ(unnamed.material, asMaterial(&flatRoot));
    EXPECT_EQ(unknown.root_material, asMaterial(&flatRoot));
    EXPECT_EQ(logCount("[CvarTreeRegisterMaterial :  398]\"Loaded material <blue> for root_material <flat> does not "
                       "exist, ignoring\""),
              1u);
    EXPECT_EQ(logCount("Loaded material"), 1u) << "an empty loaded name selects the root silently";
}

TEST_F(CvarTest, BranchNavigation)
{
    EXPECT_EQ(CvarTreeCurrent, CvarTreeRoot);
    CvarTreeNode* globals = CvarTreePushBranch("globals", CvarRegisterMode::Current);
    EXPECT_EQ(CvarTreeCurrent, globals);
    EXPECT_EQ(globals->parent, CvarTreeRoot);
    // With no mode given, the branch goes under the current one, here globals.
    CvarTreeNode* inner = CvarTreePushBranch("inner");
    EXPECT_EQ(CvarTreePopBranch(), globals);
    EXPECT_EQ(CvarTreePushBranch("inner", CvarRegisterMode::Node, globals), inner) << "an existing branch is reused";
    // Pushing the existing branch again makes it current, which the registration without a mode
    // below relies on.
    EXPECT_EQ(CvarTreePushBranch("globals", CvarRegisterMode::Root), globals);
    EXPECT_EQ(CvarTreeRoot->children.size(), 1u);
    EXPECT_EQ(CvarTreeFindBranch("Globals", CvarRegisterMode::Root), nullptr) << "branch names match exactly";
    EXPECT_EQ(CvarTreeFindBranch("x", CvarRegisterMode::Node, nullptr), nullptr);

    Cvar speed;
    CvarTreeRegisterFloat(&speed, "Speed", 1, 0, 1);
    EXPECT_EQ(globals->variables.size(), 1u) << "mode Current registers into the current branch";
    // Cvar names ignore case, unlike the branch names checked above.
    EXPECT_EQ(CvarTreeFindCvar("sPEED", globals), &speed);
    EXPECT_EQ(CvarTreeFindCvar("speed", nullptr), nullptr);

    // A detached component branch pops back to the global root without a word.
    CvarTreeNode component("comp", nullptr);
    // This branch has no parent and is not the root, so the first pop goes to the root silently.
    // The next two start at the root, stay there and log one line each.
    CvarTreeCurrent = &component;
    EXPECT_EQ(CvarTreePopBranch(), CvarTreeRoot);
    EXPECT_EQ(CvarTreePopBranch(), CvarTreeRoot);
    EXPECT_EQ(CvarTreePopBranch(), CvarTreeRoot);
    EXPECT_EQ(logCount("[CvarTreePopBranch :  100]\"Reached tree root node. Can not go to parent\""), 2u);
}

TEST_F(CvarTest, VisibilityConditions)
{
    Cvar source;
    CvarVisibilityCondition condition;
    EXPECT_EQ(condition.Evaluate(), Visible);
    // The output has no effect until the condition is active.
    condition.output = Hidden;
    EXPECT_EQ(condition.Evaluate(), Visible) << "inactive";
    condition.active = 1;
    EXPECT_EQ(condition.Evaluate(), Hidden);

    condition.form = CvarVisibilityCondition::Form::Comparison;
    condition.source = &source;
    condition.output = Disabled;
    struct Case
    {
        // The source is truncated towards zero before it is compared: 2.9 counts as 2 and matches
        // 2, and -0.5 counts as 0 and matches 0. With comparison 1, 3.0 against 2 holds, but 2.2
        // counts as 2 and does not.
        float source;
        int32_t value;
        uint8_t comparison;
        VisibilityConditionOutput expected;
    };
    const Case cases[] = {
        {2.9f, 2, 0, Disabled}, {-0.5f, 0, 0, Disabled}, {3.0f, 2, 0, Visible},
        {3.0f, 2, 1, Disabled}, {2.2f, 2, 1, Visible},
    };
    for (const Case& test : cases)
    {
        source.value.x = test.source;
        condition.value = test.value;
        condition.comparison = test.comparison;
        EXPECT_EQ(condition.Evaluate(), test.expected) << test.source << " vs " << test.value;
    }

    int calls = 0;
    // A condition made from a callable returns what the callable returns, with one call for each
    // evaluation.
    const CvarVisibilityCondition callable(
        [&]
        {
            ++calls;
            return Hidden;
        });
    EXPECT_EQ(callable.Evaluate(), Hidden);
    EXPECT_EQ(calls, 1);
}
