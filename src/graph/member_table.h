#pragma once
// Families of component types served by one class: each row of a member table is one registered type, built by
// the class from its row and the component name.
#include "graph/component_descriptor.h"

#include <array>
#include <iterator>
#include <utility>

// A row's pins are its `pins` unless the table names a function that gives them.
struct RowPins
{
    template <class Member> auto operator()(const Member& member) const { return member.pins; }
};

template <class Component, const auto& members, auto pinsOf = RowPins{}> class MemberTable
{
  public:
    static constexpr size_t kCount = std::size(members);

    static const std::array<ComponentDescriptor, kCount>& descriptors()
    {
        static const auto all = describe(std::make_index_sequence<kCount>());
        return all;
    }

  private:
    template <size_t Row> static EngineComponent* create(const std::string& name)
    {
        return componentBuild(descriptors()[Row], new Component(members[Row], name));
    }

    template <size_t... Rows> static std::array<ComponentDescriptor, kCount> describe(std::index_sequence<Rows...>)
    {
        return {ComponentDescriptor{members[Rows].row, &create<Rows>, members[Rows].cvars, pinsOf(members[Rows])}...};
    }
};
