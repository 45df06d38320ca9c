/*
 * Creates the storage of a GPU hash table and records the small GPU jobs that prepare it. Both
 * initializers choose buffers and a capacity, then run Setup, which has a compute program write
 * the slot count into the key buffer's header. Neither calls Clear, so emptying the slots is a
 * separate step for the owner.
 */
#include "engine/api/gpu_hash_map.h"

#include "engine/api/cached_buffer_pool.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_program.h"

#include <algorithm>

namespace
{
// Shared by every map; made by the first map of the run.
ShaderProgram* setupProgram = nullptr;
// A flag apart from the pointer, so that creation is tried once whatever it returns.
bool setupProgramMade = false;

void makeSetupProgram()
{
    if (setupProgramMade)
        return;
    setupProgram = shaderCreateComputeProgram("shaders/hashmap.glsl", {{"GPU_HASHMAP_MAIN_SETUP", "main"}});
    setupProgramMade = true;
}
} // namespace

void GPUHashMap::Init(const std::string& name)
{
    kind = 0;
    capacity = kOwnCapacity;
    keys = gpubufferCreateGPUOnly(name, kHeaderBytes + 8ull * uint64_t(capacity));
    values = gpubufferCreateGPUOnly(name, 4ull * uint64_t(capacity));
    makeSetupProgram();
    Setup(capacity);
}

void GPUHashMap::InitPooled()
{
    kind = 1;
    capacity = kPooledCapacity;
    keys = cachedBufferAcquire();
    values = nullptr;
    makeSetupProgram();
    Setup(capacity);
}

void GPUHashMap::Setup(int32_t slots)
{
    if (!keys)
        return;
    // Clear reads this count too, so a smaller Setup also shortens the next fill.
    slotsInUse = std::clamp(slots, 1, capacity);
    const GPUHashMapSetupParams params = {{uint32_t(slotsInUse), 0, 0, 0}};
    RenderContext context;
    if (BeginRenderCompute(context, setupProgram))
    {
        BindBuffers(context, {{"GPUHashMapSetupParamsBuffer", bufferRangeFromData(&params, sizeof(params))},
                              {"GPUHashMapHeaderBuffer", {keys, uint32_t(keys->size), 0}}});
        Dispatch(context, 1, 1, 1);
        BarrierBoundResources(context);
    }
    EndRender(context);
}

void GPUHashMap::Clear()
{
    // Guards the unsigned subtraction below, which would wrap for a buffer smaller than the
    // header.
    if (!keys || keys->size <= kHeaderBytes)
        return;
    // Capped by the real buffer size, which for a pooled buffer is not set here. With 1000 slots
    // in use the fill covers 8000 bytes from byte 16.
    const uint64_t bytes = std::min<uint64_t>(8ull * uint64_t(slotsInUse), keys->size - kHeaderBytes);
    RenderContext context;
    if (BeginRenderTransfer(context))
        gpubufferFill(context, keys, kHeaderBytes, uint32_t(bytes), 0xFFFFFFFFu);
    EndRender(context);
}
