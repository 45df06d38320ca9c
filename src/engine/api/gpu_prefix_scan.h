#pragma once
#include "engine/api/gpu_buffer.h"

#include <cstdint>
#include <vector>

// "PrefixScanParamsBuffer" of the scan programs: x the number of values (a test holds it against the block).
struct PrefixScanParams
{
    uint32_t scanParams[4];
};

// Exclusive prefix sums of 32-bit unsigned words on the GPU, for per-frame work that turns per-element counts or
// flags into offsets (compaction, ranks). No atomics decide a result: it depends on the values alone, so it is the
// same on every run. Sums wrap modulo 2^32. The object keeps the scratch buffers of the block totals, grown to the
// largest count it has scanned; one object serves one scan at a time in the frame's command order.
class GpuPrefixScan
{
  public:
    // Values per group of the first pass; the totals of larger counts are scanned again, a level per block size.
    static constexpr uint32_t kBlock = 1024;
    // The most values one scan takes: one group per block in one dispatch.
    static constexpr uint64_t kMaxCount = uint64_t(kBlock) * 65535u;

    GpuPrefixScan() = default;
    GpuPrefixScan(const GpuPrefixScan&) = delete;
    GpuPrefixScan& operator=(const GpuPrefixScan&) = delete;
    ~GpuPrefixScan();

    // Records, into the current frame's commands, offsets[i] = values[0] + ... + values[i - 1] for i < count and
    // total[0] = the sum of all count values (0 for no values). `offsets` may be the range of `values` itself.
    // Ranges are word arrays; offsets of ranges follow the device's storage-buffer alignment. The offsets and the
    // total are ready for any later command when it returns. False, with nothing recorded, when the programs are
    // missing, the count is above kMaxCount or a range is too small for it; false too when a pass could not be
    // recorded (the passes before it stay recorded).
    bool Run(const BufferRange& values, const BufferRange& offsets, uint32_t count, const BufferRange& total);

  private:
    bool runLevel(const BufferRange& values, const BufferRange& offsets, uint32_t count, const BufferRange& total,
                  size_t level);

    std::vector<GpuBufferHandle*> blockSums; // per level: the totals of its blocks, scanned in place
};
