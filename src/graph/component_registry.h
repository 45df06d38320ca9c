#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;

enum class ComponentKind : int32_t
{
    Value = 0,
    Geometry = 1,
    Particles = 2,
    Image = 3,
    System = 4,
    Instancing = 5,
    Resource = 6,
    Light = 7,
    Camera = 8,
    ModifierFactor = 9,
    Operator = 10,
};

// Makes a component of the row's class with its pins and its cvar branch; null on failure.
using ComponentFactory = EngineComponent* (*)(const std::string& name);

struct ComponentTypeInfo
{
    const char* typeName; // the key in graph files; compared exactly
    ComponentKind kind;
    const char* displayName;
    ComponentFactory factory = nullptr; // none until the class registers it
};

constexpr int32_t kComponentTypeCount = 125;

// Row i describes type id i.
extern const std::array<ComponentTypeInfo, kComponentTypeCount>& ComponentRegistry;

// The component classes hand their factories in at start-up, before any graph is loaded.
void componentRegistrySetFactory(int32_t typeId, ComponentFactory factory);
// The first row with exactly that type name; null when none matches.
const ComponentTypeInfo* componentRegistryFind(const std::string& typeName);
// Null outside 0 .. 124.
const ComponentTypeInfo* componentRegistryAt(int32_t typeId);
// Type ids of the creatable rows of one kind, in id order.
std::vector<int32_t> componentRegistryListByKind(ComponentKind kind);
// Null, without a message, for an unknown type name, a row without a factory or a failing factory.
EngineComponent* componentRegistryCreate(const std::string& typeName, const std::string& name);
