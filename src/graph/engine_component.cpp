/*
 * Builds graph nodes and their pins, and finds them again by pin id or uuid. Pins are owned by
 * several per-kind members, while allInputs and allOutputs are flat lists of raw pointers derived
 * from them by rebuildPinLists, which also refreshes the project's link index. A component can
 * gain pins before it belongs to a project; appendComponentToCurrentList then puts it in the
 * current list and the index. Many of the virtual methods are empty or neutral defaults for
 * derived components to override.
 */
#include "graph/engine_component.h"

#include "core/log.h"
#include "core/project.h"
#include "core/startup_globals.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/link_index.h"
#include "graph/link_order.h"

#include <algorithm>

// Incremented without synchronisation, so components and pins must not be created concurrently.
// Sharing one sequence keeps a component's runtime id distinct from the pin ids.
int32_t nextObjectId = 1;

InputPin::InputPin(std::string name, std::vector<int32_t> acceptedTypes, bool multi)
    : multi(multi), name(std::move(name)), acceptedTypes(std::move(acceptedTypes))
{
    id = nextObjectId++;
}

OutputPin::OutputPin(std::string name, int32_t type) : id(nextObjectId++), name(std::move(name)), type(type) {}

EngineComponent::EngineComponent(ComponentType type, std::string name)
    : typeId(int32_t(type)), runtimeId(nextObjectId++), uuid(nextUuid.fetch_add(1)), name(std::move(name))
{
}

// The index entry goes in the destructor body, while the pins are still alive; the members are
// destroyed after it.
EngineComponent::~EngineComponent()
{
    if (links)
        links->remove(this);
}

// CvarTreeCurrent is left pointing at the new branch, so the caller has to put the previous one
// back once registration is done.
void EngineComponent::beginDeclaredBranch()
{
    declaredBranch = std::make_unique<CvarTreeNode>(name, nullptr);
    declaredBranch->owner = this;
    CvarTreeCurrent = declaredBranch.get();
}

// Null until beginDeclaredBranch has run.
CvarTreeNode* EngineComponent::GetCvarBranch() { return declaredBranch.get(); }

bool EngineComponent::GetTransformVariables(Cvar**, Cvar**, Cvar**) { return false; }

bool EngineComponent::GetInstanceTransformVariables(int32_t, Cvar**, Cvar**, Cvar**) { return false; }

std::string EngineComponent::GetTypeName() { return ComponentRegistry[typeId].typeName; }

// The search follows allInputs, so where names repeat, a static pin is found before an exposed
// one.
InputPin* EngineComponent::FindInput(const std::string& pinName)
{
    for (InputPin* pin : allInputs)
        if (pin->name == pinName)
            return pin;
    return nullptr;
}

bool EngineComponent::ConnectInput(const std::string& inputName, int32_t outputPinId)
{
    InputPin* pin = FindInput(inputName);
    if (!pin)
    {
        LOG_WARN("EngineComponent::ConnectInput", __LINE__, "No pin %s found in component %s", inputName.c_str(),
                 name.c_str());
        return false;
    }
    // Connecting the same output twice counts as success and leaves the list unchanged.
    if (std::find(pin->connections.begin(), pin->connections.end(), outputPinId) != pin->connections.end())
        return true;
    // Only the node editor keeps single inputs to one connection.
    pin->connections.push_back(outputPinId);
    sortInputConnections(this);
    return true;
}

void EngineComponent::Invalidate(int32_t) {}

void EngineComponent::Refresh(int32_t) {}

void EngineComponent::PreConfigure() {}

void EngineComponent::PostConfigure() {}

void EngineComponent::Process(RenderList*, Timestep) {}

void EngineComponent::CollectRenderSteps(RenderList*, std::vector<RenderStep>*) {}

void EngineComponent::VariableResourceModified(Cvar*) {}

void EngineComponent::VariableTextSettled(Cvar* cvar) { VariableResourceModified(cvar); }

bool EngineComponent::VariableResourceReplaced(Cvar*, Resource*, Resource*) { return false; }

// Reads graph_exposed as the state already wanted, so set the flag first and call this once per
// change: a set flag adds a pin on each call, and a cleared one removes the pin bound to the cvar,
// if there is one.
void EngineComponent::ExposeVariable(Cvar* cvar)
{
    if (cvar->graph_exposed)
    {
        // A cvar without a uuid receives one the first time it is exposed.
        if (cvar->uuid == 0)
            cvar->uuid = nextUuid.fetch_add(1);
        addExposedInput(cvar);
        return;
    }
    const auto bound = std::find_if(allInputs.begin(), allInputs.end(),
                                    [cvar](const InputPin* pin) { return pin->boundCvar == cvar; });
    if (bound == allInputs.end())
        return;
    const InputPin* pin = *bound;
    // The raw pointer is only compared here, since the pin dies with this erase. allInputs still
    // holds it until the rebuild on the next line.
    std::erase_if(exposedInputs, [pin](const std::unique_ptr<InputPin>& exposed) { return exposed.get() == pin; });
    rebuildPinLists();
    // Its links go with the pin: the variable is its own again.
    if (cvarReleaseDriven(*cvar, cvar->driven))
        VariableResourceModified(cvar);
}

