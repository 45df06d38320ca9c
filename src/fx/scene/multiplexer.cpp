#include "fx/scene/multiplexer.h"

#include "graph/graph_evaluation.h"
#include "renderer/layer_scene.h"

multiplexercomponent::multiplexercomponent(const std::string& name) : EngineComponent(kTypeId, name) {}

EngineComponent* multiplexercomponent::Create(const std::string& name)
{
    auto* node = new multiplexercomponent(name);
    node->branch = std::make_unique<CvarTreeNode>(name, nullptr);
    CvarTreeCurrent = node->branch.get();
    CvarTreeRegisterInt(&node->selected, "Selected", 0);
    CvarTreeRegisterText(&node->selectedName, "Selected Name", "");
    node->selected.animatable = 1;
    node->selectedName.info_only = 1;
    CvarTreePopBranch();
    node->branch->owner = node;

    node->input = node->addInputPin("ec", {PinTypeComponent}, true);
    node->rebuildPinLists();
    node->output = node->addOutputPin("ec", PinTypeComponent);
    return node;
}

CvarTreeNode* multiplexercomponent::GetCvarBranch() { return branch.get(); }

void multiplexercomponent::Invalidate(int32_t) { notifyConsumers(); }

void multiplexercomponent::Refresh(int32_t) { notifyConsumers(); }

bool multiplexercomponent::selectedValue(Resource*& value)
{
    const int32_t index = cvarTruncateToInt(selected.value.x);
    if (index < 0 || size_t(index) >= input->connections.size())
        return false;
    value = findOutputValueById(input->connections[size_t(index)]);
    return true;
}

// The output takes the newly selected value before the consumers hear of it, so that they read the new one.
void multiplexercomponent::notifyConsumers()
{
    Resource* value = nullptr;
    if (selectedValue(value))
        output->value = value;
    notifyOutputChanged(output->id);
}

void multiplexercomponent::Process(RenderList*, Timestep)
{
    Resource* value = nullptr;
    if (!selectedValue(value))
        return;
    output->value = value;
    if (const auto* link = dynamic_cast<const EntityLinkResource*>(value); link && link->component)
        selectedName.string_value = link->component->name;
}

void multiplexercomponent::VariableResourceModified(Cvar* cvar)
{
    if (cvar != &selected || input->connections.empty())
        return;
    Resource* value = nullptr;
    if (!selectedValue(value) || value == output->value)
        return;
    output->value = value;
    notifyOutputChanged(output->id);
}
