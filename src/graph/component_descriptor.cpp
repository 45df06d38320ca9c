/*
 * Turns a component type's declaration tables into live cvars and pins. componentBuild records the
 * row table in the component, registers the rows through cvarRegisterRow, adds the pins and then
 * hands over to OnDeclared. The componentCvar lookups find a row's storage from what
 * componentBuild recorded, so they depend on that step having run.
 */
#include "graph/component_descriptor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

// Scalar defaults travel in the float vector d.value, so those types read only its x. Flags are
// applied after registration and work one way: a flag that is not set leaves its field as
// registration left it.
void cvarRegisterRow(Cvar* cvar, const CvarDescriptor& d, CvarTreeNode* node, Material* root)
{
    constexpr CvarRegisterMode mode = CvarRegisterMode::Node;
    switch (d.type)
    {
    case CvarType::Float:
        CvarTreeRegisterFloat(cvar, d.name, d.value.x, d.min, d.max, mode, node);
        break;
    case CvarType::Int:
        // The default was stored as a float, so whole numbers beyond 16777216 can arrive rounded:
        // 16777217 arrives as 16777216.
        CvarTreeRegisterInt(cvar, d.name, int32_t(d.value.x), mode, node);
        break;
    case CvarType::Bool:
        CvarTreeRegisterBool(cvar, d.name, d.value.x, mode, node);
        break;
    case CvarType::Color:
        CvarTreeRegisterColor(cvar, d.name, d.value, mode, node);
        break;
    case CvarType::Vec3:
        CvarTreeRegisterVec3(cvar, d.name, {d.value.x, d.value.y, d.value.z}, mode, node);
        break;
    case CvarType::Vec2:
        CvarTreeRegisterVec2(cvar, d.name, d.value.x, d.value.y, mode, node);
        break;
    case CvarType::Button:
        CvarTreeRegisterButton(cvar, d.name, mode, node);
        break;
    case CvarType::Enum:
        CvarTreeRegisterEnum(cvar, d.name, d.options, int32_t(d.value.x), mode, node);
        break;
    case CvarType::Resource:
        CvarTreeRegisterResource(cvar, d.name, d.text, d.resourceType, mode, node);
        break;
    case CvarType::Text:
        CvarTreeRegisterText(cvar, d.name, d.text, mode, node);
        break;
    case CvarType::Material:
        CvarTreeRegisterMaterial(cvar, d.name, root, mode, node);
        break;
    case CvarType::Curve:
        // A new CurveValue for each registration keeps components of one type from sharing their
        // keys.
        CvarTreeRegisterCurve(cvar, d.name, std::make_shared<CurveValue>(), mode, node);
        break;
    default:
        break; // no declaration builds other types
    }
    if (d.flags & Animatable)
        cvar->animatable = 1;
    if (d.flags & InfoOnly)
        cvar->info_only = 1;
    if (d.flags & NoAlpha)
        cvar->has_alpha = 0;
    if (d.flags & FineStep)
        cvar->fine_drag = 1;
    if (d.flags & OneLine)
        cvar->text_editor = 0;
    if (d.flags & TextureRemap)
        cvar->texture_remap = 1;
    if (d.displayName)
        cvar->display_name = d.displayName;
}

const Cvar& componentCvar(const EngineComponent& component, const CvarDescriptor& row)
{
    // A row without a member is found by its position, so the reference must point into the
    // component's own declaredRows: the third row gives index 2, while a copy of the row would
    // give a meaningless offset.
    return row.member ? component.*row.member : component.rowCvars[size_t(&row - component.declaredRows)];
}

Cvar& componentCvar(EngineComponent& component, const CvarDescriptor& row)
{
    // as_const selects the const overload; without it this function would call itself endlessly.
    return const_cast<Cvar&>(componentCvar(std::as_const(component), row));
}

const Cvar* componentCvar(const EngineComponent& component, const char* name)
{
    if (!name)
        return nullptr;
    // The first row wins when two share a name.
    for (size_t i = 0; i < component.declaredRowCount; ++i)
        if (std::strcmp(component.declaredRows[i].name, name) == 0)
            return &componentCvar(component, component.declaredRows[i]);
    return nullptr;
}

Cvar* componentCvar(EngineComponent& component, const char* name)
{
    return const_cast<Cvar*>(componentCvar(std::as_const(component), name));
}

EngineComponent* componentBuild(const ComponentDescriptor& descriptor, EngineComponent* component)
{
    CvarTreeNode* branch = component->GetCvarBranch();
    component->declaredRows = descriptor.cvars.data();
    component->declaredRowCount = descriptor.cvars.size();
    // The array gets a slot for every row, so that a row's position can index it directly. With
    // five rows of which only the fourth has no member, five cvars are made and only rowCvars[3]
    // is used.
    if (std::any_of(descriptor.cvars.begin(), descriptor.cvars.end(),
                    [](const CvarDescriptor& row) { return !row.member; }))
        component->rowCvars = std::make_unique<Cvar[]>(descriptor.cvars.size());
    for (const CvarDescriptor& cvar : descriptor.cvars)
    {
        CvarTreeNode* node = cvar.branch ? CvarTreePushBranch(cvar.branch, CvarRegisterMode::Node, branch) : branch;
        cvarRegisterRow(&componentCvar(*component, cvar), cvar, node,
                        cvar.materialRoot ? cvar.materialRoot(component) : nullptr);
    }
    for (const PinDescriptor& pin : descriptor.pins)
    {
        if (pin.output)
            component->addOutputPin(pin.name, pin.types[0])->value = pin.value ? pin.value(component) : nullptr;
        else
            component->addInputPin(pin.name, {pin.types.begin(), pin.types.begin() + pin.typeCount}, pin.multi);
    }
    CvarTreeCurrent = branch;
    component->OnDeclared();
    // Leaving a branch of the component current would send later registrations into it.
    CvarTreeCurrent = CvarTreeRoot;
    return component;
}
