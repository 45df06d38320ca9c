#include "graph/cvar_tree_file.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "scene_gpu_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

namespace
{
using nlohmann::json;

// Everything a declaration fixes about a cvar, beyond what the graph file keeps.
json describeBranch(const CvarTreeNode* node)
{
    json variables = json::array();
    for (const Cvar* cvar : node->variables)
    {
        json options = json::array();
        for (const char* const* option = cvar->enum_options; option && *option; ++option)
            options.push_back(*option);
        variables.push_back(
            {{"name", cvar->name},
             {"type", int32_t(cvar->type)},
             {"value", {cvar->value.x, cvar->value.y, cvar->value.z, cvar->value.w}},
             {"default", {cvar->default_value.x, cvar->default_value.y, cvar->default_value.z, cvar->default_value.w}},
             {"range", {cvar->min, cvar->max}},
             {"text", cvar->string_value},
             {"display_name", cvar->display_name},
             {"resource_type", cvar->resource_type},
             {"options", options},
             {"animatable", cvar->animatable != 0},
             {"info_only", cvar->info_only != 0},
             {"has_alpha", cvar->has_alpha != 0}});
    }
    json children = json::array();
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        children.push_back(describeBranch(child.get()));
    return {{"branch", node->branch_name}, {"variables", variables}, {"children", children}};
}

json describePins(const EngineComponent* component)
{
    json pins = json::array();
    for (const InputPin* pin : component->allInputs)
        pins.push_back({{"in", pin->name}, {"types", pin->acceptedTypes}, {"multi", pin->multi}});
    for (const OutputPin* pin : component->allOutputs)
        pins.push_back({{"out", pin->name}, {"type", pin->type}});
    return pins;
}

json describe(EngineComponent* component)
{
    return {{"type", component->GetTypeName()},
            {"cvars", describeBranch(component->GetCvarBranch())},
            {"pins", describePins(component)}};
}

// Moves every setting a file keeps off its default, so that one the file does not keep comes back different.
// Material settings are left: they can only name a material that exists.
void setNonDefaultValues(CvarTreeNode* node)
{
    if (!node->save)
        return;
    for (Cvar* cvar : node->variables)
    {
        vec4& value = cvar->value;
        const vec4& initial = cvar->default_value;
        switch (cvar->info_only ? CvarType::None : cvar->type)
        {
        case CvarType::Float:
        {
            // Inside the range where there is one.
            const float inside = cvar->min + (cvar->max - cvar->min) * 0.375f;
            value.x = cvar->max <= cvar->min ? initial.x + 0.375f
                      : inside != initial.x  ? inside
                                             : cvar->min + (cvar->max - cvar->min) * 0.625f;
            break;
        }
        case CvarType::Int:
            value.x = initial.x + (cvar->max > cvar->min && initial.x + 1.0f > cvar->max ? -1.0f : 1.0f);
            break;
        case CvarType::Bool:
            value.x = initial.x != 0.0f ? 0.0f : 1.0f;
            break;
        case CvarType::Enum:
        {
            int32_t count = 0;
            while (cvar->enum_options && cvar->enum_options[count])
                ++count;
            value.x = float((int32_t(initial.x) + 1) % std::max(count, 1));
            break;
        }
        case CvarType::Color:
            for (float* c : {&value.x, &value.y, &value.z, &value.w})
                *c = *c < 0.5f ? *c + 0.25f : *c - 0.25f;
            break;
        case CvarType::Vec3:
            value = {initial.x + 0.25f, initial.y + 0.5f, initial.z + 0.75f, initial.w};
            break;
        case CvarType::Vec2:
            value = {initial.x + 0.25f, initial.y + 0.5f, initial.z, initial.w};
            break;
        case CvarType::Curve:
            cvar->curve =
                std::make_shared<CurveValue>(CurveValue{{{0.0f, 0.25f}, {0.5f, 0.75f}, {1.0f, 0.5f}}, CurveCubic, -1});
            break;
        case CvarType::Resource:
            cvar->string_value += "edited";
            cvar->clip_01 = 1 - cvar->clip_01;
            cvar->remap_from = 0.25f;
            cvar->remap_to = 0.75f;
            break;
        case CvarType::Text:
            cvar->string_value += "\n// edited\n";
            break;
        default:
            break;
        }
    }
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        setNonDefaultValues(child.get());
}

json golden()
{
    std::ifstream file(std::filesystem::path(QV_FX_GOLDEN_DIR) / "component_types.json");
    return json::parse(file);
}
} // namespace

