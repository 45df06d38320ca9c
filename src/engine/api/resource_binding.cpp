#include "engine/api/resource_binding.h"

#include "app/log.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "shaders/shader_program.h"

#include <deque>

namespace
{
// Uniform blocks are read within this range; a zeroed buffer of that size stands in for any buffer.
constexpr uint32_t kFallbackBufferBytes = 65536;

uint64_t elementKey(uint32_t set, uint32_t binding, uint32_t element)
{
    return (uint64_t(set) << 48) | (uint64_t(binding) << 24) | element;
}

// The writes of one binding call, applied with one update. The infos live in deques: writes point at them.
class DescriptorWriteBatch
{
  public:
    explicit DescriptorWriteBatch(RenderContext& context) : context(context) {}

    void addBuffer(const StageBinding& b, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range)
    {
        buffers.push_back({buffer, offset, range});
        add(b.set, b.binding, 0, b.type).pBufferInfo = &buffers.back();
    }
    void addBuffer(uint32_t set, uint32_t binding, uint32_t element, VkDescriptorType type, VkBuffer buffer,
                   VkDeviceSize range)
    {
        buffers.push_back({buffer, 0, range});
        add(set, binding, element, type).pBufferInfo = &buffers.back();
    }
    void apply()
    {
        if (!writes.empty())
            vkUpdateDescriptorSets(GFXAPI::GetDeviceContext().device(), uint32_t(writes.size()), writes.data(), 0,
                                   nullptr);
        writes.clear();
    }

  private:
    VkWriteDescriptorSet& add(uint32_t set, uint32_t binding, uint32_t element, VkDescriptorType type)
    {
        auto write = vkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = context.descriptorSets[set];
        write.dstBinding = binding;
        write.dstArrayElement = element;
        write.descriptorCount = 1;
        write.descriptorType = type;
        context.writtenElements.insert(elementKey(set, binding, element));
        writes.push_back(write);
        return writes.back();
    }

    RenderContext& context;
    std::vector<VkWriteDescriptorSet> writes;
    std::deque<VkDescriptorBufferInfo> buffers;
};

GpuBufferHandle* fallbackBuffer()
{
    static GpuBufferHandle* buffer = gpubufferCreateGPUOnly("FallbackBuffer", kFallbackBufferBytes);
    return buffer;
}

// Sets must exist before anything is written; the first binding after a begin, dispatch or draw makes them.
bool prepareSets(RenderContext& context)
{
    if (!context.active || !context.pipeline)
        return false;
    if (context.needSets)
        AllocateDescriptorSets(context);
    return context.descriptorSets.size() == context.pipeline->setLayouts.size();
}
} // namespace

BufferRange bufferRangeFromData(const void* data, uint32_t size) { return {nullptr, size, -1, data}; }

void AllocateDescriptorSets(RenderContext& context)
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    const std::vector<VkDescriptorSetLayout>& layouts = context.pipeline->setLayouts;
    context.needSets = 0;
    context.writtenElements.clear();
    context.descriptorSets.assign(layouts.size(), VK_NULL_HANDLE);
    if (layouts.empty())
        return;
    auto info = vkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = device.descriptorPools.pools[device.descriptorPools.current];
    info.descriptorSetCount = uint32_t(layouts.size());
    info.pSetLayouts = layouts.data();
    const VkResult result = vkAllocateDescriptorSets(device.device(), &info, context.descriptorSets.data());
    if (result != VK_SUCCESS)
    {
        vkReportFailure(result, __FILE__, __LINE__);
        context.descriptorSets.clear();
    }
}

void BindBuffers(RenderContext& context, const BufferBindings& bindings)
{
    if (!prepareSets(context))
        return;
    DescriptorWriteBatch batch(context);
    for (const auto& [name, range] : bindings)
    {
        auto found = context.pipeline->bindings.find(name);
        if (found == context.pipeline->bindings.end())
            continue;
        bool complete = true;
        for (const StageBinding& b : found->second)
        {
            if (range.offset == -1)
            {
                if (b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
                {
                    LOG_WARN("BindBuffers", __LINE__, "%s is of type BUFFER but the binding was temp-allocated memory",
                             name.c_str());
                    complete = false;
                    continue;
                }
                const BufferRange ring = gpubufferAllocConst(range.data, range.size);
                if (!ring.buffer)
                {
                    complete = false;
                    continue;
                }
                batch.addBuffer(b, gpubufferLookup(ring.buffer->id).buffer, VkDeviceSize(ring.offset), ring.size);
                continue;
            }
            if (!range.buffer || gpubufferLookup(range.buffer->id).buffer == VK_NULL_HANDLE)
            {
                LOG_WARN("BindBuffers", __LINE__, "%s has no buffer", name.c_str());
                complete = false;
                continue;
            }
            batch.addBuffer(b, gpubufferLookup(range.buffer->id).buffer, VkDeviceSize(range.offset), range.size);
            if (!b.readOnly && b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
                context.writtenBuffers.insert(range.buffer->id);
        }
        // A name whose buffer could not be written stays missing, so the dispatch reports it.
        if (complete)
            context.boundNames.insert(name);
    }
    batch.apply();
}

void CompleteDescriptorSets(RenderContext& context)
{
    // Sets that exist are either being filled or complete from the previous dispatch, which reuses them.
    if (context.descriptorSets.empty())
        AllocateDescriptorSets(context);
    if (context.descriptorSets.size() != context.pipeline->setLayouts.size())
        return;
    DescriptorWriteBatch batch(context);
    for (const DeclaredBinding& d : context.pipeline->declared)
        for (uint32_t element = 0; element < d.count; element++)
        {
            if (context.writtenElements.count(elementKey(d.set, d.binding, element)))
                continue;
            if (d.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || d.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
                batch.addBuffer(d.set, d.binding, element, d.type, gpubufferLookup(fallbackBuffer()->id).buffer,
                                kFallbackBufferBytes);
        }
    batch.apply();
}

bool CheckBoundResources(RenderContext& context)
{
    if (context.pipeline->requiredNames.size() == context.boundNames.size())
        return true;
    dump_missing_resources(context);
    return false;
}

void dump_missing_resources(const RenderContext& context)
{
    const char* label = "dump_missing_resources";
    const ShaderProgram* program = context.program;
    if (program)
    {
        if (program->compute)
            LOG_INFO(label, __LINE__, "CS:%s", shaderStageLabel(*program->compute).c_str());
        if (program->vertex)
            LOG_INFO(label, __LINE__, "VS:%s", shaderStageLabel(*program->vertex).c_str());
        if (program->geometry)
            LOG_INFO(label, __LINE__, "GS:%s", shaderStageLabel(*program->geometry).c_str());
        if (program->fragment)
            LOG_INFO(label, __LINE__, "FS:%s", shaderStageLabel(*program->fragment).c_str());
    }
    for (const std::string& name : context.pipeline->requiredNames)
        if (!context.boundNames.count(name))
            LOG_WARN(label, __LINE__, "Missing:<%s>", name.c_str());
}
