/*
 * Computes exclusive prefix sums in blocks of 1024 values. Run validates the ranges and starts
 * runLevel, which scans the blocks, calls itself on their totals and then adds the resulting block
 * offsets back. The recursion ends at a level with a single block, and that level writes the grand
 * total. Scratch buffers are kept per level between runs.
 */
#include "engine/api/gpu_prefix_scan.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_program.h"

#include <algorithm>

namespace
{
// Shared by every scan; made by the first run.
ShaderProgram* blocksProgram = nullptr;
ShaderProgram* addProgram = nullptr;

// Both programs are checked on every run, since a non-null pointer does not show that the compute
// stage loaded.
bool programsReady()
{
    if (!blocksProgram)
    {
        blocksProgram =
            shaderCreateComputeProgram("shaders/commons/prefix_scan.comp", {{"PREFIX_SCAN_MAIN_BLOCKS", "main"}});
        addProgram = shaderCreateComputeProgram("shaders/commons/prefix_scan.comp", {{"PREFIX_SCAN_MAIN_ADD", "main"}});
    }
    for (const ShaderProgram* program : {blocksProgram, addProgram})
        if (!program || !program->compute || program->errorFlags != 0)
            return false;
    return true;
}

// The offset test rejects ranges marked -1, which carry CPU data and no buffer. Zero words still
// need a live buffer.
bool holdsWords(const BufferRange& range, uint64_t words)
{
    return range.buffer && range.buffer->id != 0 && range.offset >= 0 && uint64_t(range.size) >= 4 * words;
}

bool dispatchPass(ShaderProgram* program, const BufferBindings& bindings, uint32_t groups)
{
    RenderContext context;
    const bool begun = BeginRenderCompute(context, program);
    if (begun)
    {
        BindBuffers(context, bindings);
        Dispatch(context, groups, 1, 1);
        // The next level, the add pass or the caller reads what this pass wrote.
        BarrierBoundResources(context);
    }
    EndRender(context);
    return begun;
}
} // namespace

GpuPrefixScan::~GpuPrefixScan()
{
    // An entry can be null, as runLevel grows the list before it creates the buffer.
    for (GpuBufferHandle* buffer : blockSums)
        if (buffer)
            gpubufferRelease(buffer);
}

bool GpuPrefixScan::Run(const BufferRange& values, const BufferRange& offsets, uint32_t count, const BufferRange& total)
{
    // The programs come last, so rejected input does not trigger loading them.
    if (count > kMaxCount || !holdsWords(values, count) || !holdsWords(offsets, count) || !holdsWords(total, 1) ||
        !programsReady())
        return false;
    if (count > 0)
        return runLevel(values, offsets, count, total, 0);
    // Nothing to bind: empty ranges are no valid descriptors.
    RenderContext context;
    const bool begun = BeginRenderTransfer(context);
    if (begun)
    {
        gpubufferFill(context, total.buffer, uint32_t(total.offset), 4, 0);
        BarrierBuffers(context, {total});
    }
    EndRender(context);
    return begun;
}

bool GpuPrefixScan::runLevel(const BufferRange& values, const BufferRange& offsets, uint32_t count,
                             const BufferRange& total, size_t level)
{
    // Rounds up: 3000000 values make 2930 blocks, whose totals make 3 blocks, whose totals fit in
    // one. That takes two scratch buffers and five passes.
    const uint32_t blocks = std::max(uint32_t((uint64_t(count) + kBlock - 1) / kBlock), 1u);
    const PrefixScanParams params = {{count, 0, 0, 0}};
    const BufferRange paramsRange = bufferRangeFromData(&params, sizeof(params));
    BufferBindings bindings = {{"PrefixScanParamsBuffer", paramsRange},
                               {"PrefixScanValuesBuffer", values},
                               {"PrefixScanOffsetsBuffer", offsets}};
    if (blocks == 1)
    {
        // One block: its total is the whole sum.
        bindings["PrefixScanBlockSumsBuffer"] = total;
        return dispatchPass(blocksProgram, bindings, 1);
    }

    if (blockSums.size() <= level)
        blockSums.resize(level + 1, nullptr);
    GpuBufferHandle*& sums = blockSums[level];
    // Grows but does not shrink, so a smaller scan reuses the buffer and binds just the part it
    // needs.
    if (!sums || sums->size < 4ull * blocks)
    {
        if (sums)
            gpubufferRelease(sums);
        sums = gpubufferCreateGPUOnly("PrefixScanBlockSums", 4ull * blocks);
    }
    // Copies the pointer out of the list. The nested call may resize blockSums and leave the
    // reference above dangling, so nothing after this line may use it.
    const BufferRange sumsRange = {sums, 4 * blocks, 0};
    bindings["PrefixScanBlockSumsBuffer"] = sumsRange;
    // The order matters: the nested scan turns the block totals into block offsets in place, and
    // the add pass reads those. A pass that fails to begin stops the chain.
    return dispatchPass(blocksProgram, bindings, blocks) && runLevel(sumsRange, sumsRange, blocks, total, level + 1) &&
           dispatchPass(addProgram,
                        {{"PrefixScanParamsBuffer", paramsRange},
                         {"PrefixScanOffsetsBuffer", offsets},
                         {"PrefixScanBlockOffsetsBuffer", sumsRange}},
                        blocks);
}
