/*
 * Checks that uiRenderStepColour gives a render step the colour of its owner's component kind, and
 * no colour when the owner is null or belongs to no listed project.
 */
#include "core/project.h"
#include "editor/editor_shell.h"
#include "graph/engine_component.h"
#include "renderer/layer_scene.h"

#include <gtest/gtest.h>

#include <array>

TEST(GraphRenderPasses, StepsOfLiveOwnersTakeTheirKindColour)
{
    EngineComponent light(ComponentType::Light, "light");          // kind 7
    EngineComponent sceneplayer(ComponentType::Sceneplayer, "sp"); // kind 4
    EngineComponent deleted(ComponentType::Light, "gone");
    Project project("demo");
    // The third component stays out of the list although its object still exists, so the lookup
    // has to go by membership in projectList.
    project.components = {&light, &sceneplayer};
    projectList = {&project};

    using Rgba = std::array<float, 4>;
    const struct
    {
        EngineComponent* owner;
        std::optional<Rgba> colour;
    } cases[] = {
        {&light, Rgba{0.57f, 0.6053f, 0.95f, 0.95f}},
        {&sceneplayer, Rgba{0.57f, 0.95f, 0.6584f, 0.6584f}},
        {nullptr, std::nullopt},
        {&deleted, std::nullopt}, // removed from its graph since the step was labelled
    };
    for (const auto& c : cases)
    {
        const std::optional<ImVec4> got = uiRenderStepColour({c.owner, "RPI:x / Deferred"});
        ASSERT_EQ(got.has_value(), c.colour.has_value()) << (c.owner ? c.owner->name : "no owner");
        // Reads the ImVec4 as four consecutive floats from x; without a colour the loop body never
        // runs.
        for (int i = 0; got && i < 4; ++i)
            EXPECT_NEAR((&got->x)[i], (*c.colour)[size_t(i)], 1e-3f) << c.owner->name << " channel " << i;
    }
    projectList.clear();
}
