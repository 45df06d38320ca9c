#pragma once
// Nodes of every registered type made as the editor makes them, linked into their own kind, and evaluated as the
// layer renderer evaluates them.
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"
#include "renderer/step_list.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The first input that takes one of the type's own outputs, the entity link last: the "child" input takes the
// "entity" output of every transformable type.
inline std::pair<InputPin*, OutputPin*> ownKindPins(EngineComponent* component)
{
    std::pair<InputPin*, OutputPin*> entityPair{nullptr, nullptr};
    for (InputPin* input : component->allInputs)
    {
        for (OutputPin* output : component->allOutputs)
        {
            if (std::find(input->acceptedTypes.begin(), input->acceptedTypes.end(), output->type) ==
                input->acceptedTypes.end())
                continue;
            if (output->type != PinTypeEntity)
                return {input, output};
            if (!entityPair.first)
                entityPair = {input, output};
        }
    }
    return entityPair;
}

// Made as the editor makes it; a node that publishes values takes them on its first decimal setting, exposed as the
// inspector exposes it.
inline EngineComponent* make(const ComponentTypeInfo& row, const std::string& name)
{
    EngineComponent* node = componentRegistryCreate(row.typeName, name);
    node->addChildInputPin();
    node->addEntityOutputPin();
    const bool values = std::any_of(node->allOutputs.begin(), node->allOutputs.end(),
                                    [](const OutputPin* pin) { return pin->type == PinTypeValue; });
    if (CvarTreeNode* branch = node->GetCvarBranch(); values && branch)
    {
        const auto decimal =
            std::find_if(branch->variables.begin(), branch->variables.end(),
                         [](const Cvar* cvar) { return cvar && cvar->type == CvarType::Float && !cvar->info_only; });
        if (decimal != branch->variables.end())
        {
            (*decimal)->graph_exposed = 1;
            node->ExposeVariable(*decimal);
        }
    }
    return node;
}

// Calls `visit(row, input, output)` with the pin names of every registered type that has an input taking its own kind
// of output, and returns how many types it visited.
template <typename Visit> size_t forEachSelfLinkingType(Visit visit)
{
    size_t rows = 0;
    for (const ComponentTypeInfo& row : ComponentRegistry)
    {
        if (!row.factory)
            continue;
        std::string input, output;
        {
            std::unique_ptr<EngineComponent> probe(make(row, "probe"));
            const auto [in, out] = ownKindPins(probe.get());
            if (!in)
                continue;
            input = in->name;
            output = out->name;
        }
        ++rows;
        visit(row, input, output);
    }
    return rows;
}

inline void evaluateFrames(const std::vector<EngineComponent*>& components, int32_t frames)
{
    for (int32_t frame = 0; frame < frames; ++frame)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        RenderContext context;
        ASSERT_TRUE(BeginRenderTransfer(context));
        ++evaluationStamp;
        for (EngineComponent* component : components)
            evaluateComponent(&list, component, {}, evaluationStamp);
        EndRender(context);
        renderListDestroy(list);
    }
}
