/*
 * Runs buffer uploads, copies, fills and creation on a real device and compares the bytes read
 * back with a pattern built on the CPU. Most tests record into a transfer context, end it, and
 * then use readBack, which copies into a mapped buffer and waits for the GPU. Refusals and stalls
 * are detected through log text captured from stdout. Buffers made with gpubufferCreate also have
 * a CPU shadow and a dirty flag, and the copy tests check how these decide what gets copied. Many
 * expectations rely on new buffers reading as zero.
 */
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"
#include "gpu_test_helpers.h"

#include "core/log.h"

#include <algorithm>

class GpuBufferTest : public GpuTest
{
};

TEST_F(GpuBufferTest, UploadsTakeTheirPathAndLandAtTheOffset)
{
    // The warning is looked for on stdout, so the log has to be echoed there.
    logSetConsoleEcho(true);
    // The path is inferred from outside: Ring advances stagingRing.offset, Big logs a stall
    // warning, and Inline does neither.
    enum Path
    {
        Inline,
        Ring,
        Big
    };
    // The sizes sit on both sides of each threshold: 2048 is the last inline size, and 4000000 is
    // the last one to go through the ring.
    const struct
    {
        uint64_t size;
        uint64_t offset;
        Path path;
    } table[] = {
        {2048, 256, Inline}, {2049, 256, Ring}, {4000000, 256, Ring},
        {4000001, 256, Big}, {3, 5, Ring}, // not whole words: cannot travel inline
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.size);
        // The upload has row.offset bytes in front of it and 64 behind it, which must stay zero if
        // the write keeps to its range.
        const uint64_t total = row.offset + row.size + 64;
        GpuBufferHandle* buffer = gpubufferCreateGPUOnly("test:upload", total);
        const std::vector<uint8_t> data = pattern(row.size, uint8_t(row.size));
        const uint32_t ringBefore = stagingRing.offset;

        testing::internal::CaptureStdout();
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderTransfer(ctx));
        gpubufferUpdateRange(ctx, buffer, row.offset, row.size, data.data());
        EndRender(ctx);
        const std::string out = testing::internal::GetCapturedStdout();

        const bool warned = out.find("Big buffer upload. Pipeline stalled.") != std::string::npos;
        EXPECT_EQ(warned, row.path == Big);
        const uint32_t ringUsed = stagingRing.offset - ringBefore;
        // The ring hands out space in steps of 256 bytes: 2049 bytes take 2304, 3 bytes take 256,
        // and 4000000 is already a multiple.
        EXPECT_EQ(ringUsed, row.path == Ring ? (row.size + 255) / 256 * 256 : 0);

        const std::vector<uint8_t> bytes = readBack(buffer, total);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + row.offset));
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + row.offset, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(bytes.begin() + row.offset + row.size, bytes.end(), [](uint8_t b) { return b == 0; }));
        gpubufferRelease(buffer);
        GFXAPI::GetDeviceContext().beginNextFrame();
    }
}

TEST_F(GpuBufferTest, UploadOutsideTheBufferIsRefused)
{
    GpuBufferHandle* buffer = gpubufferCreateStaging("test:mapped", 64);
    const std::vector<uint8_t> data(32, 0xAB);
    testing::internal::CaptureStdout();
    // The write would end at 48 + 32 = 80, past the 64 bytes of the buffer.
    gpubufferWrite(buffer, 48, 32, data.data());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("outside buffer"), std::string::npos);
    gpubufferRelease(buffer);
}

TEST_F(GpuBufferTest, CopyTakesTheSmallerSizeAndIsVisibleToTheNextReader)
{
    GpuBufferHandle* source = gpubufferCreate("test:source", 100);
    GpuBufferHandle* destination = gpubufferCreate("test:destination", 60);
    const std::vector<uint8_t> data = pattern(100, 3);
    // Shadow and GPU memory are given the same bytes, and clearing dirty then marks them as
    // matching. With dirty still set, the copy would touch the shadows only, as
    // DirtySourceCopiesShadowsOnly shows.
    memcpy(source->shadow.get(), data.data(), 100);
    gpubufferWrite(source, 0, 100, data.data());
    source->dirty = 0;
    destination->dirty = 0;

    // min(100, 60) = 60 bytes are copied, both on the GPU and between the shadows. The
    // destination's two copies agree, so it stays not dirty.
    EXPECT_TRUE(gpubufferCopy(source, destination));
    const std::vector<uint8_t> bytes = readBack(destination, 60);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin()));
    EXPECT_EQ(memcmp(destination->shadow.get(), data.data(), 60), 0);
    EXPECT_EQ(destination->dirty, 0);
    gpubufferRelease(source);
    gpubufferRelease(destination);
}

