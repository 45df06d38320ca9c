/*
 * Runs a bump allocator whose position lives in a small GPU buffer, so the CPU learns neither
 * offsets nor sizes. Init creates the program, the pool and the info buffer on first use.
 * ResetFrame rewinds the counters, and Allocate then records one compute dispatch per geometry.
 */
#include "engine/api/gpu_only_allocator.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_program.h"

#include <cstring>

ShaderProgram* GPUOnlyMemoryAllocator::program = nullptr;
GpuBufferHandle* GPUOnlyMemoryAllocator::data = nullptr;
GpuBufferHandle* GPUOnlyMemoryAllocator::info = nullptr;
uint32_t GPUOnlyMemoryAllocator::allocationCount = 0;

namespace
{
constexpr uint64_t kInfoBytes = 16;
// A program that failed to load is not loaded again on every allocation.
bool programMade = false;

// Changes the CPU shadow alone; a gpubufferWrite has to follow. The word must be below 4, as the
// buffer holds 16 bytes.
void writeInfoWord(uint32_t word, uint32_t value)
{
    memcpy(GPUOnlyMemoryAllocator::info->shadow.get() + 4 * word, &value, 4);
}
} // namespace

void GPUOnlyMemoryAllocator::Init()
{
    if (!programMade)
    {
        program = shaderCreateComputeProgram("shaders/memory_allocation.comp",
                                             {{"GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE", "main"}});
        programMade = true;
    }
    if (!data)
        data = gpubufferCreateAllocatorPool("GPUOnlyMemoryAllocator::Data");
    // Comes after the pool, whose size it reads: 512000000 bytes give 128000000 words.
    if (!info)
    {
        info = gpubufferCreate("GPUOnlyMemoryAllocator::Info", kInfoBytes);
        // The program refuses allocations beyond the pool, whose size depends on the device.
        writeInfoWord(2, uint32_t(data->size / 4));
        gpubufferWrite(info, 0, kInfoBytes, info->shadow.get());
    }
}

uint32_t GPUOnlyMemoryAllocator::Allocate(const BufferRange& geometry)
{
    Init();
    // Must follow Init, because InfoBinding yields a null buffer of size 0 before the info buffer
    // exists.
    const auto [infoName, infoRange] = InfoBinding();
    RenderContext context;
    if (BeginRenderCompute(context, program))
    {
        BindBuffers(context, {{"GeometryInformationBuffer", geometry}, {infoName, infoRange}});
        Dispatch(context, 1, 1, 1);
        // The next allocation reads the counters that this one advanced.
        BarrierBoundResources(context);
    }
    EndRender(context);
    return allocationCount++;
}

std::pair<std::string, BufferRange> GPUOnlyMemoryAllocator::InfoBinding()
{
    return {"GPUOnlyMemoryAllocatorInfoBuffer", {info, info ? uint32_t(info->size) : 0, 0}};
}

void GPUOnlyMemoryAllocator::ResetFrame()
{
    Init();
    // Word 2, the pool size, keeps its value in the shadow and is uploaded again with the rest.
    writeInfoWord(0, 0);
    writeInfoWord(1, 0);
    gpubufferWrite(info, 0, kInfoBytes, info->shadow.get());
    allocationCount = 0;
}
