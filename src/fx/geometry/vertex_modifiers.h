#pragma once
// The vertex modifiers: rows of the modifier-factor mechanism that publish "vm" records, whose code the mesh
// renderers, primitives and geometry nodes run on every vertex they draw or build.
#include "fx/instancing/modifier_factors.h"

#include <span>

// Every vertex modifier, in registry order.
std::span<const FactorMember> vertexModifierMembers();
