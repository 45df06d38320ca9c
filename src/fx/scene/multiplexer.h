#pragma once
#include "graph/cvar.h"
#include "graph/engine_component.h"

#include <memory>

// Forwards the value of the linked output at position "Selected" of its input's connection list.
class multiplexercomponent : public EngineComponent
{
  public:
    static constexpr int32_t kTypeId = 10;
    static EngineComponent* Create(const std::string& name);

    CvarTreeNode* GetCvarBranch() override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    Cvar selected;
    Cvar selectedName;

  private:
    explicit multiplexercomponent(const std::string& name);
    // The selected connection's value; false when the selection is outside the connection list.
    bool selectedValue(Resource*& value);
    void notifyConsumers();

    std::unique_ptr<CvarTreeNode> branch;
    InputPin* input = nullptr;
    OutputPin* output = nullptr;
};