void EngineComponent::OnInputChanged(int32_t) {}

void EngineComponent::OnSelectionChanged(bool) {}

void EngineComponent::OnRenamed() {}

bool EngineComponent::IsOnDemand() { return true; }

bool EngineComponent::UnnamedQuery() { return true; }

std::vector<int32_t> EngineComponent::GetSurfaceIds() { return {}; }

void EngineComponent::OnDeclared() {}

// Pins sit behind unique_ptr, so the returned pointer stays valid when the vector grows.
InputPin* EngineComponent::addInputPin(const std::string& pinName, std::vector<int32_t> acceptedTypes, bool multi)
{
    staticInputs.push_back(std::make_unique<InputPin>(pinName, std::move(acceptedTypes), multi));
    rebuildPinLists();
    return staticInputs.back().get();
}

OutputPin* EngineComponent::addOutputPin(const std::string& pinName, int32_t type)
{
    staticOutputs.push_back(std::make_unique<OutputPin>(pinName, type));
    rebuildPinLists();
    return staticOutputs.back().get();
}

// Must follow each change to the owning members, otherwise the flat lists miss new pins or keep
// pointers to destroyed ones. The index is refreshed only once the component has one; pins made
// earlier enter it through appendComponentToCurrentList.
void EngineComponent::rebuildPinLists()
{
    allInputs.clear();
    allOutputs.clear();
    for (const auto& pin : staticInputs)
        allInputs.push_back(pin.get());
    for (const auto& pin : exposedInputs)
        allInputs.push_back(pin.get());
    if (childInput)
        allInputs.push_back(childInput.get());
    for (const auto& pin : staticOutputs)
        allOutputs.push_back(pin.get());
    for (const auto& pin : dynamicOutputs)
        allOutputs.push_back(pin.get());
    if (entityOutput)
        allOutputs.push_back(entityOutput.get());
    if (links)
        links->reindex(this);
}

InputPin* EngineComponent::addChildInputPin()
{
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    // Only the answer matters here: the three cvars are thrown away. The call is virtual, so
    // during the base constructor it would reach the default, which answers false.
    if (!GetTransformVariables(&position, &rotation, &scale))
        return nullptr;
    childInput = std::make_unique<InputPin>("child", std::vector<int32_t>{PinTypeEntity}, true);
    rebuildPinLists();
    return childInput.get();
}

OutputPin* EngineComponent::addEntityOutputPin()
{
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    if (!GetTransformVariables(&position, &rotation, &scale))
        return nullptr;
    entityOutput = std::make_unique<OutputPin>("entity", PinTypeEntity);
    // The component owns the value and the pin merely points to it, so the output has its value
    // from the start instead of waiting for evaluation.
    entityValue = std::make_unique<EntityLinkResource>(this);
    entityOutput->value = entityValue.get();
    rebuildPinLists();
    return entityOutput.get();
}

// A resource cvar yields a single-connection pin that accepts just its resource type; other cvars
// yield a multi-connection value pin. A null cvar gives a value pin named "<dummy>" with nothing
// bound.
InputPin* EngineComponent::addExposedInput(Cvar* cvar)
{
    const bool resource = cvar && cvar->type == CvarType::Resource;
    std::vector<int32_t> accepted{resource ? cvar->resource_type : int32_t(PinTypeValue)};
    exposedInputs.push_back(std::make_unique<InputPin>(cvar ? cvar->name : "<dummy>", std::move(accepted), !resource));
    InputPin* pin = exposedInputs.back().get();
    pin->boundCvar = cvar;
    rebuildPinLists();
    return pin;
}

namespace
{
// Without a current project the id lookups answer null.
const PinLocation* locatePin(int32_t id) { return currentProject ? projectLinks(*currentProject).find(id) : nullptr; }
} // namespace

EngineComponent* findComponentByPinId(int32_t id)
{
    const PinLocation* location = locatePin(id);
    return location ? location->component : nullptr;
}

EngineComponent* findComponentByUuid(uint64_t uuid)
{
    if (!currentComponents)
        return nullptr;
    // A linear scan, unlike the indexed pin lookups.
    for (EngineComponent* component : *currentComponents)
        if (component->uuid == uuid)
            return component;
    return nullptr;
}

OutputPin* findOutputPinById(int32_t id)
{
    const PinLocation* location = locatePin(id);
    return location ? location->output : nullptr;
}

// Needs both a current component list and a current project; neither pointer is checked, unlike in
// the lookups above.
void appendComponentToCurrentList(EngineComponent* component)
{
    currentComponents->push_back(component);
    projectLinks(*currentProject).add(component);
}
