#include "fx/geometry/geometry_components.h"
#include "fx/particles/particle_components.h"
#include "fx/raytrace/raytrace_components.h"
#include "fx/texture/texture_components.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "scene_gpu_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>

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
    for (const CvarTreeNode* child : node->children)
        children.push_back(describeBranch(child));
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

json golden()
{
    std::ifstream file(std::filesystem::path(QV_FX_GOLDEN_DIR) / "component_types.json");
    return json::parse(file);
}
} // namespace

// Every registered type as created: names, order, defaults, ranges, flags and pins are those of the
// reference file; saved and loaded again it gives back the same cvars and pins.
TEST_F(ScenePlayerGpuTest, EveryRegisteredTypeKeepsItsDeclarationThroughSaveAndLoad)
{
    fxTextureRegisterComponents();
    fxRaytraceRegisterComponents();
    fxGeometryRegisterComponents();
    fxParticlesRegisterComponents();
    const json expected = golden();
    json actual = json::array();
    for (int32_t id = 0; id < kComponentTypeCount; ++id)
    {
        const ComponentTypeInfo& row = ComponentRegistry[size_t(id)];
        if (!row.factory)
            continue;
        SCOPED_TRACE(row.typeName);
        EngineComponent* created = create(row.typeName, "node");
        ASSERT_NE(created, nullptr);
        actual.push_back(describe(created));

        // Loading configures what it creates; the created one is configured alike, without saved values.
        resolve_for_component(created, {});
        std::vector<EngineComponent*> loaded;
        ASSERT_TRUE(DeserializeComponents(SerializeComponents({created}), loaded, GraphSource::Paste));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->typeId, id);
        EXPECT_EQ(CvarTreeToString(loaded[0]->GetCvarBranch()), CvarTreeToString(created->GetCvarBranch()));
        EXPECT_EQ(describe(loaded[0]), describe(created));
    }
    EXPECT_EQ(actual.dump(2), expected.dump(2));
}
