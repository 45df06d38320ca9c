#pragma once
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// What a cvar is apart from its value: flags of a declared cvar.
enum CvarFlag : uint8_t
{
    Animatable = 1,    // keyframes on the timeline may drive it
    InfoOnly = 2,      // written by the component, shown but never saved
    NoAlpha = 4,       // a colour without an alpha channel
    FineStep = 8,      // dragged in small steps
    OneLine = 16,      // a text edited on one line, without the code editor
    TextureRemap = 32, // a texture resource shown with its remap range and clamp switch
};

// One cvar of a component type: the member that holds it, how it is registered and its flags. The
// component's branch holds them in declaration order; `branch` puts a cvar into a sub-branch of that name.
//
// A setting that only a shader reads is written once: its row names no member and says which block member it
// fills, `Float("Trace Step", ...).fills("VoxelFogParams", "fog_trace_step")`; the pass that binds the block packs
// it with `GpuBlock(layout, "VoxelFogParams").fill(component)` (graph/gpu_block.h), converted to the type the
// shader declares. Code that reads a setting itself keeps a member and reads it typed (Cvar::asFloat, asInt...).
// A value converted on the way (degrees to radians, a resource to its row...) names its form in the row,
// `.fills(block, member, form)`: the family that packs the block defines the forms and converts them. One form
// every block converts itself, kTruncatedForm: a float setting into an int or uint member, written `.truncated()`.
// A setting two passes read from blocks of their own names both members, `.fills(a, x).alsoFills(b, y)`: it
// goes into each the same way.
inline constexpr uint8_t kTruncatedForm = 255; // families number their own forms below it

struct CvarDescriptor
{
    Cvar EngineComponent::*member = nullptr; // null: the component keeps the cvar for the row
    const char* name;
    CvarType type;
    vec4 value{0, 0, 0, 0};
    float min = 0.0f;
    float max = 0.0f;
    const char* const* options = nullptr; // enum labels ended by a null entry
    const char* text = "";                // text, or the resource name
    int32_t resourceType = 0;
    uint8_t flags = 0;
    const char* branch = nullptr;
    const char* displayName = nullptr;
    Material* (*materialRoot)(EngineComponent* component) = nullptr; // a material cvar's root
    const char* gpuBlock = nullptr;                                  // the uniform or storage block the value goes into
    const char* gpuMember = nullptr;                                 // and its member there
    uint8_t gpuForm = 0;                // 0: the value as its type gives it; else how it is converted on the way
    const char* gpuAlsoBlock = nullptr; // a second block the value goes into
    const char* gpuAlsoMember = nullptr;

    constexpr CvarDescriptor in(const char* subBranch) const
    {
        CvarDescriptor copy = *this;
        copy.branch = subBranch;
        return copy;
    }
    constexpr CvarDescriptor shownAs(const char* shownName) const
    {
        CvarDescriptor copy = *this;
        copy.displayName = shownName;
        return copy;
    }
    constexpr CvarDescriptor fills(const char* block, const char* blockMember, uint8_t form = 0) const
    {
        CvarDescriptor copy = *this;
        copy.gpuBlock = block;
        copy.gpuMember = blockMember;
        copy.gpuForm = form;
        return copy;
    }
    constexpr CvarDescriptor alsoFills(const char* block, const char* blockMember) const
    {
        CvarDescriptor copy = *this;
        copy.gpuAlsoBlock = block;
        copy.gpuAlsoMember = blockMember;
        return copy;
    }
    // A float setting that fills an int or uint member, truncated toward zero; without it such a row is a fault.
    constexpr CvarDescriptor truncated() const
    {
        CvarDescriptor copy = *this;
        copy.gpuForm = kTruncatedForm;
        return copy;
    }
};

// Registers the cvar of a row into the node with the row's value and flags; a material row takes `root`. For
// blocks of cvars that several component types embed, registered from a table of rows of their own.
void cvarRegisterRow(Cvar* cvar, const CvarDescriptor& row, CvarTreeNode* node, Material* root = nullptr);

// The cvar a component holds for one of its descriptor rows.
const Cvar& componentCvar(const EngineComponent& component, const CvarDescriptor& row);
Cvar& componentCvar(EngineComponent& component, const CvarDescriptor& row);
// The cvar of the component's declared row of that name, for families whose rows are tables of their own and
// whose code reads a few settings by name; null for a null name or a name no row has.
const Cvar* componentCvar(const EngineComponent& component, const char* name);
Cvar* componentCvar(EngineComponent& component, const char* name);

