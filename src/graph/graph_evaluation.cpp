#include "graph/graph_evaluation.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/component_status.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"
#include "graph/engine_component.h"
#include "graph/link_cycles.h"
#include "graph/resource_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <unordered_map>
#include <unordered_set>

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

bool loadStopping() { return resourceLoaders().stopRequested && resourceLoaders().stopRequested(); }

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
    // A run that is ending leaves the rest of its graph load unconfigured: nothing of it is drawn or saved.
    const bool loading = component->lifecycleState == 1;
    if (loading && loadStopping())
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
    if (loading && loadStopping())
    {
        component->lifecycleState = 1;
        return;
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

namespace
{
// One change's notices. The components downstream of the output that started it are ranked in link order (each
// after every component linked into it, the link that closes a loop aside); a component is told once no component
// ranked before it can still tell it, so each hears the change once however many paths lead to it.
struct NoticeWave
{
    struct Consumer
    {
        EngineComponent* component;
        int32_t pin;
    };
    struct Pending
    {
        EngineComponent* component = nullptr;
        EngineComponent* from = nullptr; // the first to tell it
        std::vector<int32_t> pins;       // in the order the notices came
    };

    std::unordered_map<int32_t, std::vector<Consumer>> consumers; // by output pin id
    std::unordered_map<const EngineComponent*, ptrdiff_t> rank;
    std::map<ptrdiff_t, Pending> pending; // by rank
    ptrdiff_t telling = -1;               // the rank of the component being told; those before it were told
};

// Innermost last. A change that a told component causes outside its wave's reach starts a wave of its own.
std::vector<NoticeWave*> waves;

// The consumers of every output, in list order. A component that its graph load made and has not configured yet
// hears nothing: its configuration reads its inputs as they are then.
void indexConsumers(NoticeWave& wave)
{
    for (EngineComponent* component : *currentComponents)
    {
        if (component->lifecycleState == 1)
            continue;
        for (const InputPin* pin : component->allInputs)
            for (int32_t id : pin->connections)
                wave.consumers[id].push_back({component, pin->id});
    }
}

const std::vector<NoticeWave::Consumer>& consumersOf(const NoticeWave& wave, int32_t outputPinId)
{
    static const std::vector<NoticeWave::Consumer> none;
    const auto found = wave.consumers.find(outputPinId);
    return found == wave.consumers.end() ? none : found->second;
}

// Ranks the components reachable from `starts` in the reverse of the order in which a depth-first walk along the
// links finishes them. The walk keeps its own stack: no chain of links that a file can hold runs the program's out.
void rankDownstream(NoticeWave& wave, const std::vector<EngineComponent*>& starts)
{
    struct Step
    {
        EngineComponent* component;
        size_t output = 0;
        size_t consumer = 0;
    };
    std::vector<EngineComponent*> finished;
    std::unordered_set<const EngineComponent*> seen;
    std::vector<Step> walk;
    for (EngineComponent* start : starts)
    {
        if (!seen.insert(start).second)
            continue;
        walk.push_back({start});
        while (!walk.empty())
        {
            Step& step = walk.back();
            if (step.output == step.component->allOutputs.size())
            {
                finished.push_back(step.component);
                walk.pop_back();
                continue;
            }
            const auto& linked = consumersOf(wave, step.component->allOutputs[step.output]->id);
            if (step.consumer == linked.size())
            {
                ++step.output;
                step.consumer = 0;
                continue;
            }
            EngineComponent* next = linked[step.consumer++].component;
            if (seen.insert(next).second)
                walk.push_back({next});
        }
    }
    for (size_t i = 0; i < finished.size(); ++i)
        wave.rank[finished[finished.size() - 1 - i]] = ptrdiff_t(i);
}

// The components along links from `from` to `to`, both included; empty when no links lead there.
LinkCycles::Path linkPath(const NoticeWave& wave, EngineComponent* from, EngineComponent* to)
{
    std::unordered_map<EngineComponent*, EngineComponent*> reachedFrom{{from, nullptr}};
    std::vector<EngineComponent*> frontier{from};
    for (size_t next = 0; next < frontier.size() && !reachedFrom.count(to); ++next)
        for (const OutputPin* output : frontier[next]->allOutputs)
            for (const NoticeWave::Consumer& consumer : consumersOf(wave, output->id))
                if (reachedFrom.try_emplace(consumer.component, frontier[next]).second)
                    frontier.push_back(consumer.component);
    LinkCycles::Path path;
    if (reachedFrom.count(to))
        for (EngineComponent* at = to; at; at = reachedFrom[at])
            path.insert(path.begin(), at);
    return path;
}

void tell(EngineComponent* from, EngineComponent* component, int32_t pin)
{
    // A notice to a component already handling one further up the same chain closes a loop.
    const LinkNotice notice(from, component, evaluationStamp, "notifyOutputChanged", __LINE__);
    if (notice.passes())
        component->OnInputChanged(pin);
}

// The consumers of an output of `owner` join those still to be told. A consumer told already, or being told, is
// one the links lead back to: the loop is named once and not followed.
void postNotices(NoticeWave& wave, EngineComponent* owner, int32_t outputPinId)
{
    for (const NoticeWave::Consumer& consumer : consumersOf(wave, outputPinId))
    {
        const ptrdiff_t rank = wave.rank.at(consumer.component);
        if (rank > wave.telling)
        {
            NoticeWave::Pending& pending = wave.pending[rank];
            if (!pending.component)
                pending = {consumer.component, owner, {}};
            if (std::find(pending.pins.begin(), pending.pins.end(), consumer.pin) == pending.pins.end())
                pending.pins.push_back(consumer.pin);
            continue;
        }
        const LinkCycles::Path loop = owner ? linkPath(wave, consumer.component, owner) : LinkCycles::Path{};
        if (loop.empty())
            tell(owner, consumer.component, consumer.pin); // a told component changed an output upstream of it
        else if (componentLinkCycles.appearedFirst(loop.begin(), loop.end(), evaluationStamp))
            logLinkCycle("notifyOutputChanged", __LINE__, loop.begin(), loop.end());
    }
}
} // namespace

void notifyOutputChanged(int32_t outputPinId)
{
    if (!currentComponents)
        return;
    EngineComponent* owner = findComponentByPinId(outputPinId);
    if (!waves.empty() && owner && waves.back()->rank.count(owner))
    {
        postNotices(*waves.back(), owner, outputPinId);
        return;
    }
    NoticeWave wave;
    indexConsumers(wave);
    std::vector<EngineComponent*> starts;
    if (owner)
        starts.push_back(owner);
    else
        for (const NoticeWave::Consumer& consumer : consumersOf(wave, outputPinId))
            starts.push_back(consumer.component);
    rankDownstream(wave, starts);
    // The owner hears nothing of its own change: a notice that comes back to it closes a loop.
    wave.telling = owner ? wave.rank.at(owner) : -1;
    waves.push_back(&wave);
    struct Leave
    {
        ~Leave() { waves.pop_back(); }
    } leave;
    postNotices(wave, owner, outputPinId);
    while (!wave.pending.empty())
    {
        const auto next = wave.pending.begin();
        wave.telling = next->first;
        const NoticeWave::Pending told = std::move(next->second);
        wave.pending.erase(next);
        for (int32_t pin : told.pins)
            tell(told.from, told.component, pin);
    }
}
