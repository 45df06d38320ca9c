/*
 * Tests the helpers that GPU passes share: the pool of cached buffers, the per-frame allocator for
 * GPU-only geometry and the hash map built on storage buffers. Handles come from the helpers or
 * from small geometry records, and results are read back as words and compared with numbers worked
 * out by hand. The pool and the allocator are global, so the tests use sizes relative to the start
 * or begin a new frame. The pooled hash map takes its keys buffer from the cached pool and has to
 * be given back there.
 */
#include "asset_shader_test.h"
#include "engine/api/cached_buffer_pool.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/gpu_hash_map.h"
#include "engine/api/gpu_only_allocator.h"
#include "engine/api/grd_context.h"
#include "engine/api/resource_binding.h"
#include "gpu_test_helpers.h"
#include "shaders/shader_program.h"
#include "system/vulkan/vulkan_startup.h"

#include <fmt/format.h>

#include <set>

namespace
{
// Trailing bytes that do not fill a word are dropped.
std::vector<uint32_t> words(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A geometry record with a vertex count and per-slot strides.
GpuBufferHandle* geometryRecord(uint32_t vertexCount, std::vector<std::pair<int, uint32_t>> strides)
{
    // The record is 108 words. Word 0 is the vertex count, and attribute slot s owns four words
    // from 12 + 4s: the first receives its place in the pool and the second is the stride in
    // words.
    std::vector<uint32_t> record(432 / 4, 0);
    record[0] = vertexCount;
    for (auto [slot, stride] : strides)
        record[12 + 4 * slot + 1] = stride;
    GpuBufferHandle* buffer = gpubufferCreateGPUOnly("test:record", 432);
    gpubufferWrite(buffer, 0, 432, record.data());
    return buffer;
}

// The size is cut to 32 bits, so this suits only buffers below 4 GiB.
BufferRange whole(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

using WorkHelpersTest = AssetShaderTest;
} // namespace

TEST_F(WorkHelpersTest, CachedBuffersAreHandedOutExclusivelyAndRecycledAfterRelease)
{
    // The pool outlives a test and may already hold buffers, so names and counts are checked
    // relative to this size.
    const size_t before = cachedBufferPool.size();
    GpuBufferHandle* first = cachedBufferAcquire();
    GpuBufferHandle* second = cachedBufferAcquire();
    ASSERT_NE(first, second);
    EXPECT_EQ(gpubufferLookup(first->id).name, fmt::format("CachedBuffer {0}", before));
    EXPECT_EQ(gpubufferLookup(second->id).name, fmt::format("CachedBuffer {0}", before + 1));
    // 16777232 is 16 + 8 x 2097152, a header and one key entry for each slot of a pooled hash map.
    EXPECT_EQ(first->size, 16777232u);
    EXPECT_EQ(gpubufferLookup(second->id).size, 16777232u);

    GpuBufferHandle stranger;
    cachedBufferRelease(&stranger); // not pooled: nothing changes
    EXPECT_EQ(cachedBufferPool.size(), before + 2);
    // A released buffer stays in the pool and is the next one handed out, so the pool does not
    // grow.
    cachedBufferRelease(first);
    EXPECT_EQ(cachedBufferAcquire(), first);
    EXPECT_EQ(cachedBufferPool.size(), before + 2);
    // All pooled buffers are in use again at this point, so a third one has to be created.
    GpuBufferHandle* third = cachedBufferAcquire();
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(cachedBufferPool.size(), before + 3);
}

TEST_F(WorkHelpersTest, GpuOnlyAllocatorPlacesAttributesInThePoolAndRestartsEveryFrame)
{
    // Mesh a needs 10 x 3 + 10 x 2 = 50 words, or 200 bytes. Mesh b needs 4 x 3 = 12 words and
    // goes right behind it.
    GpuBufferHandle* a = owned(geometryRecord(10, {{0, 3}, {3, 2}}));
    GpuBufferHandle* b = owned(geometryRecord(4, {{0, 3}}));
    // Larger than any pool: refused, and its vertex count goes to 0 so that nothing reads past the pool.
    GpuBufferHandle* huge = owned(geometryRecord(0xF0000000u, {{0, 3}}));

    // The return value is the number of the request within the frame. The refused mesh uses up a
    // number too.
    EXPECT_EQ(GPUOnlyMemoryAllocator::Allocate(whole(a)), 0u);
    EXPECT_EQ(GPUOnlyMemoryAllocator::Allocate(whole(b)), 1u);
    EXPECT_EQ(GPUOnlyMemoryAllocator::Allocate(whole(huge)), 2u);
    EXPECT_EQ(GPUOnlyMemoryAllocator::InfoBinding().first, "GPUOnlyMemoryAllocatorInfoBuffer");
    // The pool is bound whole: it never exceeds what one storage-buffer binding may cover.
    EXPECT_EQ(GPUOnlyMemoryAllocator::data->size, gpuCapacities.allocatorPoolBytes);
    EXPECT_LE(GPUOnlyMemoryAllocator::data->size, vulkanGlobals.device->properties.limits.maxStorageBufferRange);

    std::vector<uint32_t> ra = words(readBack(a, 432));
    EXPECT_EQ(ra[12], 0u);       // slot 0 at word 0 of the pool
    EXPECT_EQ(ra[12 + 12], 30u); // slot 3 after 10 x 3 words
    EXPECT_EQ(ra[6], 200u);      // bytes of this mesh
    EXPECT_EQ(ra[7], 200u);      // bytes in use
    // b starts at word 50, and the bytes in use after it are 200 + 48 = 248.
    std::vector<uint32_t> rb = words(readBack(b, 432));
    EXPECT_EQ(rb[12], 50u);
    EXPECT_EQ(rb[7], 248u);
    // The refused mesh reports no vertices and no bytes.
    std::vector<uint32_t> rh = words(readBack(huge, 432));
    EXPECT_EQ(rh[0], 0u);
    EXPECT_EQ(rh[6], 0u);
    std::vector<uint32_t> info = words(readBack(GPUOnlyMemoryAllocator::info, 16));
    // Word 0 counts the words in use, 50 + 12. Word 1 counts the meshes placed, without the
    // refused one, and word 2 is the pool's size in words.
    EXPECT_EQ(info[0], 62u);
    EXPECT_EQ(info[1], 2u);
    EXPECT_EQ(info[2], uint32_t(GPUOnlyMemoryAllocator::data->size / 4));

    // A new frame starts again at request 0 and word 0, so placements from the previous frame no
    // longer hold. The new mesh takes 2 x 3 words, which is 24 bytes.
    GFXAPI::GetDeviceContext().beginNextFrame();
    GpuBufferHandle* c = owned(geometryRecord(2, {{1, 3}}));
    EXPECT_EQ(GPUOnlyMemoryAllocator::Allocate(whole(c)), 0u);
    std::vector<uint32_t> rc = words(readBack(c, 432));
    EXPECT_EQ(rc[12 + 4], 0u);
    EXPECT_EQ(rc[7], 24u);
    EXPECT_EQ(words(readBack(GPUOnlyMemoryAllocator::info, 16))[1], 1u);
}

TEST_F(WorkHelpersTest, OwnHashMapIsSetUpAndClearKeepsTheHeader)
{
    GPUHashMap map;
    map.Init("test:map");
    EXPECT_EQ(map.kind, 0);
    EXPECT_EQ(map.capacity, 4194304);
    // The keys buffer is a 16 byte header plus 8 bytes for each of 4194304 slots. The values
    // buffer has 4 bytes for each slot.
    ASSERT_EQ(map.keys->size, 33554448u);
    ASSERT_EQ(map.values->size, 16777216u);
    EXPECT_EQ(gpubufferLookup(map.values->id).name, "test:map");

    // After Init the key entries are zero, whereas Clear sets them to 0xFF.
    const std::vector<uint8_t> fresh = readBack(map.keys, map.keys->size);
    EXPECT_EQ(words({fresh.begin(), fresh.begin() + 16}), (std::vector<uint32_t>{4194304, 64, 0, 0}));
    EXPECT_TRUE(std::all_of(fresh.begin() + 16, fresh.end(), [](uint8_t b) { return b == 0; }));

    // Clear fills the key entries behind the header and zeroes the values. The header holds the
    // capacity, so it has to survive.
    map.Clear();
    const std::vector<uint8_t> cleared = readBack(map.keys, map.keys->size);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + 16, cleared.begin()));
    EXPECT_EQ(std::count(cleared.begin() + 16, cleared.end(), uint8_t(0xFF)), ptrdiff_t(cleared.size() - 16));
    const std::vector<uint8_t> values = readBack(map.values, map.values->size);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](uint8_t b) { return b == 0; }));
    // The map's buffers are not registered with owned(), so the test releases them itself.
    gpubufferRelease(map.keys);
    gpubufferRelease(map.values);
}