// Every registered type as created: names, order, defaults, ranges, flags and pins are those of the
// reference file; saved and loaded again it gives back the same cvars and pins, and so it does with every
// setting moved off its default.
TEST_F(ScenePlayerGpuTest, EveryRegisteredTypeKeepsItsDeclarationThroughSaveAndLoad)
{
    const json expected = golden();
    std::set<std::string> kept;
    for (const json& entry : expected)
        kept.insert(entry["type"].get<std::string>());
    json actual = json::array();
    for (const ComponentTypeInfo& row : ComponentRegistry)
    {
        if (!row.factory)
            continue;
        SCOPED_TRACE(row.typeName);
        const int32_t id = int32_t(row.type);
        EngineComponent* created = create(row.typeName, "node");
        ASSERT_NE(created, nullptr);
        // A type added since the reference file was written is held to its own save and load alone.
        if (kept.contains(row.typeName))
            actual.push_back(describe(created));

        // Loading configures what it creates; the created one is configured alike, without saved values.
        resolve_for_component(created, {});
        std::vector<EngineComponent*> loaded;
        ASSERT_TRUE(DeserializeComponents(SerializeComponents({created}), loaded, GraphSource::Paste));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->typeId, id);
        EXPECT_EQ(CvarTreeToString(loaded[0]->GetCvarBranch()), CvarTreeToString(created->GetCvarBranch()));
        EXPECT_EQ(describe(loaded[0]), describe(created));

        setNonDefaultValues(created->GetCvarBranch());
        std::vector<EngineComponent*> edited;
        ASSERT_TRUE(DeserializeComponents(SerializeComponents({created}), edited, GraphSource::Paste));
        ASSERT_EQ(edited.size(), 1u);
        EXPECT_EQ(CvarTreeToString(edited[0]->GetCvarBranch()), CvarTreeToString(created->GetCvarBranch()));
    }
    EXPECT_EQ(actual.dump(2), expected.dump(2));
}

// The types stored files name are all registered under the id and the type name the files hold; each row keeps
// its kind, and a sample keeps its display name.
TEST(ComponentTypes, StoredTypesKeepTheirRows)
{
    for (const StoredComponentType& stored : kStoredComponentTypes)
    {
        const ComponentTypeInfo* row = componentRegistryAt(int32_t(stored.type));
        ASSERT_NE(row, nullptr) << stored.typeName;
        EXPECT_STREQ(row->typeName, stored.typeName);
        EXPECT_EQ(componentRegistryFind(stored.typeName), row);
    }
    ASSERT_EQ(std::size(kStoredComponentTypes), 125u);
    struct Row
    {
        int32_t id;
        ComponentKind kind;
        const char* displayName;
    };
    const Row rows[] = {
        {0, ComponentKind::System, "Sceneplayer"},
        {1, ComponentKind::Geometry, "Renderer: Mesh"},
        {9, ComponentKind::System, "Null"},
        {36, ComponentKind::Value, "Value: MultiplyAdd"},
        {49, ComponentKind::Geometry, "Object: Test"},
        {62, ComponentKind::Image, "Image Output Buffer"},
        {81, ComponentKind::Geometry, "Scene Group"},
        {93, ComponentKind::Geometry, "Geometry: Copy/Deform"},
        {100, ComponentKind::Resource, "Resource: ImageBuffer"},
        {121, ComponentKind::ModifierFactor, "Modifier Factor: Frustum Cull"},
        {122, ComponentKind::Operator, "Operator: Multiply-Add"},
        {123, ComponentKind::System, "Invalid"},
        {124, ComponentKind::System, "Any"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(componentRegistryAt(row.id)->kind, row.kind) << row.id;
        EXPECT_STREQ(componentRegistryAt(row.id)->displayName, row.displayName) << row.id;
    }

    // Every stored row is checked by kind, so a row that changed its kind shows.
    std::map<ComponentKind, int> perKind;
    for (const StoredComponentType& stored : kStoredComponentTypes)
        ++perKind[componentRegistryAt(int32_t(stored.type))->kind];
    const std::map<ComponentKind, int> expected = {
        {ComponentKind::Value, 6},           {ComponentKind::Geometry, 23}, {ComponentKind::Particles, 21},
        {ComponentKind::Image, 21},          {ComponentKind::System, 11},   {ComponentKind::Instancing, 17},
        {ComponentKind::Resource, 2},        {ComponentKind::Light, 1},     {ComponentKind::Camera, 1},
        {ComponentKind::ModifierFactor, 21}, {ComponentKind::Operator, 1},
    };
    EXPECT_EQ(perKind, expected);
}
