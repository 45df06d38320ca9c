#pragma once
#include "engine/api/resource_binding.h"
#include "graph/resource_registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The record shaders read as the struct InstanceParams (a test holds it against their blocks).
struct InstanceParams
{
    int32_t buffer_capacity = 0; // the live count at the last write
    int32_t stride = 0;          // vec4 rows per transform
    int32_t indices_per_instance = 0;
    int32_t instance_count = 0; // valid instances
};

// Largest live count of a set: its transforms (48 bytes each) fit the storage-buffer range that every Vulkan
// device offers.
constexpr uint32_t kMaxInstances = (1u << 27) / 48;

// The buffers through which one instancing generator hands its instances to the rest of the frame. Per
// instance: three vec4 rows of a 3x4 transform, four half-float colour channels, a hash and a flipbook card.
class InstanceBufferSet
{
  public:
    InstanceBufferSet() = default;
    InstanceBufferSet(const InstanceBufferSet&) = delete;
    InstanceBufferSet& operator=(const InstanceBufferSet&) = delete;
    ~InstanceBufferSet();

    // Live count n (at most kMaxInstances). Keeps the buffers while n lies between a quarter of the capacity
    // and the capacity; otherwise reallocates them zeroed with 10 % headroom, never with zero bytes.
    void Resize(uint32_t n);
    // params = {count, 3, 0, instanceCount}, also written to the GPU record. instanceCount is at most count.
    void WriteParams(uint32_t instanceCount);
    // prefix + "InstanceParamsBuffer", "InstanceTransformBuffer", "InstanceColorBuffer", "InstanceHashBuffer"
    // and "InstanceFlipbookCardBuffer", the per-instance buffers whole.
    void Bind(BufferBindings& bindings, const std::string& prefix) const;
    // The readback buffer into which this frame's dispatches copy the record.
    GpuBufferHandle* FrameReadback() const;
    // instance_count of the record the oldest frame still in the slot ring copied: that frame's fence has been
    // waited for, so nothing waits for the GPU and no copy in flight is read.
    uint32_t ReadInstanceCount() const;

    InstanceParams params;
    BufferRange paramsRange; // the "InstanceParams" buffer; temp data in the default set
    uint32_t count = 0;
    uint32_t capacity = 0;
    GpuBufferHandle* transforms = nullptr;
    GpuBufferHandle* colors = nullptr;
    GpuBufferHandle* hashes = nullptr;
    GpuBufferHandle* flipbookCards = nullptr;
    // One per frame slot and one more: the buffer a frame reads is one that no unfinished frame writes.
    std::vector<GpuBufferHandle*> readbacks;

  private:
    friend std::unique_ptr<InstanceBufferSet> CreateInstanceBufferSet(uint32_t n);
    void createInstanceBuffers();
    void releaseInstanceBuffers();
};

// A set of n live instances (capacity at least one), its parameter record written with instance_count 0.
std::unique_ptr<InstanceBufferSet> CreateInstanceBufferSet(uint32_t n);

// The process-wide set of one identity instance, white, hash 0, that renderers bind when no set is linked.
// Built on the first call (main thread only) and never freed.
InstanceBufferSet* GetDefaultInstanceBufferSet();
void BindDefaultInstanceBufferSet(BufferBindings& bindings, const std::string& prefix);

// The value of a generator's "inst" output. The name is "{0}/internal" with the component's name at creation.
struct InstancesResource : Resource
{
    InstancesResource(const std::string& componentName, InstanceBufferSet* set);
    InstanceBufferSet* set;
};
