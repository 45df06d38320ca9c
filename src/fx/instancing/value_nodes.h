#pragma once
#include "graph/component_descriptor.h"
#include "graph/graph_evaluation.h"

struct ValueNodeMember;

// A node that turns time, noise or its own settings into three values on its "value" output, for the
// exposed cvars linked to it. One class serves every value type; its member row gives the cvars and the formula.
class valuenodefx : public EngineComponent
{
  public:
    valuenodefx(const ValueNodeMember& member, const std::string& name);

    void Process(RenderList* list, Timestep timestep) override;
    void OnInputChanged(int32_t inputPinId) override;

    const ValueNodeMember& member;
    // The member's operands, in the order its cvar list names them.
    Cvar first, second, third, fourth, fifth;
    Cvar outputX, outputY, outputZ;
    Cvar values; // the readout
    ValueOutput output;
};

struct ValueNodeMember
{
    ComponentRow row;
    std::span<const CvarDescriptor> cvars;
    vec3 (*formula)(const valuenodefx& node, float seconds);
    const char* readoutPrefix; // null: the type keeps no readout
};
