#include "fx/scene/primitive_renderer.h"
#include "graph_test_support.h"

#include <map>
#include <set>

TEST_F(GraphTest, RegistryRowsAreTheExpectedTable)
{
    ASSERT_EQ(ComponentRegistry.size(), 125u);
    struct Row
    {
        int32_t id;
        const char* typeName;
        ComponentKind kind;
        const char* displayName;
    };
    const Row rows[] = {
        {0, "Sceneplayer", ComponentKind::System, "Sceneplayer"},
        {1, "Meshrenderer", ComponentKind::Geometry, "Renderer: Mesh"},
        {9, "Null", ComponentKind::System, "Null"},
        {36, "ValueMultiplyAdd", ComponentKind::Value, "Value: MultiplyAdd"},
        {49, "TextObject", ComponentKind::Geometry, "Object: Test"},
        {62, "OutputBuffer", ComponentKind::Image, "Image Output Buffer"},
        {81, "SceneGroup", ComponentKind::Geometry, "Scene Group"},
        {93, "GeometryCopyDeform", ComponentKind::Geometry, "Geometry: Copy/Deform"},
        {100, "ResourcImageBuffer", ComponentKind::Resource, "Resource: ImageBuffer"},
        {121, "ModifierFactorFrustumCull", ComponentKind::ModifierFactor, "Modifier Factor: Frustum Cull"},
        {122, "OperatorMulAdd", ComponentKind::Operator, "Operator: Multiply-Add"},
        {123, "Invalid", ComponentKind::System, "Invalid"},
        {124, "Any", ComponentKind::System, "Any"},
    };
    for (const Row& row : rows)
    {
        const ComponentTypeInfo& info = ComponentRegistry[row.id];
        EXPECT_STREQ(info.typeName, row.typeName) << row.id;
        EXPECT_EQ(info.kind, row.kind) << row.id;
        EXPECT_STREQ(info.displayName, row.displayName) << row.id;
    }

    // Every row is checked by kind and by its name being unique, so a shifted or duplicated row shows.
    std::map<ComponentKind, int> perKind;
    std::set<std::string> names;
    for (const ComponentTypeInfo& info : ComponentRegistry)
    {
        ++perKind[info.kind];
        names.insert(info.typeName);
    }
    EXPECT_EQ(names.size(), 125u);
    const std::map<ComponentKind, int> expected = {
        {ComponentKind::Value, 6},           {ComponentKind::Geometry, 23}, {ComponentKind::Particles, 21},
        {ComponentKind::Image, 21},          {ComponentKind::System, 11},   {ComponentKind::Instancing, 17},
        {ComponentKind::Resource, 2},        {ComponentKind::Light, 1},     {ComponentKind::Camera, 1},
        {ComponentKind::ModifierFactor, 21}, {ComponentKind::Operator, 1},
    };
    EXPECT_EQ(perKind, expected);
}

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
    for (int32_t id = 0; id < kComponentTypeCount; ++id)
    {
        const ComponentTypeInfo& row = ComponentRegistry[id];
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
