/*
 * Passes one of several linked values through to a single output, chosen by an index into the
 * input's connection list. The selection is applied during Process, when the index is edited and
 * when an input reports a change; the last two also notify consumers. All three paths go through
 * selectedValue, and an index outside the list leaves the output holding its previous value.
 */
#include "fx/scene/multiplexer.h"

#include "graph/graph_evaluation.h"
#include "renderer/layer_scene.h"

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Int(&multiplexercomponent::selected, "Selected", 0, Animatable),
    Text(&multiplexercomponent::selectedName, "Selected Name", "", InfoOnly),
};

constexpr PinDescriptor kPins[] = {
    Input("ec", {PinTypeComponent}, true),
    Output("ec", PinTypeComponent),
};
} // namespace

const ComponentDescriptor multiplexercomponent::descriptor = describeComponent<multiplexercomponent>(
    {ComponentType::Multiplexer, "Multiplexer", ComponentKind::System, "Multiplexer"}, kCvars, kPins);
static const ComponentRegistration registration{&multiplexercomponent::descriptor};

void multiplexercomponent::OnDeclared()
{
    // The other methods use these two pointers without a null check, so this has to run before
    // them.
    input = allInputs.front();
    output = allOutputs.front();
}

void multiplexercomponent::Invalidate(int32_t) { notifyConsumers(); }

void multiplexercomponent::Refresh(int32_t) { notifyConsumers(); }

bool multiplexercomponent::selectedValue(Resource*& value)
{
    // With three connections, 0 to 2 are accepted, while -1 and 3 return false and leave value
    // untouched. The sign is tested first because the cast to size_t would turn -1 into a huge
    // number.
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
    // The cast gives null for a null value or another resource type, and the displayed name then
    // keeps its last text.
    if (const auto* link = dynamic_cast<const EntityLinkResource*>(value); link && link->component)
        selectedName.string_value = link->component->name;
}

void multiplexercomponent::VariableResourceModified(Cvar* cvar)
{
    if (cvar != &selected || input->connections.empty())
        return;
    Resource* value = nullptr;
    // Moving between two connections that yield the same value stays silent, which spares
    // consumers a needless update.
    if (!selectedValue(value) || value == output->value)
        return;
    output->value = value;
    notifyOutputChanged(output->id);
}
