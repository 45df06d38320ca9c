/*
 * Checks when reportUnresolvedResources logs that a node asks for a resource that is not loaded. A
 * small node type, Asker, holds resource names in its cvars, and the tests set these names, fill
 * or empty the registry and then simulate evaluations. Each evaluation gives the node a new stamp
 * and passes the same stamp to the report, which looks only at nodes whose stamp matches. What has
 * been reported is remembered between calls, so it is reset before each test and each case.
 */
#include "graph/component_descriptor.h"
#include "graph/resource_users.h"
#include "graph_test_support.h"

namespace
{
// A node asking for resources of each file kind; its environment map has a default name, as the scene
// player's has, and its image sits in a sub-branch, as material textures do.
struct Asker : DeclaredComponent<Asker>
{
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;
    Cvar object, envmap, image, mask, scene;
};

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    ResourceName(&Asker::object, "object", "", PinTypeObjects),
    ResourceName(&Asker::envmap, "envmap", "sky::default", PinTypeEnvmap),
    ResourceName(&Asker::image, "image", "", PinTypeTexture).in("Material"),
    ResourceName(&Asker::mask, "mask", "", PinTypeTexture),
    ResourceName(&Asker::scene, "scene", "", PinTypeSceneUri),
};

// The empty span means that Asker declares no pins here, so the names it asks for come from its
// cvars.
const ComponentDescriptor Asker::descriptor =
    describeComponent<Asker>({ComponentType::SceneGroup, "SceneGroup", ComponentKind::Geometry, "Asker"}, kCvars,
                             std::span<const PinDescriptor>());

struct UnresolvedResourcesTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        unresolvedResourcesReset();
        asker.reset(static_cast<Asker*>(Asker::Create("Column")));
        add({asker.get()});
    }
    // The project's component list holds a plain pointer to the node that asker owns. This body
    // runs before asker is destroyed, so the list is emptied while the node still exists.
    ~UnresolvedResourcesTest() override { project->components.clear(); }

    // One layer evaluation in which the node took part.
    void evaluated()
    {
        asker->frameStamp = ++stamp;
        reportUnresolvedResources(project->components, stamp);
    }

    std::unique_ptr<Asker> asker;
    int32_t stamp = 100;
};
} // namespace

TEST_F(UnresolvedResourcesTest, ANameThatResolvesToNothingLoadedIsNamedOnceWithTheNodeAndTheGraphFile)
{
    ResourceRegistry* const own = project->registry;
    struct Case
    {
        Cvar Asker::*cvar;
        const char* name;
        // Runs after a fresh registry has become current, so whatever it registers is there for
        // this case only.
        void (*registry)();
        const char* line; // empty: nothing is said
    };
    const Case cases[] = {
        {&Asker::object, "column.glb/mesh/0/column", [] {},
         "Node <Column> in <projects/p/graph.json> asks for object <column.glb/mesh/0/column>, which is not loaded"},
        {&Asker::object, "box", [] { registryAddObjectsToCurrent("box", {}); }, ""},
        {&Asker::envmap, "sky", [] {},
         "Node <Column> in <projects/p/graph.json> asks for environment map <sky>, which is not loaded"},
        {&Asker::envmap, "sky::default", [] {}, ""},
        {&Asker::image, "img/wall.png",
         [] { registryAddTexture(currentRegistry, "img/wall.png", nullptr)->sourcePath = "img/wall.png"; },
         "Node <Column> in <projects/p/graph.json> asks for texture <img/wall.png>, whose file <img/wall.png> did "
         "not load"},
        // An output record whose image its node has not made yet.
        {&Asker::image, "Scene Output Color",
         [] { registryAddTexture(currentRegistry, "Scene Output Color", nullptr); }, ""},
        {&Asker::scene, "tree.gltf", [] {},
         "Node <Column> in <projects/p/graph.json> asks for scene <tree.gltf>, which is not loaded"},
        // A record of another type is the consumer's own lookup's to report.
        {&Asker::image, "box", [] { registryAddObjectsToCurrent("box", {}); }, ""},
        {&Asker::object, "", [] {}, ""},
        // Another layer's picture, while that layer is not shown.
        {&Asker::image, "layer/intro/color", [] {}, ""},
    };
    for (const Case& c : cases)
    {
        unresolvedResourcesReset();
        ResourceRegistry registry;
        // The registry lives on the stack for one case. projectMakeCurrent follows each change of
        // project->registry so that lookups use the new one, and the project's own registry is put
        // back before this one is destroyed.
        project->registry = &registry;
        projectMakeCurrent(project.get());
        c.registry();
        for (Cvar Asker::*cvar : {&Asker::object, &Asker::image, &Asker::scene})
            (asker.get()->*cvar).string_value.clear();
        // The declared default is silent, so only the cvar under test can cause a line.
        asker->envmap.string_value = "sky::default";
        (asker.get()->*c.cvar).string_value = c.name;
        const size_t lines = logCount("reportUnresolvedResources");
        // The log keeps growing over the cases, so later counts are compared with those taken
        // here. An empty line has no text to search for.
        const size_t named = *c.line ? logCount(c.line) : 0;

        // Not evaluated in this layer: nothing is looked at.
        reportUnresolvedResources(project->components, stamp + 50);
        EXPECT_EQ(logCount("reportUnresolvedResources"), lines) << c.name;
        // Three frames with the same missing name may add only one line.
        for (int frame = 0; frame < 3; ++frame)
            evaluated();
        EXPECT_EQ(logCount("reportUnresolvedResources"), lines + (*c.line ? 1 : 0)) << c.name << "\n" << log();
        if (*c.line)
        {
            EXPECT_EQ(logCount(c.line), named + 1) << c.name << "\n" << log();
        }
        project->registry = own;
        projectMakeCurrent(project.get());
    }
}

TEST_F(UnresolvedResourcesTest, TheLineComesAgainOnlyAfterTheNameResolvedOrChanged)
{
    const std::string box = "asks for object <box>, which is not loaded";
    asker->object.string_value = "box";
    evaluated();
    evaluated();
    EXPECT_EQ(logCount(box), 1u);

    // An empty object list counts as loaded. Once the name resolves, the earlier report is
    // forgotten, which is why removing the record brings a second line.
    ObjectListResource* loaded = registryAddObjectsToCurrent("box", {});
    evaluated();
    EXPECT_EQ(logCount(box), 1u);
    registryRemove(loaded);
    evaluated();
    evaluated();
    EXPECT_EQ(logCount(box), 2u);

    asker->object.string_value = "crate";
    evaluated();
    EXPECT_EQ(logCount("asks for object <crate>, which is not loaded"), 1u);
    EXPECT_EQ(logCount(box), 2u);

    // One name through two cvars of the node: one line.
    asker->image.string_value = asker->mask.string_value = "picture";
    evaluated();
    evaluated();
    EXPECT_EQ(logCount("asks for texture <picture>, which is not loaded"), 1u);
}