// One pin of a component type; inputs and outputs take their ids in declaration order.
struct PinDescriptor
{
    const char* name;
    bool output;
    std::array<int32_t, 3> types{}; // an output's type is the first
    uint8_t typeCount = 0;
    bool multi = false;                                       // inputs: more than one connection
    Resource* (*value)(EngineComponent* component) = nullptr; // outputs: the record the pin publishes
};

// A component type: its registry row, its cvars and pins, and the factory the registry calls. A type registers
// its descriptor where it defines it, `const ComponentRegistration registration{&T::descriptor};`.
struct ComponentDescriptor : ComponentRow
{
    ComponentFactory factory;
    std::span<const CvarDescriptor> cvars;
    std::span<const PinDescriptor> pins;
};

// Registers the descriptor's cvars into the component's branch and adds its pins, then lets the component
// finish (OnDeclared) with its branch current. The branch was made current when the component was constructed.
EngineComponent* componentBuild(const ComponentDescriptor& descriptor, EngineComponent* component);

// A component class declared by a descriptor: `static const ComponentDescriptor descriptor` in T.
template <class T> class DeclaredComponent : public EngineComponent
{
  public:
    static EngineComponent* Create(const std::string& name) { return componentBuild(T::descriptor, new T(name)); }

    explicit DeclaredComponent(const std::string& name) : EngineComponent(T::descriptor.type, name)
    {
        beginDeclaredBranch();
    }
};

template <class T>
constexpr ComponentDescriptor describeComponent(const ComponentRow& row, std::span<const CvarDescriptor> cvars,
                                                std::span<const PinDescriptor> pins,
                                                ComponentFactory factory = &DeclaredComponent<T>::Create)
{
    return {row, factory, cvars, pins};
}

