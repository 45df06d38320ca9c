#include "engine/api/resource_binding.h"

#include "core/log.h"
#include "engine/api/command_observer.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_sampler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "shaders/shader_program.h"

#include <cstring>
#include <deque>
#include <fmt/format.h>

namespace
{
// Uniform blocks are read within this range; a zeroed buffer of that size stands in for any buffer.
constexpr uint32_t kFallbackBufferBytes = 65536;

// Packs the element from bit 0, the binding from bit 24 and the set from bit 48, so set 1, binding
// 2, element 3 gives 0x0001000002000003. Keys stay distinct while element and binding fit in 24
// bits and the set in 16.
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
        // Named buffer bindings are not arrays, so the element is 0. A deque's push_back leaves
        // earlier entries where they are, which keeps the pointers in the queued writes valid.
        add(b.set, b.binding, 0, b.type).pBufferInfo = &buffers.back();
    }
    void addBuffer(uint32_t set, uint32_t binding, uint32_t element, VkDescriptorType type, VkBuffer buffer,
                   VkDeviceSize range)
    {
        buffers.push_back({buffer, 0, range});
        add(set, binding, element, type).pBufferInfo = &buffers.back();
    }
    void addImage(uint32_t set, uint32_t binding, uint32_t element, VkDescriptorType type, VkSampler sampler,
                  VkImageView view, VkImageLayout layout)
    {
        images.push_back({sampler, view, layout});
        add(set, binding, element, type).pImageInfo = &images.back();
    }
    // Must be called explicitly, as destroying the batch does not send its writes. Clearing the
    // writes lets the batch be filled again without repeating them; the infos stay until the batch
    // goes.
    void apply()
    {
        if (!writes.empty())
            vkUpdateDescriptorSets(GFXAPI::GetDeviceContext().device(), uint32_t(writes.size()), writes.data(), 0,
                                   nullptr);
        writes.clear();
    }

  private:
    // Queues a write for one element. The returned reference lasts only until the next add, since
    // the vector may reallocate, so callers set the info pointer at once. The set number must be
    // within context.descriptorSets.
    VkWriteDescriptorSet& add(uint32_t set, uint32_t binding, uint32_t element, VkDescriptorType type)
    {
        auto write = vkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = context.descriptorSets[set];
        write.dstBinding = binding;
        write.dstArrayElement = element;
        write.descriptorCount = 1;
        write.descriptorType = type;
        // Recorded when queued, before the update runs. CompleteDescriptorSets reads this to leave
        // the element alone, so a batch that is filled must also be applied.
        context.writtenElements.insert(elementKey(set, binding, element));
        writes.push_back(write);
        return writes.back();
    }

    RenderContext& context;
    std::vector<VkWriteDescriptorSet> writes;
    std::deque<VkDescriptorBufferInfo> buffers;
    std::deque<VkDescriptorImageInfo> images;
};

VkSampler samplerOfKind(int32_t kind) { return samplerGetRecord(samplerForKind(kind)).sampler; }

