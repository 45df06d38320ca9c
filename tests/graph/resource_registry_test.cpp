/*
 * Checks how a ResourceRegistry handles names and ownership. Adopting a record passes ownership to
 * the registry, and inserting it makes it findable under a name. Removing takes a name away but
 * does not free the record, which lives until it is destroyed or its project closes.
 */
#include "graph_test_support.h"

TEST_F(GraphTest, RegistryKeepsTheFirstRecordAndListsInByteOrder)
{
    ResourceRegistry* registry = currentRegistry;
    ASSERT_NE(registry, nullptr);
    TextureResource* a = registryAddTexture(registry, "a", nullptr);
    registryAddTexture(registry, "b", nullptr);
    registryAddTexture(registry, "A", nullptr);
    registryAddSceneUri(registry, "scene", "models/x.gltf");
    std::vector<std::string> names;
    for (const Resource* record : registryListByType(registry, PinTypeTexture))
        names.push_back(record->name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));

    TextureResource* second = registryAddTexture(registry, "a", nullptr);
    EXPECT_NE(second, a);
    EXPECT_EQ(second->name, "a");
    EXPECT_EQ(get_by_name("a"), a);

    registryInsert("z", nullptr);
    EXPECT_EQ(registry->resources.count("z"), 0u);
    // One record now stands under two names. The remove drops a single entry, the first in key
    // order, so "Alias" goes while "a" still finds the record.
    registryInsert("Alias", a); // sorts before "a"
    registryRemove(a);
    EXPECT_EQ(registry->resources.count("Alias"), 0u);
    EXPECT_EQ(get_by_name("a"), a);
    registryRemove(nullptr);
    registryRemove(second); // never registered
    EXPECT_EQ(registry->resources.size(), 4u);
}

TEST_F(GraphTest, LookupsWarnWithTheRegistryTexts)
{
    std::vector<Object*> none;
    registryAddObjectsToCurrent("mesh", std::move(none));
    EXPECT_EQ(get_by_name("missing"), nullptr);
    EXPECT_EQ(get_by_name_type("missing", PinTypeTexture), nullptr);
    EXPECT_EQ(get_by_name_type("mesh", PinTypeTexture), nullptr);
    EXPECT_NE(get_by_name_type("mesh", PinTypeObjects), nullptr);
    // Two lookups of "missing" leave one line between them and the wrong type adds another, so the
    // total below is two.
    EXPECT_EQ(logCount("\"Resource <missing> not found\""), 1u);
    EXPECT_EQ(logCount("\"Resource <mesh> found but with different type. Found: 5, requested: 15\""), 1u);
    EXPECT_EQ(logCount("Resource <"), 2u);
}

// A project's registry goes with it, and with it every record the registry made or took over: loads and
// deletions in the editor must not leave records behind once the project is closed.
TEST_F(GraphTest, AClosedProjectFreesTheRecordsItsRegistryOwns)
{
    struct Counted : Resource
    {
        Counted(const std::string& name, int* freed) : Resource(PinTypeTexture, name), freed(freed) {}
        ~Counted() override { ++*freed; }
        int* freed;
    };
    // Declared before the project, so it outlives the registry whose records count into it when
    // they are deleted.
    int freed = 0;
    auto other = std::make_unique<Project>("other");
    projectMakeCurrent(other.get());
    registryInsert("shown", registryAdopt(currentRegistry, new Counted("shown", &freed)));
    Counted* removed = registryAdopt(currentRegistry, new Counted("removed", &freed));
    registryInsert("removed", removed);
    registryRemove(removed);
    registryDestroy(currentRegistry, registryAdopt(currentRegistry, new Counted("destroyed", &freed)));
    EXPECT_EQ(freed, 1) << "only the destroyed record goes before the project";
    other.reset();
    // Adds "shown" and "removed" to the one destroyed before; losing its name did not take
    // "removed" out of the registry's ownership.
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(currentRegistry, nullptr) << "the closed project is no longer current";
}
