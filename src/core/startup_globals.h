#pragma once
#include <atomic>
#include <cstdint>

// Process-wide values shared by several subsystems, complete before main runs.

// Persistent 64-bit uuids; seeded with the start time in seconds shifted left by 10.
extern std::atomic<uint64_t> nextUuid;

extern const char* const shaderCacheFolder;
extern const char* const shaderTmpGlslFolder;
