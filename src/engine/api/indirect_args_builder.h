#pragma once
#include "engine/api/gpu_buffer.h"

#include <array>
#include <cstdint>

struct ShaderProgram;

// Indirect draw and dispatch records written on the GPU from counts that never travel to the CPU. Each build is
// one single-group dispatch followed by a barrier, so the record is ready for the caller's indirect command.
// A build that cannot run leaves a zeroed record: an indirect command then does nothing instead of reading
// whatever the ring held.
class IndirectArgsBuilder
{
  public:
    enum Program
    {
        DrawElementsFromBuffer = 0,
        DrawTrianglesFromGeometry,
        DrawPointsFromGeometry,
        DrawArraysFromBuffer, // made like the others; no build uses it
        DispatchFromBuffer,
        DispatchFromTransformedGeometry,
        ProgramCount,
    };

    // Makes the programs once; start-up calls it after the device exists.
    static void Init();

    static std::array<ShaderProgram*, ProgramCount> programs;
    static bool initialised;
};

// The block of each build program: one vector of four words, each program reading the words it documents; the
// dispatch-from-buffer block keeps two vectors more in reserve. A test holds both against the programs' blocks.
struct IndirectBuildParams
{
    uint32_t buildParams[4];
};
struct IndirectDispatchBuildParams
{
    uint32_t buildParams[4];
    uint32_t reserved[8];
};

// Record `record` (20 bytes) of args: 3 x the count at word sourceWord of source, the instance count.
void buildDrawElementsIndirectFromBuffer(const BufferRange& args, uint32_t record, const BufferRange& instanceParams,
                                         GpuBufferHandle* source, uint32_t sourceWord);
// One indexed record per surface 0 .. lastSurface of the geometry record.
void buildDrawTrianglesIndirectFromGeometry(const BufferRange& args, const BufferRange& instanceParams,
                                            const BufferRange& geometry, uint32_t lastSurface);
// One draw record (16 bytes) of the geometry's vertices.
void buildDrawPointsIndirectFromGeometry(const BufferRange& args, const BufferRange& instanceParams,
                                         const BufferRange& geometry);
// One dispatch record (12 bytes) for the count at word value of source times the instance count, 64 a group.
void buildDispatchIndirectFromBuffer(const BufferRange& args, const BufferRange& instanceParams,
                                     GpuBufferHandle* source, uint32_t value);
// The same for the transformed faces of instance value of the ray-trace partition's location records.
void buildDispatchIndirectFromTransformedGeometry(const BufferRange& args, const BufferRange& instanceParams,
                                                  GpuBufferHandle* source, uint32_t value);
