/*
 * Fills name-to-buffer maps for the shaders of effect passes, with a shared fallback buffer where
 * a source is missing. Entries are assigned by name, so a later call replaces what an earlier one
 * put under the same name, and the geometry binding relies on this. The material and light ranges
 * are kept between calls as pointers; until they are set and filled, their names get the fallback.
 */
#include "renderer/effect_bindings.h"

#include "core/clock.h"
#include "engine/api/gpu_hash_map.h"
#include "engine/api/gpu_only_allocator.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/particle_buffers.h"
#include "renderer/raytrace_partition.h"
#include "scene/geometry_information.h"
#include "shaders/shader_program.h"
#include "shaders/shader_reflection.h"

#include <algorithm>
#include <array>

namespace
{
// Borrowed pointers, not copies: the ranges are read at bind time, so their owner can refill them
// without setting them again, but they must outlive the binds.
const BufferRange* materialRange = nullptr;
const BufferRange* lightRange = nullptr;

BufferRange wholeBuffer(GpuBufferHandle* buffer)
{
    // The swap comes before the size is read, so null gives the fallback with the fallback's own
    // size.
    if (!buffer)
        buffer = bufferFallback();
    return {buffer, uint32_t(buffer->size), 0};
}

BufferRange filledOrFallback(const BufferRange* range)
{
    // Either a buffer or a data pointer makes a range count as filled.
    if (range && (range->buffer || range->data))
        return *range;
    return wholeBuffer(nullptr);
}

void bindFallbacks(BufferBindings& bindings, const std::string& prefix, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        bindings[prefix + name] = wholeBuffer(nullptr);
}
} // namespace

void fxSetMaterialAndLightRanges(const BufferRange* material, const BufferRange* light)
{
    materialRange = material;
    lightRange = light;
}

BufferBindings fxBindMaterialAndLightBuffers()
{
    // Starts a new map instead of extending the caller's. The result has to be stored in a
    // variable before the other functions can add to it, since they take a non-const reference.
    BufferBindings bindings;
    bindings["MaterialPropertiesDataBuffer"] = filledOrFallback(materialRange);
    bindings["LightPropertiesBuffer"] = filledOrFallback(lightRange);
    return bindings;
}

BufferBindings& fxBindGlobalVariables(BufferBindings& bindings, std::pair<float, float> values)
{
    // The order follows the members of GlobalVariables, with the time between the two values: the
    // pair (2, 5) gives {2, time, 5, frame}.
    const GlobalVariables record = {values.first, engineTime(1.0f), values.second, renderFrameNumber};
    bindings["GlobalVariablesBuffer"] = bufferRangeFromValue(&record, sizeof(record));
    return bindings;
}

BufferBindings& fxBindGeometryInformationPrefixed(const GeometryInformation* geometry, BufferBindings& bindings,
                                                  const std::string& prefix)
{
    // Storage from the pool is found through the record's offsets: every attribute name is the pool, also
    // those the GPU added beyond the layout the geometry was made with.
    if (geometry->storageOnGpu)
    {
        for (const char* name : {"VTXCoords", "VTXNormals", "VTXAlbedo", "VTXUV0", "VTXUV1", "VTXBonesWeights",
                                 "VTXCustom0", "VTXCustom1"})
            bindings[prefix + name] = wholeBuffer(GPUOnlyMemoryAllocator::data);
        bindings[prefix + "GeometryInformationBuffer"] = wholeBuffer(geometry->gpuRecord);
        return bindings;
    }
    const BufferRange standIn = wholeBuffer(geometryDummyAttribute());
    for (const char* name : {"VTXAlbedo", "VTXNormals", "VTXUV0", "VTXUV1", "VTXCustom0", "VTXCustom1"})
        bindings[prefix + name] = standIn;
    for (size_t i = 0; i < geometry->attributes.size() && i < geometry->attributeBuffers.size(); ++i)
        bindings[prefix + geometry->attributes[i].name] = wholeBuffer(geometry->attributeBuffers[i]);
    bindings[prefix + "GeometryInformationBuffer"] = wholeBuffer(geometry->gpuRecord);
    return bindings;
}