// Descriptor rows, one per cvar type; `member` is a Cvar member of the component class.
namespace declare
{
template <class T> constexpr Cvar EngineComponent::*slot(Cvar T::*member)
{
    return static_cast<Cvar EngineComponent::*>(member);
}

template <class Member> struct MemberOf;
template <class Class, class Value> struct MemberOf<Value Class::*>
{
    using Owner = Class;
};
template <class Member> using MemberOwner = typename MemberOf<Member>::Owner;

template <class T>
constexpr CvarDescriptor Float(Cvar T::*member, const char* name, float value, float min, float max, uint8_t flags = 0)
{
    return {.member = slot(member),
            .name = name,
            .type = CvarType::Float,
            .value = {value, 0, 0, 0},
            .min = min,
            .max = max,
            .flags = flags};
}

template <class T> constexpr CvarDescriptor Int(Cvar T::*member, const char* name, int32_t value, uint8_t flags = 0)
{
    return {
        .member = slot(member), .name = name, .type = CvarType::Int, .value = {float(value), 0, 0, 0}, .flags = flags};
}

template <class T> constexpr CvarDescriptor Vec2(Cvar T::*member, const char* name, float x, float y, uint8_t flags = 0)
{
    return {.member = slot(member), .name = name, .type = CvarType::Vec2, .value = {x, y, 0, 0}, .flags = flags};
}

template <class T> constexpr CvarDescriptor Button(Cvar T::*member, const char* name)
{
    return {.member = slot(member), .name = name, .type = CvarType::Button};
}

template <class T> constexpr CvarDescriptor Bool(Cvar T::*member, const char* name, bool value, uint8_t flags = 0)
{
    return {.member = slot(member),
            .name = name,
            .type = CvarType::Bool,
            .value = {value ? 1.0f : 0.0f, 0, 0, 0},
            .flags = flags};
}

template <class T> constexpr CvarDescriptor Color(Cvar T::*member, const char* name, vec4 value, uint8_t flags = 0)
{
    return {.member = slot(member), .name = name, .type = CvarType::Color, .value = value, .flags = flags};
}

template <class T> constexpr CvarDescriptor Vec3(Cvar T::*member, const char* name, vec3 value, uint8_t flags = 0)
{
    return {.member = slot(member),
            .name = name,
            .type = CvarType::Vec3,
            .value = {value.x, value.y, value.z, 0},
            .flags = flags};
}

template <class T>
constexpr CvarDescriptor Enum(Cvar T::*member, const char* name, const char* const* options, int32_t value,
                              uint8_t flags = 0)
{
    return {.member = slot(member),
            .name = name,
            .type = CvarType::Enum,
            .value = {float(value), 0, 0, 0},
            .options = options,
            .flags = flags};
}

template <class T>
constexpr CvarDescriptor ResourceName(Cvar T::*member, const char* name, const char* resourceName, int32_t resourceType,
                                      uint8_t flags = 0)
{
    return {.member = slot(member),
            .name = name,
            .type = CvarType::Resource,
            .text = resourceName,
            .resourceType = resourceType,
            .flags = flags};
}

// A material cvar whose root is a Material* member the component has set before its cvars are registered.
template <auto root> constexpr CvarDescriptor MaterialOf(Cvar MemberOwner<decltype(root)>::*member, const char* name)
{
    using Owner = MemberOwner<decltype(root)>;
    return {.member = slot(member),
            .name = name,
            .type = CvarType::Material,
            .materialRoot = [](EngineComponent* component) { return static_cast<Owner*>(component)->*root; }};
}

// A curve with the default keys (0, 0) and (1, 1), linear.
template <class T> constexpr CvarDescriptor Curve(Cvar T::*member, const char* name, uint8_t flags = 0)
{
    return {.member = slot(member), .name = name, .type = CvarType::Curve, .flags = flags};
}

template <class T> constexpr CvarDescriptor Text(Cvar T::*member, const char* name, const char* text, uint8_t flags = 0)
{
    return {.member = slot(member), .name = name, .type = CvarType::Text, .text = text, .flags = flags};
}

// Rows of settings the component keeps for its row (no member): those that only a shader reads.
inline constexpr Cvar EngineComponent::*kRowCvar = nullptr;
constexpr CvarDescriptor Float(const char* name, float value, float min, float max, uint8_t flags = 0)
{
    return Float(kRowCvar, name, value, min, max, flags);
}
constexpr CvarDescriptor Int(const char* name, int32_t value, uint8_t flags = 0)
{
    return Int(kRowCvar, name, value, flags);
}
constexpr CvarDescriptor Bool(const char* name, bool value, uint8_t flags = 0)
{
    return Bool(kRowCvar, name, value, flags);
}
constexpr CvarDescriptor Color(const char* name, vec4 value, uint8_t flags = 0)
{
    return Color(kRowCvar, name, value, flags);
}
constexpr CvarDescriptor Vec3(const char* name, vec3 value, uint8_t flags = 0)
{
    return Vec3(kRowCvar, name, value, flags);
}
constexpr CvarDescriptor Vec2(const char* name, float x, float y, uint8_t flags = 0)
{
    return Vec2(kRowCvar, name, x, y, flags);
}
constexpr CvarDescriptor Enum(const char* name, const char* const* options, int32_t value, uint8_t flags = 0)
{
    return Enum(kRowCvar, name, options, value, flags);
}
constexpr CvarDescriptor ResourceName(const char* name, const char* resourceName, int32_t resourceType,
                                      uint8_t flags = 0)
{
    return ResourceName(kRowCvar, name, resourceName, resourceType, flags);
}
constexpr CvarDescriptor Text(const char* name, const char* text, uint8_t flags = 0)
{
    return Text(kRowCvar, name, text, flags);
}

constexpr PinDescriptor Input(const char* name, std::initializer_list<int32_t> types, bool multi)
{
    PinDescriptor pin{.name = name, .output = false, .multi = multi};
    for (int32_t type : types)
        pin.types[pin.typeCount++] = type;
    return pin;
}

constexpr PinDescriptor Output(const char* name, int32_t type)
{
    return {.name = name, .output = true, .types = {type}, .typeCount = 1};
}

// An output that publishes a record member of the component.
template <auto record> constexpr PinDescriptor Output(const char* name, int32_t type)
{
    using Owner = typename MemberOf<decltype(record)>::Owner;
    PinDescriptor pin = Output(name, type);
    pin.value = [](EngineComponent* component) -> Resource* { return &(static_cast<Owner*>(component)->*record); };
    return pin;
}
} // namespace declare
