#pragma once
#include "system/vulkan/vma.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RenderContext;

// A component's hold on a GPU buffer. Heap object owned by its creator, freed by gpubufferRelease.
struct GpuBufferHandle
{
    uint32_t id = 0;   // 0: no buffer
    uint8_t dirty = 1; // the shadow holds changes the GPU buffer lacks
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> shadow; // optional CPU copy of size bytes
};

// What the registry keeps behind a buffer id.
struct GpuBufferRecord
{
    uint32_t id = 0;
    uint32_t size = 0;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    VkBufferUsageFlags usage = 0;
    void* mapped = nullptr;
    std::string name;
};

// A range of a GPU buffer as bindings, rings and barriers hand it around. An offset of -1 marks CPU data
// (size bytes at data) that a binding copies into the frame's uniform ring.
struct BufferRange
{
    GpuBufferHandle* buffer = nullptr;
    uint32_t size = 0;
    int32_t offset = 0;
    const void* data = nullptr;
    // Small CPU records held by value (offset -1, data null), so that a binding map keeps its own copy.
    uint32_t words[4] = {};
};

// Usage presets: each makes a record of the handle's size with a fresh id.
GpuBufferRecord gpubufferCreateUniformMapped(const GpuBufferHandle& handle);
GpuBufferRecord gpubufferCreateStorageRecord(const GpuBufferHandle& handle);
GpuBufferRecord gpubufferCreateIndexStorageRecord(const GpuBufferHandle& handle);
GpuBufferRecord gpubufferCreateIndexRecord(const GpuBufferHandle& handle);
GpuBufferRecord gpubufferCreateIndirectMapped(const GpuBufferHandle& handle);
GpuBufferRecord gpubufferCreateStagingMapped(const GpuBufferHandle& handle);

// Names the record, gives the handle its id and enters the record in the registry.
void gpubufferRegister(GpuBufferHandle& handle, GpuBufferRecord record, const std::string& name);

GpuBufferHandle* gpubufferCreate(const std::string& name, uint64_t size);
GpuBufferHandle* gpubufferCreateGPUOnly(const std::string& name, uint64_t size);
GpuBufferHandle* gpubufferCreateStaging(const std::string& name, uint64_t size);
GpuBufferHandle* gpubufferCreateIndex(const std::string& name, uint64_t size);
GpuBufferHandle* gpubufferCreateAllocatorPool(const std::string& name);

// An id that is not registered yields an empty record, which is added.
GpuBufferRecord& gpubufferLookup(uint32_t id);
size_t gpubufferRegistrySize();

void gpubufferWrite(GpuBufferHandle* handle, uint64_t offset, uint64_t size, const void* data);
void gpubufferUpdateRange(RenderContext& ctx, GpuBufferHandle* handle, uint64_t offset, uint64_t size,
                          const void* data);
bool gpubufferCopy(GpuBufferHandle* source, GpuBufferHandle* destination);
void gpubufferCopyRange(RenderContext& ctx, GpuBufferHandle* source, uint64_t size, GpuBufferHandle* destination);
// Copies `size` bytes from `sourceOffset` of the source to `destinationOffset` of the destination; nothing when a
// range lies outside its buffer.
void gpubufferCopyRegion(RenderContext& ctx, GpuBufferHandle* source, uint64_t sourceOffset,
                         GpuBufferHandle* destination, uint64_t destinationOffset, uint64_t size);
void gpubufferClear(GpuBufferHandle* handle);
void gpubufferFill(RenderContext& ctx, GpuBufferHandle* handle, uint32_t offset, uint32_t size, uint32_t value);
void gpubufferFillCmd(RenderContext& ctx, uint32_t id, uint32_t offset, uint32_t size, uint32_t value);

// The buffer's address for shaders; 0 when the device offers no buffer device addresses.
uint64_t gpubufferDeviceAddress(const GpuBufferHandle* handle);

void gpubufferRelease(GpuBufferHandle* handle);
void gpubufferDestroyRecord(uint32_t id);

// The editor's memory lines: buffers above 64,000 bytes, smallest first, then the total.
std::vector<std::string> bufferMemoryReport();
std::vector<std::string> bufferMemoryReportLines(std::vector<std::pair<std::string, uint32_t>> buffers);
