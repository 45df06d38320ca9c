#pragma once
#include "graph/component_descriptor.h"

#include <string>
#include <vector>

// One named input or output of an operator's shader function.
struct OperatorParameter
{
    int32_t kind;
    std::string name;
};

// A shader function by the names of its structs and of its inputs and outputs.
struct OperatorDescription
{
    std::string functionName;
    std::string inputStruct;
    std::string outputStruct;
    std::vector<OperatorParameter> inputs;
    std::vector<OperatorParameter> outputs;
};

// What an operator node publishes on its "val" output.
struct OperatorOutput : Resource
{
    OperatorOutput(std::string name, OperatorDescription description)
        : Resource(PinTypeOperator, std::move(name)), description(std::move(description))
    {
    }
    OperatorDescription description;
};

// Describes the multiply-add shader function; it computes nothing itself, and no input takes its output.
class operatormuladdfx : public DeclaredComponent<operatormuladdfx>
{
  public:
    static const ComponentDescriptor descriptor;
    explicit operatormuladdfx(const std::string& name);

    Cvar mulA, mulB, add;
    OperatorOutput record;
};
