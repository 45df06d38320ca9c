/*
 * Keeps the one table of component types, an ordered map from type id to row, and makes components
 * from it. The table is seeded on first use with the rows that have no class;
 * ComponentRegistration objects then add descriptors during static initialisation and end the
 * program on a clash. Lookups by name, id or kind read the same map, and creation goes through a
 * row's factory. Nothing here locks, so changes to the table must not overlap with readers on
 * other threads.
 */
#include "graph/component_registry.h"

#include "graph/component_descriptor.h"
#include "graph/component_registry_testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
using K = ComponentKind;
using T = ComponentType;

// Types that files may name but that no class makes: loading knows them (and keeps a project's entries of them
// quietly), nothing creates them. Invalid and Any are the pin types' sentinels.
const ComponentRow kTypesWithoutClass[] = {
    {T::Object, "Object", K::Geometry, "Object"},
    {T::DestroyModifier, "DestroyModifier", K::System, "Mesh Modifier: Destroy"},
    {T::GlobalParticles, "GlobalParticles", K::Particles, "Global Particles"},
    {T::ParticleRendererTrails, "ParticleRendererTrails", K::Particles, "Particle Renderer: Trails"},
    {T::TextObject, "TextObject", K::Geometry, "Object: Test"},
    {T::TextureGeneratorKinect, "TextureGeneratorKinect", K::Image, "Texture Generator: Kinect"},
    {T::Invalid, "Invalid", K::System, "Invalid"},
    {T::Any, "Any", K::System, "Any"},
};

// Made on first use: types register from static objects in any order.
ComponentRows::Map& rows()
{
    static ComponentRows::Map all = []
    {
        ComponentRows::Map seeded;
        // A seeded row gets no factory and no descriptor, which is what keeps it out of creation
        // and of the kind lists.
        for (const ComponentRow& row : kTypesWithoutClass)
            seeded.emplace(int32_t(row.type), ComponentTypeInfo{row});
        return seeded;
    }();
    return all;
}

const ComponentTypeInfo* findByName(const char* typeName)
{
    // The map is keyed by id, so a name costs a scan of the rows; a null typeName must not get
    // here.
    for (const auto& [id, row] : rows())
        if (std::strcmp(row.typeName, typeName) == 0)
            return &row;
    return nullptr;
}

void registerOrEnd(const ComponentDescriptor& descriptor)
{
    if (componentRegistryRegister(descriptor))
        return;
    std::fprintf(stderr, "Component type %d <%s> is already taken: its id or its type name is another type's\n",
                 int(descriptor.type), descriptor.typeName);
    std::abort();
}
} // namespace

const ComponentTypeInfo& ComponentRows::operator[](size_t typeId) const { return rows().at(int32_t(typeId)); }
ComponentRows::Iterator ComponentRows::begin() const { return Iterator(rows().begin()); }
ComponentRows::Iterator ComponentRows::end() const { return Iterator(rows().end()); }
size_t ComponentRows::size() const { return rows().size(); }

bool componentRegistryRegister(const ComponentDescriptor& descriptor)
{
    // The map would refuse a taken id by itself, but not a taken name under a new id, hence both
    // checks before the insert.
    if (rows().contains(int32_t(descriptor.type)) || findByName(descriptor.typeName))
        return false;
    rows().emplace(int32_t(descriptor.type), ComponentTypeInfo{descriptor, descriptor.factory, &descriptor});
    return true;
}

void componentRegistryRemove(ComponentType type) { rows().erase(int32_t(type)); }

ComponentFactory componentRegistrySetFactory(ComponentType type, ComponentFactory factory)
{
    const auto found = rows().find(int32_t(type));
    if (found == rows().end())
        return nullptr;
    // Swaps the row's copy; the factory in the descriptor stays as registered.
    return std::exchange(found->second.factory, factory);
}

const ComponentTypeInfo* componentRegistryFind(const std::string& typeName) { return findByName(typeName.c_str()); }

const ComponentTypeInfo* componentRegistryAt(int32_t typeId)
{
    const auto found = rows().find(typeId);
    return found == rows().end() ? nullptr : &found->second;
}

std::vector<int32_t> componentRegistryListByKind(ComponentKind kind)
{
    // Rows without a factory are skipped: Invalid and Any, as seeded, do not show up under System.
    std::vector<int32_t> ids;
    for (const auto& [id, row] : rows())
        if (row.kind == kind && row.factory)
            ids.push_back(id);
    return ids;
}

EngineComponent* componentRegistryCreate(const std::string& typeName, const std::string& name)
{
    const ComponentTypeInfo* row = componentRegistryFind(typeName);
    if (!row || !row->factory)
        return nullptr;
    return row->factory(name);
}

ComponentRegistration::ComponentRegistration(std::initializer_list<const ComponentDescriptor*> descriptors)
{
    for (const ComponentDescriptor* descriptor : descriptors)
        registerOrEnd(*descriptor);
}

ComponentRegistration::ComponentRegistration(std::span<const ComponentDescriptor> descriptors)
{
    for (const ComponentDescriptor& descriptor : descriptors)
        registerOrEnd(descriptor);
}
