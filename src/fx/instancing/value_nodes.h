#pragma once
#include "graph/component_descriptor.h"
#include "graph/graph_evaluation.h"

struct ValueNodeRow;

// A node that turns time, noise or its own settings into three values on its "value" output, for the
// exposed cvars linked to it. One class serves every value type; its row gives the cvars and the formula.
class valuenodefx : public EngineComponent
{
  public:
    valuenodefx(const ValueNodeRow& row, const std::string& name);

    void Process(RenderList* list, Timestep timestep) override;
    void OnInputChanged(int32_t inputPinId) override;

    const ValueNodeRow& row;
    // The row's operands, in the order its cvar list names them.
    Cvar first, second, third, fourth, fifth;
    Cvar outputX, outputY, outputZ;
    Cvar values; // the readout
    ValueOutput output;
};

struct ValueNodeRow
{
    ComponentDescriptor descriptor;
    vec3 (*formula)(const valuenodefx& node, float seconds);
    const char* readoutPrefix; // null: the type keeps no readout
};

// Wave, linear, manual, noise, multiply-add and quantize.
extern const ValueNodeRow kValueNodeRows[6];
