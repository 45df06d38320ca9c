/*
 * Tests the per-frame ring buffers, from which short-lived ranges are cut by moving an offset
 * forward. The rings are globals shared by the tests, and beginNextFrame switches them to their
 * next buffer and rewinds the offset. The tests cover alignment, rotation over three buffers and a
 * refused allocation.
 */
#include "engine/api/frame_ring.h"
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"

#include "core/log.h"

#include <cstring>
#include <set>

class FrameRingTest : public GpuTest
{
  protected:
    // The exact offsets expected below hold only on rewound rings, whatever an earlier test
    // allocated.
    void SetUp() override
    {
        GpuTest::SetUp();
        // Start each test on a fresh frame.
        GFXAPI::GetDeviceContext().beginNextFrame();
    }
};

TEST_F(FrameRingTest, RangesAreAlignedTo256AndHoldTheData)
{
    const uint8_t data[300] = {1, 2, 3};
    const BufferRange a = gpubufferAllocConst(data, 16);
    const BufferRange b = gpubufferAllocConst(data, 300);
    const BufferRange c = gpubufferAllocConst(data, 1);
    // Each start is rounded up to 256: a ends at 16, so b starts at 256; b ends at 556, so c
    // starts at 768; c ends at 769, which leaves the ring at 1024.
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(b.offset, 256);
    EXPECT_EQ(c.offset, 768);
    EXPECT_EQ(b.size, 300u);
    EXPECT_EQ(constRing.offset, 1024u);
    EXPECT_EQ(memcmp(static_cast<uint8_t*>(gpubufferLookup(b.buffer->id).mapped) + 256, data, 300), 0);

    // An empty range takes no room: a second one starts at 0 too.
    const BufferRange empty = gpubufferAllocIndirect(0);
    EXPECT_EQ(empty.offset, 0);
    EXPECT_EQ(gpubufferAllocIndirect(0).offset, 0);
    EXPECT_EQ(indirectRing.offset, 0u);
}

TEST_F(FrameRingTest, RingsRotateOverThreeBuffersAndRewind)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    for (FrameRingBuffer* ring : {&constRing, &indirectRing, &storageRing, &stagingRing})
    {
        std::set<uint32_t> ids;
        for (GpuBufferHandle* buffer : ring->buffers)
            ids.insert(buffer->id);
        EXPECT_EQ(ids.size(), 3u);
    }
    const uint32_t firstIndex = constRing.index;
    GpuBufferHandle* first = constRing.current();
    const uint8_t word[4] = {};
    // Moves both offsets off zero, so that the rewind checks in the loop can fail.
    gpubufferAllocConst(word, 4);
    gpubufferAllocStaging(word, 4);
    for (int frame = 1; frame <= 3; frame++)
    {
        ctx.beginNextFrame();
        EXPECT_EQ(constRing.offset, 0u);
        EXPECT_EQ(stagingRing.offset, 0u);
        EXPECT_EQ(constRing.current() == first, frame == 3);
        EXPECT_EQ(stagingRing.index, constRing.index);
        EXPECT_EQ(constRing.index, ctx.frameSlot);
    }
    EXPECT_EQ(constRing.index, firstIndex);
}

TEST_F(FrameRingTest, AllocationWithoutRoomFailsWithALogLine)
{
    // The log line is looked for in captured stdout, so the log has to be echoed there.
    logSetConsoleEcho(true);
    // All but the last whole 256-byte range of the buffer.
    const uint32_t filled = uint32_t(indirectRing.capacity()) / 256 * 256 - 256;
    // With a capacity of 1000, say, filled is 3 * 256 - 256 = 512. Another 512 bytes would end at
    // 1024 and not fit, while 256 end at 768.
    const BufferRange most = gpubufferAllocIndirect(filled);
    ASSERT_NE(most.buffer, nullptr);
    testing::internal::CaptureStdout();
    const BufferRange refused = gpubufferAllocIndirect(512);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ring buffer full"), std::string::npos);
    EXPECT_EQ(refused.buffer, nullptr);
    EXPECT_EQ(refused.size, 0u);
    // A refused request must leave the offset alone, or the smaller one below would fail too.
    EXPECT_EQ(indirectRing.offset, filled);
    EXPECT_NE(gpubufferAllocIndirect(256).buffer, nullptr); // the exact rest still fits
}
