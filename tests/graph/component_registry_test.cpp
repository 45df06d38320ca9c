#include "fx/scene/primitive_renderer.h"
#include "graph_test_support.h"

TEST_F(GraphTest, RegistryLookupsAreExact)
{
    EXPECT_EQ(componentRegistryFind("Meshrenderer"), &ComponentRegistry[1]);
    EXPECT_EQ(componentRegistryFind("ResourcImageBuffer"), &ComponentRegistry[100]);
    for (const char* miss : {"meshrenderer", "MESHRENDERER", "Meshrenderer ", "", "ResourceImageBuffer"})
        EXPECT_EQ(componentRegistryFind(miss), nullptr) << miss;
    EXPECT_EQ(componentRegistryAt(124), &ComponentRegistry[124]);
    EXPECT_EQ(componentRegistryAt(125), nullptr);
    EXPECT_EQ(componentRegistryAt(-1), nullptr);
}

TEST_F(GraphTest, OnlyRowsWithFactoriesCreateComponents)
{
    // The scene nodes are the classes that exist so far; every other row, the eight without a class
    // among them, creates nothing and is not offered.
    std::vector<int32_t> creatable;
    for (const ComponentTypeInfo& row : ComponentRegistry)
    {
        const int32_t id = int32_t(row.type);
        // These make GPU meshes or images when they are made, which needs a device; their GPU tests make them.
        if (ComponentType(id) == primitivefx::descriptor.type || ComponentType(id) == ComponentType::ShadowmapCapture ||
            ComponentType(id) == ComponentType::RaymarchProcedural)
        {
            EXPECT_NE(row.factory, nullptr);
            creatable.push_back(id);
            continue;
        }
        EngineComponent* component = componentRegistryCreate(row.typeName, "made");
        if (!component)
            continue;
        creatable.push_back(id);
        EXPECT_EQ(component->typeId, id);
        EXPECT_EQ(component->GetTypeName(), row.typeName);
        EXPECT_EQ(component->name, "made");
        delete component;
    }
    EXPECT_EQ(creatable, (std::vector<int32_t>{0, 1, 6, 7, 8, 9, 10, 50, 51, 63, 81, 99, 100}));
    for (const char* none : {"Object", "DestroyModifier", "GlobalParticles", "ParticleRendererTrails", "TextObject",
                             "TextureGeneratorKinect", "Invalid", "Any", "NoSuchType"})
        EXPECT_EQ(componentRegistryCreate(none, "x"), nullptr) << none;
    EXPECT_EQ(componentRegistryListByKind(ComponentKind::System), (std::vector<int32_t>{0, 7, 9, 10, 51, 63}));
    EXPECT_EQ(componentRegistryListByKind(ComponentKind::Geometry), (std::vector<int32_t>{1, 50, 81}));
    EXPECT_TRUE(componentRegistryListByKind(ComponentKind::Particles).empty());
}

namespace
{
struct Placeholder : DeclaredComponent<Placeholder>
{
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;
};

// Types added after the stored ones: each takes an id and a type name no other type has.
const ComponentDescriptor kFirst = describeComponent<Placeholder>(
    {ComponentType{200}, "PlaceholderFirst", ComponentKind::Value, "Placeholder: First"}, {}, {});
const ComponentDescriptor kSameId = describeComponent<Placeholder>(
    {ComponentType{200}, "PlaceholderSecond", ComponentKind::Value, "Placeholder: Second"}, {}, {});
const ComponentDescriptor kSameName = describeComponent<Placeholder>(
    {ComponentType{201}, "PlaceholderFirst", ComponentKind::Image, "Placeholder: Third"}, {}, {});
const ComponentDescriptor kStoredName =
    describeComponent<Placeholder>({ComponentType{202}, "PlaceholderNull", ComponentKind::System, "Null"}, {}, {});
} // namespace
const ComponentDescriptor Placeholder::descriptor = kFirst;

// A type whose id or type name another type has already is refused and leaves the registry as it was; at start-up
// such a registration ends the program rather than leave files naming either type ambiguous.
TEST_F(GraphTest, ATakenIdOrTypeNameIsRefused)
{
    ASSERT_TRUE(componentRegistryRegister(kFirst));
    const size_t rows = ComponentRegistry.size();
    for (const ComponentDescriptor* taken : {&kFirst, &kSameId, &kSameName})
    {
        SCOPED_TRACE(taken->typeName);
        EXPECT_FALSE(componentRegistryRegister(*taken));
        EXPECT_EQ(ComponentRegistry.size(), rows);
        EXPECT_STREQ(componentRegistryAt(200)->displayName, "Placeholder: First");
        EXPECT_EQ(componentRegistryFind("PlaceholderFirst"), componentRegistryAt(200));
        EXPECT_EQ(componentRegistryAt(201), nullptr);
    }
    EXPECT_DEATH(ComponentRegistration({&kSameName}), "Component type 201 <PlaceholderFirst> is already taken");

    // Neither id nor name is taken: a display name like another type's is no clash.
    EXPECT_TRUE(componentRegistryRegister(kStoredName));
    EXPECT_EQ(componentRegistryListByKind(ComponentKind::Value), std::vector<int32_t>{200});
    componentRegistryRemove(ComponentType{200});
    componentRegistryRemove(ComponentType{202});
    EXPECT_EQ(componentRegistryFind("PlaceholderFirst"), nullptr);
}
