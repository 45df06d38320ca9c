/*
 * Runs the builders that turn counts held in GPU buffers into indirect draw and dispatch
 * arguments, then compares the result word by word. Each destination is filled with a marker,
 * handed to a build, and read back through its mapping once the device is idle. Words that keep
 * the marker prove that a build stayed inside its own record. The last test covers builds that
 * cannot run, which must leave zeros and not stale arguments.
 */
#include "asset_shader_test.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_program.h"

#include <functional>

namespace
{
// The first word is the instance count that reaches the results. The 3 and the 1 after it must not
// leak into a record.
const uint32_t kNoInstancing[4] = {1, 3, 0, 1};
const uint32_t kFourInstances[4] = {4, 0, 0, 0};

GpuBufferHandle* wordsBuffer(const std::vector<uint32_t>& words)
{
    // Sizes are in bytes, hence four per word. SetUp passes each returned handle to owned().
    GpuBufferHandle* buffer = gpubufferCreateGPUOnly("test:source", words.size() * 4);
    gpubufferWrite(buffer, 0, words.size() * 4, words.data());
    return buffer;
}

// An indirect ring range filled with a marker, so that untouched words show.
BufferRange markedArgs(uint32_t bytes)
{
    BufferRange range = gpubufferAllocIndirect(bytes);
    // The range starts at an offset inside its buffer, so the fill has to add it to the mapped
    // base.
    memset(static_cast<uint8_t*>(gpubufferLookup(range.buffer->id).mapped) + range.offset, 0xAB, bytes);
    return range;
}

std::vector<uint32_t> argsWords(const BufferRange& range)
{
    // Without this wait the copy could run before the GPU has written, and would see markers or
    // half a record.
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    std::vector<uint32_t> words(range.size / 4);
    memcpy(words.data(), static_cast<uint8_t*>(gpubufferLookup(range.buffer->id).mapped) + range.offset, range.size);
    return words;
}

// The word that four 0xAB fill bytes make; it has to change together with the memset value in
// markedArgs.
constexpr uint32_t M = 0xABABABABu;

class IndirectArgsTest : public AssetShaderTest
{
  protected:
    void SetUp() override
    {
        AssetShaderTest::SetUp();
        IndirectArgsBuilder::Init();
        // A missing program yields a zero record, so checking here keeps a shader failure from
        // looking like a wrong count.
        for (ShaderProgram* program : IndirectArgsBuilder::programs)
        {
            ASSERT_NE(program, nullptr);
            ASSERT_EQ(program->errorFlags, 0u);
        }
        std::vector<uint32_t> record(432 / 4, 0);
        record[0] = 9;  // vertices
        record[44] = 2; // triangles of surface 0
        record[45] = 5; // triangles of surface 1
        geometry = owned(wordsBuffer(record));
        // Builds pick a word by index: index 2 gives 7 elements, drawn as 7 x 3 = 21 indices, and
        // index 1 gives the 130 for the dispatch.
        source = owned(wordsBuffer({0, 130, 7, 0}));
        std::vector<uint32_t> locations(48, 0);
        // Word 32 is instance 2 at 16 words per instance. With groups of 64, 65 faces are one too
        // many for a single group, so the expected 2 shows that the division rounds up.
        locations[32] = 65; // faces of instance 2
        locationBuffer = owned(wordsBuffer(locations));
    }

    GpuBufferHandle* geometry = nullptr;
    GpuBufferHandle* source = nullptr;
    GpuBufferHandle* locationBuffer = nullptr;
};
} // namespace

TEST_F(IndirectArgsTest, EveryBuildWritesItsRecordFromTheGpuCounts)
{
    const BufferRange noInstancing = bufferRangeFromData(kNoInstancing, sizeof(kNoInstancing));
    const BufferRange four = bufferRangeFromData(kFourInstances, sizeof(kFourInstances));
    const BufferRange record = {geometry, 432, 0};
    struct Case
    {
        const char* name;
        // An indexed draw record is five words, so 40 bytes hold two; a plain draw takes 16 bytes
        // and a dispatch 12.
        uint32_t bytes;
        std::function<void(const BufferRange&)> build;
        // Record 1 starts at word 5, so a build aimed at it leaves five markers in front. Surface
        // counts of 2 and 5 triangles become 6 and 15 indices, and 130 x 4 = 520 threads need 9
        // groups of 64.
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"elements from buffer, record 1",
         40,
         [&](const BufferRange& args) { buildDrawElementsIndirectFromBuffer(args, 1, four, source, 2); },
         {M, M, M, M, M, 21, 4, 0, 0, 0}},
        {"triangles of two surfaces",
         40,
         [&](const BufferRange& args) { buildDrawTrianglesIndirectFromGeometry(args, noInstancing, record, 1); },
         {6, 1, 0, 0, 0, 15, 1, 0, 0, 0}},
        {"triangles of the first surface only",
         40,
         [&](const BufferRange& args) { buildDrawTrianglesIndirectFromGeometry(args, four, record, 0); },
         {6, 4, 0, 0, 0, M, M, M, M, M}},
        {"points",
         16,
         [&](const BufferRange& args) { buildDrawPointsIndirectFromGeometry(args, four, record); },
         {9, 4, 0, 0}},
        {"dispatch from buffer: 130 x 4 threads",
         12,
         [&](const BufferRange& args) { buildDispatchIndirectFromBuffer(args, four, source, 1); },
         {9, 1, 1}},
        {"dispatch over transformed faces",
         12,
         [&](const BufferRange& args)
         { buildDispatchIndirectFromTransformedGeometry(args, noInstancing, locationBuffer, 2); },
         {2, 1, 1}},
    };
    for (const Case& c : cases)
    {
        // A fresh marked range per case keeps one build's output from passing as the next one's.
        const BufferRange args = markedArgs(c.bytes);
        c.build(args);
        EXPECT_EQ(argsWords(args), c.expected) << c.name;
    }
}

TEST_F(IndirectArgsTest, ABuildThatCannotRunLeavesAZeroRecord)
{
    const BufferRange four = bufferRangeFromData(kFourInstances, sizeof(kFourInstances));
    // A source that is missing: the dispatch is skipped and reported.
    const BufferRange missing = markedArgs(40);
    testing::internal::CaptureStdout();
    buildDrawElementsIndirectFromBuffer(missing, 1, four, nullptr, 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Missing:<DrawIndirectSourceBuffer>"), std::string::npos);
    // Only the requested record is cleared, and its zero counts draw nothing; record 0 keeps its
    // markers.
    EXPECT_EQ(argsWords(missing), (std::vector<uint32_t>{M, M, M, M, M, 0, 0, 0, 0, 0}));

    // A program that failed to build.
    ShaderProgram* saved = IndirectArgsBuilder::programs[IndirectArgsBuilder::DispatchFromBuffer];
    IndirectArgsBuilder::programs[IndirectArgsBuilder::DispatchFromBuffer] = nullptr;
    const BufferRange noProgram = markedArgs(12);
    buildDispatchIndirectFromBuffer(noProgram, four, source, 1);
    // Put back before the check, so that the Init call below and later tests find the full set.
    IndirectArgsBuilder::programs[IndirectArgsBuilder::DispatchFromBuffer] = saved;
    EXPECT_EQ(argsWords(noProgram), (std::vector<uint32_t>{0, 0, 0}));

    // Init made each program once: a second call keeps them.
    const auto programs = IndirectArgsBuilder::programs;
    // SetUp has already called Init for this test, so this is the repeated call.
    IndirectArgsBuilder::Init();
    EXPECT_EQ(IndirectArgsBuilder::programs, programs);
}
