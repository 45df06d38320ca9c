#include "graph/graph_evaluation.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/component_status.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"
#include "graph/engine_component.h"
#include "graph/link_cycles.h"

#include <fmt/format.h>

#include <algorithm>

int32_t evaluationStamp = 0;

namespace
{
// Components whose evaluation has begun and not ended: meeting one again means the links form a cycle.
LinkCycles::Path evaluating;

bool differs(float a, float b) { return !(a == b); } // NaN differs from everything

void transferValues(EngineComponent* component, InputPin* pin)
{
    Cvar* cvar = pin->boundCvar;
    for (int32_t id : pin->connections)
    {
        const OutputPin* output = findOutputPinById(id);
        if (!output || !output->value || output->value->type != PinTypeValue)
            continue;
        const auto* record = static_cast<const ValueOutput*>(output->value);
        const vec4 before = cvar->value;
        const size_t count = record->values.size();
        if (count >= 1 && count <= 3)
        {
            float* targets[3] = {&cvar->value.x, &cvar->value.y, &cvar->value.z};
            for (size_t i = 0; i < count; ++i)
                if (record->mask & (1 << i))
                    *targets[i] = record->values[i];
        }
        if (differs(before.x, cvar->value.x) || differs(before.y, cvar->value.y) || differs(before.z, cvar->value.z))
            notifyVariableChanged(component->GetCvarBranch(), cvar);
    }
}

void transferResource(EngineComponent* component, InputPin* pin)
{
    if (pin->connections.empty())
        return;
    const OutputPin* output = findOutputPinById(pin->connections.front());
    if (!output || !output->value)
        return;
    Resource* record = output->value;
    // A record of a type the input does not take is never handed on as if it were one.
    if (std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), record->type) == pin->acceptedTypes.end())
    {
        reportComponentStatus(component, 1,
                              fmt::format("Input <{0}> : resource <{1}> has type {2}, which the input does not accept",
                                          pin->name, record->name, record->type));
        return;
    }
    Cvar* cvar = pin->boundCvar;
    if (cvar->string_value == record->name)
        return;
    Resource* previous = get_by_name(cvar->string_value);
    cvar->string_value = record->name;
    component->VariableResourceReplaced(cvar, previous, record);
    notifyVariableChanged(component->GetCvarBranch(), cvar);
}

bool acceptsValues(const InputPin* pin)
{
    return std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), PinTypeValue) != pin->acceptedTypes.end();
}

// The variables block of a graph entry belongs to that entry's component whatever name it was stored under (a node
// renamed by hand in the file): loaded under another name it would land in a child branch and never be used.
nlohmann::json ownBranchBlock(EngineComponent* component, nlohmann::json block)
{
    const CvarTreeNode* branch = component->GetCvarBranch();
    const auto stored = block.find("branch_name");
    if (!branch || stored == block.end() || !stored->is_string())
        return block;
    const std::string storedName = stored->get<std::string>();
    if (storedName == branch->branch_name)
        return block;
    LOG_WARN("resolve_for_component", __LINE__,
             "<%s>: the variables of <%s> are stored under the name <%s>; they are loaded as <%s>'s own",
             currentGraphFile().c_str(), component->name.c_str(), storedName.c_str(), branch->branch_name.c_str());
    block["branch_name"] = branch->branch_name;
    return block;
}
} // namespace

void evaluateComponent(RenderList* list, EngineComponent* component, Timestep timestep, int32_t stamp)
{
    if (component->frameStamp == stamp)
        return;
    if (const auto entered = std::find(evaluating.begin(), evaluating.end(), component); entered != evaluating.end())
    {
        // The component is still in its evaluation, so its stamp is that of its previous one.
        if (componentLinkCycles.appeared(entered, evaluating.end(), stamp, component->frameStamp))
            logLinkCycle("evaluateComponent", __LINE__, entered, evaluating.end());
        return;
    }
    evaluating.push_back(component);
    for (InputPin* pin : component->allInputs)
    {
        for (int32_t id : pin->connections)
        {
            EngineComponent* upstream = findComponentByPinId(id);
            if (upstream && upstream->frameStamp != stamp)
                evaluateComponent(list, upstream, timestep, stamp);
        }
    }
    for (InputPin* pin : component->allInputs)
    {
        if (!pin->boundCvar)
            continue;
        if (acceptsValues(pin))
            transferValues(component, pin);
        else
            transferResource(component, pin);
    }
    component->Process(list, timestep);
    component->frameStamp = stamp;
    evaluating.pop_back();
}

