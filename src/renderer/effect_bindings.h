#pragma once
#include "engine/api/resource_binding.h"

#include <cstdint>
#include <string>
#include <utility>

struct GeometryInformation;
struct GPUHashMap;
class InstanceBufferSet;
struct ParticleBuffers;
struct RaytracePartition;
struct ShaderProgram;

// The buffers many effect components bind by the names their shaders declare. Each adds whole buffers to the
// map and returns it, so calls chain. Buffers whose owners do not exist yet (no partition, a null partition) are
// bound as the zeroed stand-in buffer, so that programs declaring them still run.

// "MaterialPropertiesDataBuffer" and "LightPropertiesBuffer": the frame's material and light records.
BufferBindings fxBindMaterialAndLightBuffers();
// "GlobalVariablesBuffer" (a test holds it against the blocks that read it).
struct GlobalVariables
{
    float a;
    float time; // the engine's
    float b;
    uint32_t frame;
};
// "GlobalVariablesBuffer": {a, engine time, b, frame number}, a copy held by the map itself.
BufferBindings& fxBindGlobalVariables(BufferBindings& bindings, std::pair<float, float> values);
// Every optional attribute name to the dummy attribute buffer, then the mesh's own attributes and its
// "GeometryInformationBuffer", all behind the prefix.
BufferBindings& fxBindGeometryInformationPrefixed(const GeometryInformation* geometry, BufferBindings& bindings,
                                                  const std::string& prefix);
BufferBindings& fxBindGeometryInformation(BufferBindings& bindings, const GeometryInformation* geometry);
// "{prefix}HashMapKeysBuffer" and "{prefix}HashMapValuesBuffer": the map's header-and-keys and values buffers.
BufferBindings& fxBindHashMap(BufferBindings& bindings, const GPUHashMap& hashMap, const std::string& prefix);
// The set's buffers, or the default one-instance set for null.
BufferBindings& fxBindInstances(BufferBindings& bindings, const InstanceBufferSet* set);
// "ParticlePositionsData", "ParticlePrevPositionsData" (the positions again without history) and
// "ParticleStatesData", whole.
BufferBindings& fxBindParticleBuffers(BufferBindings& bindings, const ParticleBuffers& buffers);
BufferBindings& fxBindTransformedGeometry(BufferBindings& bindings, const RaytracePartition* partition);
// "VoxelLightBuffer", then everything fxBindTransformedGeometry binds.
BufferBindings& fxBindVoxelLighting(BufferBindings& bindings, const RaytracePartition* partition);
// A block the program declares but the pass writes nothing into: zeros of the size the program declares (none
// without the program).
BufferBindings& fxBindUnreadBlock(BufferBindings& bindings, const ShaderProgram* program, const char* block);

// The renderer hands in where it keeps the frame's material and light ranges; a range it has not filled yet is
// bound as the stand-in.
void fxSetMaterialAndLightRanges(const BufferRange* material, const BufferRange* light);
