#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The bytes of a uniform or storage block that a shader stage truly reads: a member counts only when a value
// loaded from it reaches an instruction other than a copy, a member extraction or a store into the shader's own
// variables. The stage is simplified first (functions inlined, locals turned into values), so that a structure
// copied whole and then read member by member counts only for the members read.
struct BlockRead
{
    uint64_t first = 0;
    uint64_t size = 0;
    // Dynamic indices: the read repeats at each stride, count times (UINT64_MAX for a runtime array).
    std::vector<std::pair<uint64_t, uint64_t>> repeats;

    bool covers(uint64_t byte) const;
};

// The reads of the block named `block` (as reflection names it) in a SPIR-V module; empty when it is unused.
std::vector<BlockRead> blockReads(const std::vector<uint32_t>& spirv, const std::string& block);
