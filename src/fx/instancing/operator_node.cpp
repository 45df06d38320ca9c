/*
 * Describes one shader function by name: its structs, its three inputs and its single output. The
 * constructor fills the record once from multiplyAdd(), and the "val" pin publishes it; the
 * numbers set on the cvars are not copied into it.
 */
#include "fx/instancing/operator_node.h"

#include <fmt/format.h>

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Float(&operatormuladdfx::mulA, "mulA", 1, 0, 10),
    Float(&operatormuladdfx::mulB, "mulB", 1, 0, 10),
    Float(&operatormuladdfx::add, "add", 0, -10, 10),
};

constexpr PinDescriptor kPins[] = {Output<&operatormuladdfx::record>("val", PinTypeOperator)};

constexpr int32_t kParameterKind = 2;

OperatorDescription multiplyAdd()
{
    // Each input name repeats the name of a cvar in kCvars, so a rename has to touch both lists.
    return {"operator_multiply_add",
            "OperatorMulAddInput",
            "OperatorMulAddOutput",
            {{kParameterKind, "mulA"}, {kParameterKind, "mulB"}, {kParameterKind, "add"}},
            {{kParameterKind, ""}}};
}
} // namespace

const ComponentDescriptor operatormuladdfx::descriptor = describeComponent<operatormuladdfx>(
    {ComponentType::OperatorMulAdd, "OperatorMulAdd", ComponentKind::Operator, "Operator: Multiply-Add"}, kCvars,
    kPins);
static const ComponentRegistration registration{&operatormuladdfx::descriptor};

operatormuladdfx::operatormuladdfx(const std::string& name)
    : DeclaredComponent(name), record(fmt::format("{0}/{1}", "operatormuladdfx", name), multiplyAdd())
{
}