// A consumer of the shared include: 256 invocations insert 64 distinct keys (each four times), then look up
// every key and one that was never inserted.
TEST_F(WorkHelpersTest, PooledHashMapServesInsertAndFindThroughTheSharedInclude)
{
    // A pooled map has half the capacity of an own one, and no values buffer.
    GPUHashMap map;
    map.InitPooled();
    EXPECT_EQ(map.kind, 1);
    EXPECT_EQ(map.values, nullptr);
    EXPECT_EQ(map.capacity, 2097152);
    // The pool recycles buffers, so entries of an earlier user may still be in this one and could
    // be taken for inserted keys.
    map.Clear();

    // The barrier between insert and find makes all insertions visible before any lookup starts.
    // The keys are 1, 7920, 15839 and so on, so 5 is not among them.
    const char* source = "#include <shaders/hashmap.glsl>\n"
                         "layout(local_size_x = 256) in;\n"
                         "GPU_HASHMAP_KEYS_BLOCK(TestKeysBuffer, testMap);\n"
                         "buffer TestResultBuffer { uint inserted[256]; uint found[256]; uint missing; };\n"
                         "void main() {\n"
                         "    uint i = gl_LocalInvocationIndex;\n"
                         "    uint key = (i % 64u) * 7919u + 1u;\n"
                         "    uint slot;\n"
                         "    GPU_HASHMAP_INSERT(testMap, key, slot);\n"
                         "    inserted[i] = slot;\n"
                         "    barrier(); memoryBarrierBuffer();\n"
                         "    uint at;\n"
                         "    GPU_HASHMAP_FIND(testMap, key, at);\n"
                         "    found[i] = at;\n"
                         "    if (i == 0u) { uint none; GPU_HASHMAP_FIND(testMap, 5u, none); missing = none; }\n"
                         "}\n";
    ShaderProgram* program = owned(
        shaderProgramFromCompute(shaderBuildGenericFromString("hashmap_consumer", source, ShaderStageCompute, {})),
        shaderDestroyProgram);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->errorFlags, 0u);
    // 256 inserted slots, 256 found slots and one missing result make 513 words, or 2052 bytes.
    GpuBufferHandle* result = owned(gpubufferCreateGPUOnly("test:result", 2052));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx, {{"TestKeysBuffer", whole(map.keys)}, {"TestResultBuffer", whole(result)}});
        // One group covers all 256 invocations, so they compete for the same slots and the barrier
        // in the shader reaches every one of them.
        Dispatch(ctx, 1, 1, 1);
        // Makes the shader's writes visible to the copy that readBack records later.
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    const std::vector<uint32_t> out = words(readBack(result, 2052));
    std::set<uint32_t> slots;
    for (uint32_t i = 0; i < 256; i++)
    {
        ASSERT_LT(out[i], 2097152u) << i;
        // Invocations i and i % 64 insert the same key, so they have to agree on its slot even
        // when they run at the same time.
        EXPECT_EQ(out[i], out[i % 64]) << "one slot per key";
        EXPECT_EQ(out[256 + i], out[i]) << "found where inserted";
        slots.insert(out[i]);
    }
    // 64 different slots show that no two keys were given the same one.
    EXPECT_EQ(slots.size(), 64u);
    // A lookup that finds nothing returns 0xFFFFFFFF, which lies outside the range of valid slots.
    EXPECT_EQ(out[512], 0xFFFFFFFFu);
    // The keys buffer belongs to the cached pool, so it is handed back there and not destroyed.
    cachedBufferRelease(map.keys);
}
