#pragma once
#include "graph/component_descriptor.h"

// Forwards the value of the linked output at position "Selected" of its input's connection list.
class multiplexercomponent : public DeclaredComponent<multiplexercomponent>
{
  public:
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;

    void OnDeclared() override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    Cvar selected;
    Cvar selectedName;

  private:
    // The selected connection's value; false when the selection is outside the connection list.
    bool selectedValue(Resource*& value);
    void notifyConsumers();

    InputPin* input = nullptr;
    OutputPin* output = nullptr;
};
