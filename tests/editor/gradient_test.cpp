/*
 * Checks how gradients are evaluated and cached, and how the gradient manager adds, clones,
 * renames and deletes them. The evaluator tests build small gradients of their own. The manager
 * tests use the shared editing fixture with its two projects and three registries, and check that
 * registries, nodes, saved text and log agree after each change. The rename test is one long
 * sequence in which later steps rely on the names left by earlier ones.
 */
#include "cvar_editing_test_support.h"
#include "editor/gradient_widget.h"
#include "graph/cvar_tree_file.h"
#include "platform/color_space.h"

#include <cmath>

namespace
{
// Copies the marks to the heap in the order given, without sorting, so that tests can pass them
// out of order. The caller owns the returned gradient.
ImGradient* gradientOf(std::initializer_list<GradientMark> marks)
{
    auto* gradient = new ImGradient();
    for (const GradientMark& mark : marks)
        gradient->marks.push_back(new GradientMark(mark));
    return gradient;
}

TEST(GradientEvaluatorTest, Rgb)
{
    struct Case
    {
        const char* what;
        std::initializer_list<GradientMark> marks;
        float t;
        vec4 colour;
    };
    // Each mark is red, green, blue, alpha and position. In the unordered case red sits at 0 and
    // blue at 1, so t = 0.25 gives 0.75 red and 0.25 blue.
    const Case cases[] = {
        {"half way from red to blue", {{1, 0, 0, 1, 0.0f}, {0, 0, 1, 1, 1.0f}}, 0.5f, {0.5f, 0, 0.5f, 1}},
        {"below the first mark: no extrapolation", {{0, 1, 0, 1, 0.3f}, {1, 0, 0, 1, 0.7f}}, 0.1f, {0, 1, 0, 1}},
        {"above the last mark", {{0, 1, 0, 1, 0.3f}, {1, 0, 0, 1, 0.7f}}, 0.9f, {1, 0, 0, 1}},
        {"t is clamped", {{0, 1, 0, 1, 0.0f}, {1, 0, 0, 1, 1.0f}}, 4.0f, {1, 0, 0, 1}},
        {"list order does not matter", {{0, 0, 1, 1, 1.0f}, {1, 0, 0, 1, 0.0f}}, 0.25f, {0.75f, 0, 0.25f, 1}},
        {"equal positions: the first mark wins", {{0, 1, 0, 1, 0.5f}, {1, 0, 0, 1, 0.5f}}, 0.5f, {0, 1, 0, 1}},
        {"no marks: opaque black", {}, 0.5f, {0, 0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<ImGradient> gradient(gradientOf(c.marks));
        const vec4 colour = ImGradientDefaultEvaluator::instance.Evaluate(c.t, *gradient);
        EXPECT_NEAR(colour.x, c.colour.x, 1e-6f) << c.what;
        EXPECT_NEAR(colour.y, c.colour.y, 1e-6f) << c.what;
        EXPECT_NEAR(colour.z, c.colour.z, 1e-6f) << c.what;
        // Alpha is 1 in every mark and in the empty case, so it can be compared exactly.
        EXPECT_EQ(colour.w, c.colour.w) << c.what;
    }
}

// Every L*a*b* channel eases between the two marks along the curve set by the end copies.
TEST(GradientEvaluatorTest, CieLabEasesBetweenTwoMarks)
{
    std::unique_ptr<ImGradient> gradient(gradientOf({{0.1f, 0.6f, 0.2f, 1, 0.0f}, {0.9f, 0.2f, 0.7f, 1, 1.0f}}));
    auto lab = [](const vec4& c) { return colorSpaceRgbToLab({c.x, c.y, c.z}); };
    const ColorLab from = lab({0.1f, 0.6f, 0.2f, 1}), to = lab({0.9f, 0.2f, 0.7f, 1});
    // The fractions are symmetric about the middle, 0.179 + 0.821 = 1, and differ from a straight
    // blend, which would give 0.25 and 0.75.
    for (auto [t, fraction] : {std::pair{0.25f, 0.179}, {0.5f, 0.5}, {0.75f, 0.821}})
    {
        const ColorLab at = lab(ImGradientCieLABCurveEvaluator::instance.Evaluate(t, *gradient));
        // Measures how far the channel has gone from the first mark to the second, which needs
        // marks that differ in that channel.
        EXPECT_NEAR((at.l - from.l) / (to.l - from.l), fraction, 2e-3) << t;
        EXPECT_NEAR((at.a - from.a) / (to.a - from.a), fraction, 2e-3) << t;
        EXPECT_NEAR((at.b - from.b) / (to.b - from.b), fraction, 2e-3) << t;
    }
    // At the last position the mark's own colour must come back, within the rounding of the way
    // through L*a*b*.
    const vec4 end = ImGradientCieLABCurveEvaluator::instance.Evaluate(1.0f, *gradient);
    EXPECT_NEAR(end.x, 0.9f, 1e-4f);
    std::unique_ptr<ImGradient> empty(gradientOf({}));
    const vec4 black = ImGradientCieLABCurveEvaluator::instance.Evaluate(0.5f, *empty);
    EXPECT_EQ((std::array{black.x, black.y, black.z, black.w}), (std::array{0.0f, 0.0f, 0.0f, 1.0f}));
}

// The marks go in with the later one first, so the first check holds only if the refresh sorted
// them.
TEST(GradientEvaluatorTest, RefreshSortsTheMarksAndFillsTheCache)
{
    std::unique_ptr<ImGradient> gradient(gradientOf({{0, 0, 1, 1, 1.0f}, {1, 0, 0, 1, 0.0f}}));
    uiGradientRefreshCache(gradient.get());
    EXPECT_EQ(gradient->marks[0]->pos, 0.0f);
    EXPECT_EQ(gradient->cache[0][0], 1.0f);
    EXPECT_EQ(gradient->cache[255][2], 1.0f);
    // The cache spans 0 to 1 in 256 entries, so entry 51 stands for 51/255 = 0.2, where red has
    // fallen to 0.8.
    EXPECT_NEAR(gradient->cache[51][0], 0.8f, 1e-6f);
}

using GradientManagerTest = CvarEditingTest;

// Keeps the order in which the registry lists its records, which the tests expect to be by name.
std::vector<std::string> gradientNames(const ResourceRegistry& registry)
{
    std::vector<std::string> names;
    for (Resource* record : registryListByType(&registry, PinTypeGradient))
        names.push_back(record->name);
    return names;
}

TEST_F(GradientManagerTest, NamesOfAddedAndClonedGradients)
{
    EXPECT_EQ(gradientManagerAdd()->name, "Unnamed Gradient 1");
    EXPECT_EQ(gradientManagerAdd()->name, "Unnamed Gradient 2");
    GradientResource* sky = gradientManagerAdd();
    ASSERT_TRUE(gradientManagerRename(sky, "Sky"));
    // Two marks and an interpolation other than 0 make it visible whether the clones copy the
    // contents.
    sky->gradient->entries = {{1, 0, 0, 1, 0.0f}, {0, 0, 1, 1, 1.0f}};
    sky->gradient->interpolation = 1;
    GradientResource* first = gradientManagerClone(sky);
    EXPECT_EQ(first->name, "Sky Clone #1");
    // The first clone has taken #1, so the next one counts on.
    EXPECT_EQ(gradientManagerClone(sky)->name, "Sky Clone #2");
    EXPECT_EQ(first->gradient->entries.size(), 2u);
    EXPECT_EQ(first->gradient->interpolation, 1);
    // A clone needs a gradient object of its own, or editing it would change the source as well.
    EXPECT_NE(first->gradient, sky->gradient);
    EXPECT_EQ(log().find("not found"), std::string::npos) << "a free name is the usual case, not worth a warning";

    // The owner and every project's registry hold the same records.
    const std::vector<std::string> expected{"Sky", "Sky Clone #1", "Sky Clone #2", "Unnamed Gradient 1",
                                            "Unnamed Gradient 2"};
    for (const ResourceRegistry* registry : {&globalRegistry, &shownRegistry, &otherRegistry})
        EXPECT_EQ(gradientNames(*registry), expected);
    // Equal names are not enough: both registries must give the same record.
    EXPECT_EQ(globalRegistry.resources.at("Sky"), otherRegistry.resources.at("Sky"));
}

// Renaming re-keys the record everywhere, so that the gradient is saved under its new name, and the nodes of every
// project that named it follow it, as a node's users follow its rename: they are told, one line names them, and
// their saved graphs name it as a fresh load finds it.
TEST_F(GradientManagerTest, RenameAndDelete)
{
    // Rows in name order, as the gradient texture gives them.
    const auto ownRows = resourceLoaders().updateGradientTexture;
    // Stands in for the texture update and gives each gradient its place in the list as its row.
    // The loaders are shared, so the real function is kept and put back further down.
    resourceLoaders().updateGradientTexture = [](const std::vector<Gradient*>& list)
    {
        for (size_t i = 0; i < list.size(); ++i)
            list[i]->textureRow = int32_t(i);
    };
    GradientResource* a = gradientManagerAdd();
    GradientResource* b = gradientManagerAdd();
    SampleComponent* near = add("Sky Node");
    components.push_back(std::make_unique<SampleComponent>("Far Node"));
    SampleComponent* far = components.back().get();
    // The second project only points to this node; the fixture's component list owns it.
    other.components.push_back(far);
    near->ramp.string_value = far->ramp.string_value = "Unnamed Gradient 1";
    struct Case
    {
        std::string name;
        bool accepted;
    };
    // An empty name and a name in use are refused and leave the old name in place, so the third
    // case still renames the original gradient.
    for (const Case& c : {Case{"", false}, Case{"Unnamed Gradient 2", false}, Case{"Fire", true}})
        EXPECT_EQ(gradientManagerRename(a, c.name), c.accepted) << c.name;
    EXPECT_NE(log().find("Cannot rename gradient <Unnamed Gradient 1> to <>"), std::string::npos);
    EXPECT_EQ(gradientNames(otherRegistry), (std::vector<std::string>{"Fire", "Unnamed Gradient 2"}));
    ASSERT_TRUE(SaveGradients("resources.json"));
    const std::string saved = readTextFile(dir.path / "assets" / "resources.json");
    EXPECT_NE(saved.find("\"Fire\""), std::string::npos);
    EXPECT_EQ(saved.find("Unnamed Gradient 1"), std::string::npos);

    EXPECT_EQ(near->ramp.string_value, "Fire");
    EXPECT_EQ(far->ramp.string_value, "Fire");
    // Exactly one entry: the node is told once about its changed setting.
    EXPECT_EQ(near->modified, std::vector<Cvar*>{&near->ramp});
    EXPECT_EQ(far->modified, std::vector<Cvar*>{&far->ramp});
    // Renaming reaches into the nodes of other projects and must leave the current project as it
    // was.
    EXPECT_EQ(currentProject, &shown);
    EXPECT_NE(log().find("Renamed gradient <Unnamed Gradient 1> to <Fire>; the nodes that named it follow: <Sky Node> "
                         "in <projects/shown/graph.json>, <Far Node> in <projects/other/graph.json>"),
              std::string::npos)
        << log();
    for (Project* project : {&shown, &other})
    {
        // The settings as the graph file holds them.
        const std::string graph = CvarTreeToString(project->components.front()->GetCvarBranch());
        EXPECT_NE(graph.find("\"Fire\""), std::string::npos) << graph;
        EXPECT_EQ(graph.find("Unnamed Gradient 1"), std::string::npos) << graph;
        // What a fresh load of the saved graph looks up is the record the editor draws with.
        EXPECT_EQ(project->registry->resources.at("Fire"), a);
    }

    // A rename that moves the gradient after another moves that one's row: its users are told too.
    SampleComponent* moon = add("Moon Node");
    moon->ramp.string_value = "Unnamed Gradient 2";
    // Drops the notice of the first rename, so that the list checked below holds only that of the
    // next one.
    near->modified.clear();
    // Fire sorts before Unnamed Gradient 2, so the second gradient has row 1.
    ASSERT_EQ(b->gradient->textureRow, 1);
    ASSERT_TRUE(gradientManagerRename(a, "Zenith"));
    // Zenith sorts last, which moves the second gradient up to row 0.
    EXPECT_EQ(b->gradient->textureRow, 0);
    // This node's own gradient kept its name; it is told because the row it draws from has
    // changed.
    EXPECT_EQ(moon->modified, std::vector<Cvar*>{&moon->ramp});
    EXPECT_EQ(near->modified, std::vector<Cvar*>{&near->ramp});
    ASSERT_TRUE(gradientManagerRename(a, "Fire"));
    resourceLoaders().updateGradientTexture = ownRows;
    // Without this the node would still name the gradient deleted below, and the expected log line
    // lists Sky Node alone for this project.
    moon->ramp.string_value.clear();

    // The nodes of every project that name the deleted gradient are named, graph by graph, as a deleted texture's are.
    near->ramp.string_value = far->ramp.string_value = "Unnamed Gradient 2";
    // Makes the gradient the one being edited, with a widget, before it goes; the deletion must
    // clear that pointer, or the editor would keep pointing at a deleted gradient.
    gradients.edited = b->gradient;
    uiGradientWidgetFor(b->gradient);
    gradientManagerDelete(b);
    EXPECT_EQ(gradients.edited, nullptr);
    for (const char* line :
         {"Deleted gradient <Unnamed Gradient 2>, which <Sky Node> in <projects/shown/graph.json> use",
          "Deleted gradient <Unnamed Gradient 2>, which <Far Node> in <projects/other/graph.json> use"})
        EXPECT_NE(log().find(line), std::string::npos) << log();
    // Takes the borrowed pointer to Far Node out of the second project again.
    other.components.clear();
    for (const ResourceRegistry* registry : {&globalRegistry, &shownRegistry, &otherRegistry})
        EXPECT_EQ(gradientNames(*registry), std::vector<std::string>{"Fire"});
}
} // namespace