BufferBindings& fxBindGeometryInformation(BufferBindings& bindings, const GeometryInformation* geometry)
{
    return fxBindGeometryInformationPrefixed(geometry, bindings, "");
}

BufferBindings& fxBindHashMap(BufferBindings& bindings, const GPUHashMap& hashMap, const std::string& prefix)
{
    // A pooled map has no values buffer: the stand-in takes its place.
    bindings[prefix + "HashMapKeysBuffer"] = wholeBuffer(hashMap.keys);
    bindings[prefix + "HashMapValuesBuffer"] = wholeBuffer(hashMap.values);
    return bindings;
}

BufferBindings& fxBindInstances(BufferBindings& bindings, const InstanceBufferSet* set)
{
    if (set)
        set->Bind(bindings, "");
    else
        BindDefaultInstanceBufferSet(bindings, "");
    return bindings;
}

BufferBindings& fxBindParticleBuffers(BufferBindings& bindings, const ParticleBuffers& buffers)
{
    bindings["ParticlePositionsData"] = wholeBuffer(buffers.positions);
    // With the current positions under both names, a shader that subtracts them gets no motion.
    bindings["ParticlePrevPositionsData"] =
        wholeBuffer(buffers.prevPositions ? buffers.prevPositions : buffers.positions);
    bindings["ParticleStatesData"] = wholeBuffer(buffers.states);
    return bindings;
}

BufferBindings& fxBindTransformedGeometry(BufferBindings& bindings, const RaytracePartition* partition)
{
    if (!partition)
    {
        // The same nine names as bound below; a name added there is needed here too, or it stays
        // unbound without a partition.
        bindFallbacks(bindings, "",
                      {"VoxelOcclusionBuffer", "BBoxBuffer", "InVertexBuffer", "TransformedDataFacesBuffer",
                       "TransformedDataIndexBuffer", "TransformedDataGeometryBuffer", "FacesLinkedListBuffer",
                       "FacesLinkedListTailsBuffer", "TransformedDataLocationBuffer"});
        return bindings;
    }
    bindings["VoxelOcclusionBuffer"] = wholeBuffer(partition->voxelOcclusionBuffer);
    bindings["BBoxBuffer"] = wholeBuffer(partition->bboxBuffer);
    bindings["InVertexBuffer"] = wholeBuffer(partition->geometryBuffer);
    bindings["TransformedDataFacesBuffer"] = wholeBuffer(partition->facesBuffer);
    bindings["TransformedDataIndexBuffer"] = wholeBuffer(partition->indexBuffer);
    // The same buffer as InVertexBuffer, so both names show the same contents.
    bindings["TransformedDataGeometryBuffer"] = wholeBuffer(partition->geometryBuffer);
    bindings["FacesLinkedListBuffer"] = wholeBuffer(partition->faceListBuffer);
    bindings["FacesLinkedListTailsBuffer"] = wholeBuffer(partition->faceListTailsBuffer);
    bindings["TransformedDataLocationBuffer"] = wholeBuffer(partition->locationBuffer);
    return bindings;
}

BufferBindings& fxBindVoxelLighting(BufferBindings& bindings, const RaytracePartition* partition)
{
    if (partition)
    {
        bindings["VoxelLightBuffer"] = wholeBuffer(partition->voxelColorsBuffer);
        bindings["VoxelBlocksBuffer"] = wholeBuffer(partition->voxelBlocksBuffer);
    }
    else
        bindFallbacks(bindings, "", {"VoxelLightBuffer", "VoxelBlocksBuffer"});
    return fxBindTransformedGeometry(bindings, partition);
}

BufferBindings& fxBindUnreadBlock(BufferBindings& bindings, const ShaderProgram* program, const char* block)
{
    // Larger than any uniform block a device must allow; kept, since a binding reads its bytes when bound.
    static const std::array<uint8_t, 65536> zeros{};
    const BlockLayoutInfo* layout = shaderProgramBlockLayout(program, block);
    // The cap keeps the range inside the array: a block of 80 bytes gets 80 zeros, one of 70000
    // gets 65536. A null layout gives length 0.
    bindings[block] = bufferRangeFromData(zeros.data(), layout ? std::min<uint32_t>(layout->size, zeros.size()) : 0);
    return bindings;
}