TEST_F(GpuBufferTest, RegionCopyLandsAtItsOffsetAndARangeOutsideIsRefused)
{
    // A region must fit both buffers, 120 bytes at the source and 64 at the destination. 100 + 20
    // just fits the source, 48 + 17 = 65 does not fit the destination, and 110 + 12 = 122 does not
    // fit the source.
    const struct
    {
        uint64_t from, to, size;
        bool copied;
    } table[] = {
        {0, 0, 64, true},    {12, 36, 24, true}, {100, 4, 20, true}, // reads the source's last bytes
        {0, 48, 17, false},                                          // one byte past the destination
        {110, 0, 12, false},                                         // past the source
    };
    GpuBufferHandle* source = gpubufferCreateGPUOnly("test:region source", 120);
    const std::vector<uint8_t> data = pattern(120, 9);
    RenderContext upload;
    ASSERT_TRUE(BeginRenderTransfer(upload));
    gpubufferUpdateRange(upload, source, 0, 120, data.data());
    EndRender(upload);
    for (const auto& row : table)
    {
        // Packs both offsets into one number for the failure message: from 12 to 36 shows as
        // 12036.
        SCOPED_TRACE(row.from * 1000 + row.to);
        // A new destination for each row starts at zero, so a refused copy has to read back as all
        // zeros.
        GpuBufferHandle* destination = gpubufferCreateGPUOnly("test:region destination", 64);
        testing::internal::CaptureStdout();
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderTransfer(ctx));
        gpubufferCopyRegion(ctx, source, row.from, destination, row.to, row.size);
        EndRender(ctx);
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("outside buffer") == std::string::npos, row.copied);
        const std::vector<uint8_t> bytes = readBack(destination, 64);
        for (uint64_t i = 0; i < 64; i++)
        {
            // For the row {12, 36, 24}, byte 36 must equal data[12] and byte 59 data[35], with
            // zeros on both sides.
            const bool inside = row.copied && i >= row.to && i < row.to + row.size;
            EXPECT_EQ(bytes[i], inside ? data[row.from + i - row.to] : 0) << i;
        }
        gpubufferRelease(destination);
        GFXAPI::GetDeviceContext().beginNextFrame();
    }
    gpubufferRelease(source);
}

TEST_F(GpuBufferTest, DirtySourceCopiesShadowsOnly)
{
    GpuBufferHandle* source = gpubufferCreate("test:source", 16);
    GpuBufferHandle* destination = gpubufferCreate("test:destination", 16);
    // Cleared first, so that the 1 seen later can only come from the copy.
    destination->dirty = 0;
    // Only the shadow is changed and the source keeps its dirty flag from creation, so its GPU
    // memory does not hold these bytes.
    memset(source->shadow.get(), 0x5A, 16);

    gpubufferCopy(source, destination);
    EXPECT_EQ(destination->shadow[15], 0x5A);
    // The destination now has a shadow newer than its GPU memory. It is marked dirty, and the
    // bytes read back are still zero.
    EXPECT_EQ(destination->dirty, 1);
    const std::vector<uint8_t> bytes = readBack(destination, 16);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
    gpubufferRelease(source);
    gpubufferRelease(destination);
}

TEST_F(GpuBufferTest, FillWritesOnlyItsRange)
{
    GpuBufferHandle* buffer = gpubufferCreateGPUOnly("test:fill", 64);
    RenderContext ctx;
    ASSERT_TRUE(BeginRenderTransfer(ctx));
    gpubufferFill(ctx, buffer, 16, 32, 0x01020304);
    // 60 + 8 = 68 exceeds 64. The whole fill is dropped and not cut short, so bytes 60 to 63 stay
    // zero.
    gpubufferFillCmd(ctx, buffer->id, 60, 8, 0xFFFFFFFF); // reaches past the end: refused
    EndRender(ctx);
    const std::vector<uint8_t> bytes = readBack(buffer, 64);
    for (size_t i = 0; i < 64; i++)
    {
        // The word is stored little-endian, so 0x01020304 reads as 4, 3, 2, 1: byte 16 is 4 and
        // byte 19 is 1.
        const uint8_t expected = (i >= 16 && i < 48) ? uint8_t(4 - i % 4) : 0;
        EXPECT_EQ(bytes[i], expected) << i;
    }
    gpubufferRelease(buffer);
}

TEST_F(GpuBufferTest, MemoryReportListsRegisteredBuffers)
{
    GpuBufferHandle* buffer = gpubufferCreateStaging("test:report probe", 64001);
    const std::vector<std::string> lines = bufferMemoryReport();
    // Sizes are reported in units of 1000 bytes, so 64001 shows as 64kB, after a name padded to a
    // fixed column.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "test:report probe                        : 64kB"), lines.end());
    // rfind with position 0 matches only at the start, so this checks that the last line begins
    // with TOTAL.
    EXPECT_EQ(lines.back().rfind("TOTAL", 0), 0u);
    gpubufferRelease(buffer);
}

TEST_F(GpuBufferTest, AllocatorPoolIsClampedToTheStorageRange)
{
    const VulkanDevice& device = *GFXAPI::GetDeviceContext().vulkanDevice;
    GpuBufferHandle* pool = gpubufferCreateAllocatorPool("test:pool");
    // The pool asks for 512000000 bytes and gets less where one storage buffer binding cannot
    // cover that many. The handle and the registered buffer must agree on the result.
    EXPECT_EQ(pool->size, std::min<uint64_t>(512000000, device.properties.limits.maxStorageBufferRange));
    EXPECT_EQ(gpubufferLookup(pool->id).size, pool->size);
    gpubufferRelease(pool);
}