void resolve_for_component(EngineComponent* component, const ComponentConfigurationMap& configuration)
{
    if (component->lifecycleState == 2)
        return;
    // A component met again after its configuration walks its inputs again: what they miss was reported.
    const bool configured = component->lifecycleState == 4;
    if (component->lifecycleState < 2)
        component->lifecycleState = 2;
    LOG_INFO("resolve_for_component", __LINE__, "Resolving dependencies for %d : <%s>", component->runtimeId,
             component->name.c_str());
    for (InputPin* pin : component->allInputs)
    {
        for (int32_t id : pin->connections)
        {
            LOG_INFO("resolve_for_component", __LINE__, "  Input <%s> required. ID:%d", pin->name.c_str(), id);
            EngineComponent* upstream = findComponentByPinId(id);
            if (!upstream)
            {
                // An id 0 is a link its loader could not map; it was reported there with the id the file gave.
                if (id != 0 && !configured)
                    LOG_WARN("resolve_for_component", __LINE__,
                             "    Missing dependency component: input <%s> of <%s> in <%s> links to id %d, which no "
                             "component has",
                             pin->name.c_str(), component->name.c_str(), currentGraphFile().c_str(), id);
                continue;
            }
            if (upstream->lifecycleState < 2)
                resolve_for_component(upstream, configuration);
        }
    }
    LOG_INFO("resolve_for_component", __LINE__, "Resolving dependencies for %d : <%s> done. Loading configuration",
             component->runtimeId, component->name.c_str());
    if (component->lifecycleState == 4)
        return;
    component->PreConfigure();
    if (component->lifecycleState == 4)
        return;
    const auto saved = configuration.find(component);
    if (saved != configuration.end())
    {
        try
        {
            CvarTreeLoadFromString(ownBranchBlock(component, saved->second).dump(), CvarRegisterMode::Node,
                                   component->GetCvarBranch());
        }
        catch (const nlohmann::json::exception& e)
        {
            LOG_ERROR("resolve_for_component", __LINE__, "Saved variables of <%s> not loaded: %s",
                      component->name.c_str(), e.what());
        }
    }
    component->PostConfigure();
    component->lifecycleState = 4;
}

bool sortInputConnections(EngineComponent* component)
{
    bool changed = false;
    for (InputPin* pin : component->allInputs)
    {
        // Connections whose owner is gone have no height: they keep their places and the others are ordered
        // around them, which keeps the comparison a strict ordering.
        std::vector<size_t> slots;
        std::vector<std::pair<float, int32_t>> placed;
        for (size_t i = 0; i < pin->connections.size(); ++i)
        {
            if (const EngineComponent* owner = findComponentByPinId(pin->connections[i]))
            {
                slots.push_back(i);
                placed.emplace_back(owner->editorY, pin->connections[i]);
            }
        }
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < slots.size(); ++i)
        {
            changed |= pin->connections[slots[i]] != placed[i].second;
            pin->connections[slots[i]] = placed[i].second;
        }
    }
    return changed;
}

EngineComponent* findCvarNodeOwner(CvarTreeNode* node)
{
    for (; node; node = node->parent)
        if (node->owner)
            return node->owner;
    return nullptr;
}

void notifyVariableChanged(CvarTreeNode* node, Cvar* cvar)
{
    if (EngineComponent* owner = findCvarNodeOwner(node))
        owner->VariableResourceModified(cvar);
}

void notifyOutputChanged(int32_t outputPinId)
{
    if (!currentComponents)
        return;
    EngineComponent* owner = findComponentByPinId(outputPinId);
    for (EngineComponent* component : *currentComponents)
    {
        for (const InputPin* pin : component->allInputs)
        {
            if (std::find(pin->connections.begin(), pin->connections.end(), outputPinId) == pin->connections.end())
                continue;
            // A node that rebuilds on the notice notifies its own consumers: a loop of links would come back.
            const LinkNotice notice(owner, component, evaluationStamp, "notifyOutputChanged", __LINE__);
            if (notice.passes())
                component->OnInputChanged(pin->id);
        }
    }
}
