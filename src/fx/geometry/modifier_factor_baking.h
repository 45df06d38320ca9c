#pragma once
// The factor of an injected chain, evaluated for every vertex of a geometry on the GPU and stored in the
// geometry's "VTXCustom0", where later consumers read it as a vertex attribute.
#include <string>

struct GeometryInformation;
struct ShaderProgram;
struct VertexModifierProgram;

// The chain's program, built on the first use of its pair of blocks and kept for the run under the key
// transform block + params block; a program that failed to compile stays in the cache.
ShaderProgram* modifierFactorBakingProgram(const VertexModifierProgram& chain);
std::string modifierFactorBakingKey(const VertexModifierProgram& chain);

void EvaluateAndStoreModifierFactor(GeometryInformation* geometry, VertexModifierProgram* chain);