// Zeroed 1 x 1 stand-ins for image elements nothing was bound to, one per shape, kept in GENERAL (valid for
// sampling and storage alike). Their set-up is submitted on a command buffer of its own: the binding may
// happen inside an open rendering instance, where clears cannot be recorded.
int32_t fallbackTexture(const ImageShape& shape, bool storage)
{
    // Lives for the whole run and is shared by all contexts; a shape pays for image creation and
    // the clear once, and later requests return the stored id.
    static std::unordered_map<uint64_t, int32_t> textures;
    ImageType type = Rgba8;
    // A storage image takes the format its shader declares, or Rgba8 when none is declared. For
    // sampled images a depth comparison takes precedence over the integer flag.
    if (storage)
        type = shape.format == ImageType(-1) ? Rgba8 : shape.format;
    else if (shape.depth)
        type = Depth32F;
    else if (shape.integer)
        type = R32UI;
    const uint64_t key = (uint64_t(shape.viewType) << 32) | (uint64_t(type) << 1) | (storage ? 1 : 0);
    if (auto found = textures.find(key); found != textures.end())
        return found->second;

    const std::string name = fmt::format("FallbackTexture {0}", textures.size());
    int32_t id = 0;
    if (shape.viewType == VK_IMAGE_VIEW_TYPE_2D_ARRAY)
    {
        TextureArrayHandle array;
        array.width = array.height = 1;
        array.layers = 2; // a single layer would be viewed as a plain 2D image
        array.type = type;
        array.name = name;
        txtCreateImageArray(array);
        id = array.id;
    }
    else
    {
        // Any view type other than array, cube or 3D ends up as a plain 2D texture.
        const TextureKind kind = shape.viewType == VK_IMAGE_VIEW_TYPE_CUBE ? TextureCube
                                 : shape.viewType == VK_IMAGE_VIEW_TYPE_3D ? Texture3D
                                                                           : Texture2D;
        // Kept for the run with the image, as the table keeps only ids.
        static std::vector<TextureHandle*> handles;
        id = handles.emplace_back(txtCreate(name, kind, 1, 1, type))->id;
    }
    TextureRecord& record = txtGetRecord(id);
    RenderContext init;
    init.parent = nullptr;
    BeginRenderTransfer(init);
    // Vulkan's clear commands need the image in a transfer-destination or general layout, so this
    // has to be recorded before either clear below.
    TransitionImage(init, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkImageSubresourceRange range = {txtAspect(record.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                           VK_REMAINING_ARRAY_LAYERS};
    const VkCommandBuffer cb = recordingCommandBuffer(init);
    // Vulkan has separate clear commands for the two kinds of format: a colour clear is not
    // allowed on a depth image, nor the reverse.
    if (imgIsDepthType(type))
    {
        const VkClearDepthStencilValue zero = {0.0f, 0};
        vkCmdClearDepthStencilImage(cb, record.image, record.layout, &zero, 1, &range);
    }
    else
    {
        const VkClearColorValue zero = {};
        vkCmdClearColorImage(cb, record.image, record.layout, &zero, 1, &range);
    }
    TransitionImage(init, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    EndRender(init);
    // Entered after the set-up has been ended, so a later lookup finds an image whose clear and
    // final transition are already recorded.
    textures.emplace(key, id);
    return id;
}

void addFallbackImage(DescriptorWriteBatch& batch, uint32_t set, uint32_t binding, uint32_t element,
                      VkDescriptorType type, const ImageShape& shape, int32_t samplerKind)
{
    const bool storage = type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    const int32_t id = fallbackTexture(shape, storage);
    // Views mip 0 alone, with no single layer picked. Vulkan requires an identity component
    // mapping for storage image descriptors, hence ViewIdentity there; depth-compared images get
    // it too.
    const VkImageView view = txtGetView(id, {0, 1, -1, storage || shape.depth ? ViewIdentity : 0});
    batch.addImage(set, binding, element, type, storage ? VK_NULL_HANDLE : samplerOfKind(samplerKind), view,
                   VK_IMAGE_LAYOUT_GENERAL);
}

// The shape a stage binding declared, for its stand-ins.
const ImageShape& declaredShape(const PipelineRecord& record, const StageBinding& b)
{
    static const ImageShape plain;
    for (const DeclaredBinding& d : record.declared)
        if (d.set == b.set && d.binding == b.binding)
            return d.shape;
    return plain;
}

struct GlobalTexture
{
    const char* name;
    int32_t samplerKind;
    GlobalTextureSource source;
};

GlobalTexture globalTextures[] = {
    {"s_NoiseR", 1, nullptr}, {"s_NoiseRGBA", 1, nullptr}, {"s_LTC1", 3, nullptr},      {"s_LTC2", 3, nullptr},
    {"s_BRDF", 3, nullptr},   {"s_BlueNoise", 2, nullptr}, {"s_Gradients", 3, nullptr}, {"s_Curves", 3, nullptr},
};

// Sets must exist before anything is written; the first binding after a begin, dispatch or draw makes them
// and binds the global lookup textures into them.
bool prepareSets(RenderContext& context)
{
    // Without an active context and a pipeline there are no set layouts to allocate from, so the
    // binding calls return without doing anything.
    if (!context.active || !context.pipeline)
        return false;
    if (context.needSets)
    {
        // Allocation clears needSets before the globals are bound. That order matters:
        // BindGlobalTextures calls prepareSets again, and with the flag still set the two would
        // recurse without end.
        AllocateDescriptorSets(context);
        BindGlobalTextures(context);
    }
    // A failed allocation leaves descriptorSets empty, so the sizes differ and callers back out;
    // no retry follows until needSets is set again. A pipeline with no sets compares 0 with 0 and
    // passes.
    return context.descriptorSets.size() == context.pipeline->setLayouts.size();
}

// Makes a binding with a single entry. A null texture becomes id 0 with type -1 rather than an
// empty list, so BindTextures still sees an entry to look up. A mip of -1 stands for the whole mip
// range.
TextureBinding makeBinding(const TextureHandle* texture, uint32_t flags, int32_t samplerKind, int32_t mip)
{
    TextureBinding binding;
    binding.type = texture ? texture->type : ImageType(-1);
    binding.flags = flags;
    binding.samplerKind = samplerKind;
    binding.entries.push_back({texture ? texture->id : 0, mip});
    return binding;
}

// These two layouts allow an image to be a depth attachment and be sampled in the same pass.
bool isReadOnlyDepthLayout(VkImageLayout layout)
{
    return layout == VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL ||
           layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
}
} // namespace

// An offset of -1 marks the range as CPU data instead of a GPU buffer. Only the pointer is stored
// here, so the data must stay alive until the range has been bound.
BufferRange bufferRangeFromData(const void* data, uint32_t size) { return {nullptr, size, -1, data}; }

// Copies the value into the range itself, so the caller's variable may go out of scope. At most
// sizeof(words) bytes are kept. The data pointer stays null, which tells BindBuffers to read the
// words.
BufferRange bufferRangeFromValue(const void* data, uint32_t size)
{
    BufferRange range{nullptr, std::min<uint32_t>(size, sizeof(BufferRange::words)), -1, nullptr};
    memcpy(range.words, data, range.size);
    return range;
}

GpuBufferHandle* bufferFallback()
{
    static GpuBufferHandle* buffer = gpubufferCreateGPUOnly("FallbackBuffer", kFallbackBufferBytes);
    return buffer;
}

// Mip -1 exposes the texture's whole mip chain to the shader.
TextureBinding textureBindingSampled(const TextureHandle* texture, int32_t samplerKind)
{
    return makeBinding(texture, BindingHasSamplerKind, samplerKind, -1);
}

// Restricts the view to the top mip, so the shader cannot sample smaller ones.
TextureBinding textureBindingMip0(const TextureHandle* texture, int32_t samplerKind)
{
    return makeBinding(texture, BindingHasSamplerKind, samplerKind, 0);
}

// Sets no sampler flag, so a sampled use falls back to sampler kind 4, while a storage use has no
// sampler at all.
TextureBinding textureBindingMip(const TextureHandle* texture, int32_t mip) { return makeBinding(texture, 0, 0, mip); }

// Names outside the table are ignored. Sets already filled keep what they have; the new source is
// first asked when the globals are next bound.
void globalTextureSetSource(const std::string& name, GlobalTextureSource source)
{
    for (GlobalTexture& global : globalTextures)
        if (name == global.name)
            global.source = source;
}

// Allocates one set per layout of the current pipeline and resets the tracking that belongs to the
// previous sets. The context must have a pipeline.
void AllocateDescriptorSets(RenderContext& context)
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    const std::vector<VkDescriptorSetLayout>& layouts = context.pipeline->setLayouts;
    context.needSets = 0;
    // The new sets hold no descriptors yet. Stale keys here would make CompleteDescriptorSets skip
    // elements that were never written in them.
    context.writtenElements.clear();
    // The bound names describe the current sets: a name bound only into earlier sets is missing from these.
    context.boundNames.reset();
    context.descriptorSets.assign(layouts.size(), VK_NULL_HANDLE);
    // Vulkan does not accept an allocation of zero sets. The empty vector already matches the
    // empty layout list, so prepareSets still succeeds.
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
        // Dropping the null handles makes the size differ from the layout count, which is how the
        // other functions recognise that there is nothing to write into.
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
        // Names the program does not use are skipped silently, so callers may pass more bindings
        // than a given shader needs.
        auto found = context.pipeline->bindings.find(name);
        if (found == context.pipeline->bindings.end())
            continue;
        // The observer is told about the range once per name, before the checks below, so it also
        // hears of bindings that are then rejected. A size of 0 is reported as the rest of the
        // buffer: offset 256 in a buffer of 1024 bytes gives 768.
        if (range.offset == -1)
            observeRecord(context, name, range.data ? range.data : range.words, range.size);
        else if (range.buffer)
            observeBufferBinding(context, name, range.buffer->id, uint64_t(range.offset),
                                 range.size ? range.size : range.buffer->size - uint64_t(range.offset));
        bool complete = true;
        // One name can have several entries, one for each place a stage declares it. A single
        // failure leaves the name unbound even if the other entries were written.
        for (const StageBinding& b : found->second)
        {
            if (range.offset == -1)
            {
                // CPU data is copied into constant memory, which can back a uniform block but not
                // a storage buffer, so this combination is refused.
                if (b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
                {
                    LOG_WARN("BindBuffers", __LINE__, "%s is of type BUFFER but the binding was temp-allocated memory",
                             name.c_str());
                    complete = false;
                    continue;
                }
                // The copy is made per entry, so a name with two entries takes two allocations
                // from the ring. If no space is returned, the name stays missing.
                const BufferRange ring = gpubufferAllocConst(range.data ? range.data : range.words, range.size);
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
            // Notes the buffers a shader may write to. Uniform blocks and read-only storage
            // buffers are left out.
            if (!b.readOnly && b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
                context.writtenBuffers.insert(range.buffer->id);
        }
        // A name whose buffer could not be written stays missing, so the dispatch reports it.
        if (complete)
            markBound(context, name);
    }
    batch.apply();
}

void BindTextures(RenderContext& context, const TextureBindings& bindings)
{
    if (!prepareSets(context))
        return;
    const char* label = "BindTextures";
    const PipelineRecord& record = *context.pipeline;
    // A texture bound sampled and as storage image in one call stays in GENERAL for both.
    std::unordered_set<int32_t> storageTextures;
    // Runs over the whole call before any transition is queued, because the sampled use of a
    // texture may come up before its storage use.
    for (const auto& [name, binding] : bindings)
        if (auto found = record.bindings.find(name); found != record.bindings.end())
            for (const StageBinding& b : found->second)
                if (b.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
                    for (const TextureBinding::Entry& entry : binding.entries)
                        storageTextures.insert(entry.id);

    TransitionBatch transitions;
    DescriptorWriteBatch batch(context);
    for (const auto& [name, binding] : bindings)
    {
        auto found = record.bindings.find(name);
        if (found == record.bindings.end())
            continue;
        std::vector<std::pair<int32_t, int32_t>> observed;
        for (const TextureBinding::Entry& entry : binding.entries)
            observed.push_back({entry.id, entry.mip});
        observeTextureBinding(context, name, observed);
        // Kind 4 is the default when the binding does not choose a sampler.
        const VkSampler sampler = samplerOfKind((binding.flags & BindingHasSamplerKind) ? binding.samplerKind : 4);
        // An empty list writes nothing, so its name must not count as bound.
        bool complete = !binding.entries.empty();
        for (const StageBinding& b : found->second)
        {
            if (binding.entries.size() > b.count)
                LOG_ERROR(label, __LINE__, "%s binds %d textures to an array of %d", name.c_str(),
                          int32_t(binding.entries.size()), int32_t(b.count));
            const bool storage = b.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            // Surplus textures are logged and dropped: three textures for an array of two fill
            // elements 0 and 1. With too few, the remaining elements are left for
            // CompleteDescriptorSets.
            const size_t count = std::min<size_t>(binding.entries.size(), b.count);
            for (size_t k = 0; k < count; k++)
            {
                const TextureBinding::Entry& entry = binding.entries[k];
                TextureRecord& texture = txtGetRecord(entry.id);
                if (texture.id == 0)
                {
                    LOG_WARN(label, __LINE__, "%s has no texture", name.c_str());
                    complete = false;
                    continue;
                }
                if (storage)
                {
                    // A storage image is accessed in the format the shader declares, so another
                    // format is refused. A declared format of -1 skips the comparison.
                    if (b.format != ImageType(-1) && texture.format != imgTypeToVkFormat(b.format))
                    {
                        LOG_ERROR(label, __LINE__,
                                  "Binding %s (binding format %s) doesn't match format specified in the shader",
                                  name.c_str(), imgTypeToShaderFormat(b.format).c_str());
                        complete = false;
                        continue;
                    }
                    QueueImageTransition(transitions, texture, VK_IMAGE_LAYOUT_GENERAL,
                                         VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
                }
                else if (context.hasDepth && entry.id == context.depthAttachmentTexture)
                {
                    // Sampled while it is the pass's depth attachment: only the read-only depth layout serves both.
                    if (!isReadOnlyDepthLayout(context.depthAttachment.imageLayout))
                    {
                        LOG_ERROR(label, __LINE__, "%s samples the depth target that the pass writes", name.c_str());
                        complete = false;
                        continue;
                    }
                }
                else if (storageTextures.count(entry.id))
                    QueueImageTransition(transitions, texture, VK_IMAGE_LAYOUT_GENERAL,
                                         VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
                else
                    QueueImageTransition(transitions, texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                         VK_ACCESS_SHADER_READ_BIT);
                const bool allMips = entry.mip == -1;
                // With mip -1 the view starts at mip 0 and spans mipCount levels, clipped to what
                // the texture has: a mipCount of 3 on a texture with 10 mips gives 3, and 0 gives
                // 10. A specific mip ignores this count and views one level.
                const int32_t mips =
                    entry.mipCount > 0 ? std::min(entry.mipCount, int32_t(texture.mips)) : int32_t(texture.mips);
                const ImageViewKey key = {allMips ? 0 : entry.mip, allMips ? mips : 1,
                                          (binding.flags & BindingHasLayer) ? binding.layer : -1,
                                          storage ? ViewIdentity : (entry.srgb ? ViewSrgb : 0)};
                const VkImageView view = txtGetView(entry.id, key);
                if (view == VK_NULL_HANDLE)
                {
                    complete = false;
                    continue;
                }
                // The layout is read after the branches above, because Vulkan needs the descriptor
                // to name the layout the image is in when the shader accesses it. The array index
                // is kept even if an earlier entry was skipped.
                batch.addImage(b.set, b.binding, uint32_t(k), b.type, storage ? VK_NULL_HANDLE : sampler, view,
                               texture.layout);
                // Notes the images a shader may write to, leaving out sampled and read-only
                // storage uses.
                if (storage && !b.readOnly)
                    context.writtenImages.insert(uint32_t(entry.id));
            }
        }
        if (complete)
            markBound(context, name);
    }
    RecordTransitionBatch(context, transitions);
    batch.apply();
}

void BindGlobalTextures(RenderContext& context)
{
    if (!prepareSets(context))
        return;
    const PipelineRecord& record = *context.pipeline;
    TextureBindings provided;
    DescriptorWriteBatch batch(context);
    for (const GlobalTexture& global : globalTextures)
    {
        auto found = record.bindings.find(global.name);
        if (found == record.bindings.end())
            continue;
        if (TextureHandle* texture = global.source ? global.source() : nullptr)
        {
            provided[global.name] = textureBindingMip0(texture, global.samplerKind);
            continue;
        }
        for (const StageBinding& b : found->second)
            for (uint32_t k = 0; k < b.count; k++)
                addFallbackImage(batch, b.set, b.binding, k, b.type, declaredShape(record, b), global.samplerKind);
        markBound(context, global.name);
    }
    batch.apply();
    // Safe from recursion, since the sets exist by now and BindTextures does not allocate them
    // again.
    if (!provided.empty())
        BindTextures(context, provided);
}

void CompleteDescriptorSets(RenderContext& context)
{
    if (context.descriptorSets.size() != context.pipeline->setLayouts.size())
        return;
    DescriptorWriteBatch batch(context);
    for (const DeclaredBinding& d : context.pipeline->declared)
        for (uint32_t element = 0; element < d.count; element++)
        {
            if (context.writtenElements.count(elementKey(d.set, d.binding, element)))
                continue;
            // Types other than these two are treated as images, with sampler kind 4 if they are
            // sampled.
            if (d.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || d.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
                batch.addBuffer(d.set, d.binding, element, d.type, gpubufferLookup(bufferFallback()->id).buffer,
                                kFallbackBufferBytes);
            else
                addFallbackImage(batch, d.set, d.binding, element, d.type, d.shape, 4);
        }
    batch.apply();
}

// Returns whether every name the program requires has been bound, and logs the missing ones if
// not. The context must have a pipeline. Creating the sets here lets a program that needs nothing
// but global textures pass without an explicit binding call.
bool CheckBoundResources(RenderContext& context)
{
    // Sets that exist are either being filled or complete from the previous dispatch, which reuses them.
    if (context.descriptorSets.empty())
        prepareSets(context);
    // Comparing counts is enough because markBound sets bits for required names alone, and each
    // has its own bit: with 5 required names and 4 bits set, one is missing.
    if (context.pipeline->requiredNames.size() == context.boundNames.count())
        return true;
    dump_missing_resources(context);
    return false;
}

void markBound(RenderContext& context, std::string_view name)
{
    if (!context.pipeline)
        return;
    // Names that are not required are ignored, which keeps the bit count comparable with the size
    // of requiredNames.
    const auto found = context.pipeline->requiredNames.find(name);
    if (found != context.pipeline->requiredNames.end())
        context.boundNames.set(found->second);
}

// False also for a name the program does not require, so a false result alone does not mean that a
// resource is missing.
bool isBound(const RenderContext& context, std::string_view name)
{
    if (!context.pipeline)
        return false;
    const auto found = context.pipeline->requiredNames.find(name);
    return found != context.pipeline->requiredNames.end() && context.boundNames[found->second];
}

// Logs the stages of the program first, so that the missing names after them can be traced to a
// shader. The program may be null, but the pipeline may not.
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
    // The map has no defined order, so the missing names may be listed in a different order from
    // one run to another.
    for (const auto& [name, index] : context.pipeline->requiredNames)
        if (!context.boundNames[index])
            LOG_WARN(label, __LINE__, "Missing:<%s>", name.c_str());
}
