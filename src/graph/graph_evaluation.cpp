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
#include <memory>
#include <utility>

int32_t evaluationStamp = 0;

namespace
{
// Components whose evaluation has begun and not ended: meeting one again means the links form a cycle.
LinkCycles::Path evaluating;

bool differs(float a, float b) { return !(a == b); } // NaN differs from everything

bool changed(const vec4& before, const vec4& after)
{
    return differs(before.x, after.x) || differs(before.y, after.y) || differs(before.z, after.z);
}

// The links drive the value the component uses; the variable keeps its own (cvarOwnValue), which the saves write.
void transferValues(EngineComponent* component, InputPin* pin)
{
    Cvar* cvar = pin->boundCvar;
    cvarTakeOwnEdits(*cvar);
    for (int32_t id : pin->connections)
    {
        const OutputPin* output = findOutputPinById(id);
        if (!output || !output->value || output->value->type != PinTypeValue)
            continue;
        const auto* record = static_cast<const ValueOutput*>(output->value);
        // A record that copies nothing in this frame (no value, too many) still holds what its mask names.
        cvar->link_held |= uint8_t(record->mask & 7);
        const vec4 before = cvar->value;
        const size_t count = record->values.size();
        if (count >= 1 && count <= 3)
            for (size_t i = 0; i < count; ++i)
                if (record->mask & (1 << i))
                    cvarDrive(*cvar, int(i), record->values[i]);
        if (changed(before, cvar->value))
            notifyVariableChanged(component->GetCvarBranch(), cvar);
    }
}

// Components that no link holds in this evaluation (the link taken off, its node gone, its mask changed) are the
// variable's own again.
void releaseUnlinked(EngineComponent* component, Cvar* cvar)
{
    if (cvarReleaseDriven(*cvar, uint8_t(cvar->driven & ~cvar->link_held)))
        notifyVariableChanged(component->GetCvarBranch(), cvar);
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
        if (pin->boundCvar && acceptsValues(pin))
            pin->boundCvar->link_held = 0;
    for (InputPin* pin : component->allInputs)
    {
        if (!pin->boundCvar)
            continue;
        if (acceptsValues(pin))
            transferValues(component, pin);
        else
            transferResource(component, pin);
    }
    for (InputPin* pin : component->allInputs)
        if (pin->boundCvar && acceptsValues(pin))
            releaseUnlinked(component, pin->boundCvar);
    component->Process(list, timestep);
    // What the component made of the links' values in its evaluation (a clamp) is theirs too, not an edit.
    for (InputPin* pin : component->allInputs)
        if (pin->boundCvar && pin->boundCvar->driven)
            pin->boundCvar->linked = pin->boundCvar->value;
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
// ranked before it can still tell it, so each hears the change once however many paths lead to it. Components are
// known by their place in the list at the start of the wave; a wave's storage is kept for the next one, so that
// the notices of a frame make no garbage.
struct NoticeWave
{
    struct Link
    {
        int32_t output;
        int32_t place; // of the consumer
        int32_t pin;
        uint32_t order; // in the list's walk: links of one output keep it
        bool operator<(const Link& other) const
        {
            return output < other.output || (output == other.output && order < other.order);
        }
    };
    struct Output
    {
        int32_t output;
        int32_t place; // of the owner
        bool operator<(const Output& other) const { return output < other.output; }
    };
    struct Pending
    {
        bool queued = false;
        EngineComponent* from = nullptr; // the first to tell it
        std::vector<int32_t> pins;       // in the order the notices came
    };
    struct Step
    {
        int32_t place;
        size_t output = 0;
        size_t consumer = 0;
    };

    std::vector<EngineComponent*> components;
    std::vector<Link> links;      // by output pin id, in list order within one output
    std::vector<Output> outputs;  // by output pin id
    std::vector<ptrdiff_t> rank;  // by place; -1 for a component the change does not reach
    std::vector<int32_t> ranked;  // places by rank
    std::vector<Pending> pending; // by rank; never shrunk, so that its pin lists keep their room
    std::vector<Step> walk;
    std::vector<int32_t> starts;
    ptrdiff_t telling = -1; // the rank of the component being told; those before it were told
};

// In use: the first `waveDepth`, innermost last. A change that a told component causes outside its wave's reach
// starts a wave of its own.
std::vector<std::unique_ptr<NoticeWave>> wavePool;
size_t waveDepth = 0;

// A component that its graph load made, or that is being resolved, hears no notices: its configuration, still to
// come, reads its inputs as they are then. (A graph load resolves a node's inputs before the node, so a chain's nodes
// would otherwise be told of every node above them being configured.)
bool awaitsConfiguration(const EngineComponent* component)
{
    return component->lifecycleState == 1 || component->lifecycleState == 2;
}

std::pair<const NoticeWave::Link*, const NoticeWave::Link*> consumersOf(const NoticeWave& wave, int32_t outputPinId)
{
    const auto [first, last] =
        std::equal_range(wave.links.begin(), wave.links.end(), NoticeWave::Link{outputPinId, 0, 0, 0},
                         [](const NoticeWave::Link& a, const NoticeWave::Link& b) { return a.output < b.output; });
    return {wave.links.data() + (first - wave.links.begin()), wave.links.data() + (last - wave.links.begin())};
}

// The place of the output's owner, or -1.
int32_t ownerPlace(const NoticeWave& wave, int32_t outputPinId)
{
    const auto found = std::lower_bound(wave.outputs.begin(), wave.outputs.end(), NoticeWave::Output{outputPinId, 0});
    return found != wave.outputs.end() && found->output == outputPinId ? found->place : -1;
}

// The links and outputs of the current list.
void indexLinks(NoticeWave& wave)
{
    wave.components.assign(currentComponents->begin(), currentComponents->end());
    wave.links.clear();
    wave.outputs.clear();
    for (size_t place = 0; place < wave.components.size(); ++place)
    {
        const EngineComponent* component = wave.components[place];
        for (const OutputPin* pin : component->allOutputs)
            wave.outputs.push_back({pin->id, int32_t(place)});
        if (awaitsConfiguration(component))
            continue;
        for (const InputPin* pin : component->allInputs)
            for (int32_t id : pin->connections)
                wave.links.push_back({id, int32_t(place), pin->id, uint32_t(wave.links.size())});
    }
    std::sort(wave.links.begin(), wave.links.end());
    std::sort(wave.outputs.begin(), wave.outputs.end());
}

// Ranks the components reachable from the wave's starts in the reverse of the order in which a depth-first walk along
// the links finishes them. The walk keeps its own stack: no chain of links that a file can hold runs the program's out.
void rankDownstream(NoticeWave& wave)
{
    wave.rank.assign(wave.components.size(), -1);
    wave.ranked.clear();
    constexpr ptrdiff_t kSeen = -2;
    for (int32_t start : wave.starts)
    {
        if (wave.rank[size_t(start)] != -1)
            continue;
        wave.rank[size_t(start)] = kSeen;
        wave.walk.push_back({start});
        while (!wave.walk.empty())
        {
            NoticeWave::Step& step = wave.walk.back();
            const std::vector<OutputPin*>& pins = wave.components[size_t(step.place)]->allOutputs;
            if (step.output == pins.size())
            {
                wave.ranked.push_back(step.place); // finished
                wave.walk.pop_back();
                continue;
            }
            const auto [first, last] = consumersOf(wave, pins[step.output]->id);
            if (step.consumer == size_t(last - first))
            {
                ++step.output;
                step.consumer = 0;
                continue;
            }
            const int32_t next = first[step.consumer++].place;
            if (wave.rank[size_t(next)] == -1)
            {
                wave.rank[size_t(next)] = kSeen;
                wave.walk.push_back({next});
            }
        }
    }
    std::reverse(wave.ranked.begin(), wave.ranked.end());
    for (size_t i = 0; i < wave.ranked.size(); ++i)
        wave.rank[size_t(wave.ranked[i])] = ptrdiff_t(i);
    if (wave.pending.size() < wave.ranked.size())
        wave.pending.resize(wave.ranked.size());
    for (size_t i = 0; i < wave.ranked.size(); ++i)
    {
        wave.pending[i].queued = false;
        wave.pending[i].pins.clear();
    }
}

// The components along links from place `from` to place `to`, both included; empty when no links lead there.
LinkCycles::Path linkPath(const NoticeWave& wave, int32_t from, int32_t to)
{
    std::vector<int32_t> reachedFrom(wave.components.size(), -1);
    std::vector<int32_t> frontier{from};
    reachedFrom[size_t(from)] = from;
    for (size_t next = 0; next < frontier.size() && reachedFrom[size_t(to)] == -1; ++next)
        for (const OutputPin* output : wave.components[size_t(frontier[next])]->allOutputs)
        {
            const auto [first, last] = consumersOf(wave, output->id);
            for (const NoticeWave::Link* link = first; link != last; ++link)
                if (reachedFrom[size_t(link->place)] == -1)
                {
                    reachedFrom[size_t(link->place)] = frontier[next];
                    frontier.push_back(link->place);
                }
        }
    LinkCycles::Path path;
    if (reachedFrom[size_t(to)] != -1)
        for (int32_t at = to;; at = reachedFrom[size_t(at)])
        {
            path.insert(path.begin(), wave.components[size_t(at)]);
            if (at == from)
                break;
        }
    return path;
}

// Whether a component that hears notices has an input linked to the output.
bool listened(int32_t outputPinId)
{
    for (const EngineComponent* component : *currentComponents)
        if (!awaitsConfiguration(component))
            for (const InputPin* pin : component->allInputs)
                if (std::find(pin->connections.begin(), pin->connections.end(), outputPinId) != pin->connections.end())
                    return true;
    return false;
}

void tell(EngineComponent* from, EngineComponent* component, int32_t pin)
{
    // A notice to a component already handling one further up the same chain closes a loop.
    const LinkNotice notice(from, component, evaluationStamp, "notifyOutputChanged", __LINE__);
    if (notice.passes())
        component->OnInputChanged(pin);
}

// The consumers of an output of the component at `owner` (-1: none) join those still to be told. A consumer told
// already, or being told, is one the links lead back to: the loop is named once and not followed.
void postNotices(NoticeWave& wave, int32_t owner, int32_t outputPinId)
{
    EngineComponent* from = owner >= 0 ? wave.components[size_t(owner)] : nullptr;
    const auto [first, last] = consumersOf(wave, outputPinId);
    for (const NoticeWave::Link* link = first; link != last; ++link)
    {
        const ptrdiff_t rank = wave.rank[size_t(link->place)];
        if (rank > wave.telling)
        {
            NoticeWave::Pending& pending = wave.pending[size_t(rank)];
            if (!pending.queued)
                pending.from = from;
            pending.queued = true;
            if (std::find(pending.pins.begin(), pending.pins.end(), link->pin) == pending.pins.end())
                pending.pins.push_back(link->pin);
            continue;
        }
        const LinkCycles::Path loop = owner >= 0 ? linkPath(wave, link->place, owner) : LinkCycles::Path{};
        if (loop.empty())
            tell(from, wave.components[size_t(link->place)], link->pin); // a told component changed an output above it
        else if (componentLinkCycles.appearedFirst(loop.begin(), loop.end(), evaluationStamp))
            logLinkCycle("notifyOutputChanged", __LINE__, loop.begin(), loop.end());
    }
}
} // namespace

void notifyOutputChanged(int32_t outputPinId)
{
    if (!currentComponents)
        return;
    if (waveDepth > 0)
    {
        NoticeWave& outer = *wavePool[waveDepth - 1];
        const int32_t owner = ownerPlace(outer, outputPinId);
        if (owner >= 0 && outer.rank[size_t(owner)] >= 0)
        {
            postNotices(outer, owner, outputPinId);
            return;
        }
    }
    // Most changes reach no one who listens (the consumers of a graph being loaded wait for their configuration):
    // that is found without a wave.
    if (!listened(outputPinId))
        return;
    if (wavePool.size() == waveDepth)
        wavePool.push_back(std::make_unique<NoticeWave>());
    NoticeWave& wave = *wavePool[waveDepth];
    indexLinks(wave);
    const int32_t owner = ownerPlace(wave, outputPinId);
    wave.starts.clear();
    if (owner >= 0)
        wave.starts.push_back(owner);
    else
    {
        const auto [first, last] = consumersOf(wave, outputPinId);
        for (const NoticeWave::Link* link = first; link != last; ++link)
            wave.starts.push_back(link->place);
    }
    rankDownstream(wave);
    // The owner hears nothing of its own change: a notice that comes back to it closes a loop.
    wave.telling = owner >= 0 ? wave.rank[size_t(owner)] : -1;
    ++waveDepth;
    struct Leave
    {
        ~Leave() { --waveDepth; }
    } leave;
    postNotices(wave, owner, outputPinId);
    for (size_t rank = size_t(wave.telling + 1); rank < wave.ranked.size(); ++rank)
    {
        NoticeWave::Pending& told = wave.pending[rank];
        if (!told.queued)
            continue;
        wave.telling = ptrdiff_t(rank);
        EngineComponent* component = wave.components[size_t(wave.ranked[rank])];
        // Its own notices may add pins to later ranks only.
        for (size_t i = 0; i < told.pins.size(); ++i)
            tell(told.from, component, told.pins[i]);
    }
}
