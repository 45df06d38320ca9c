/*
 * Gives the editor UI descriptor sets through which its fragment shader samples a texture. The set
 * layout is made once and shared, while a set is allocated anew on each call from the descriptor
 * pool of the current frame slot, so a caller has to ask again for a later frame.
 */
#include "engine/api/ui_textures.h"

#include "engine/api/grd_context.h"
#include "engine/api/grd_sampler.h"

VkDescriptorSetLayout uiTextureSetLayout()
{
    // Created on the first call, which therefore needs a finished device; later calls return the
    // same handle.
    static VkDescriptorSetLayout layout = []
    {
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = kUITextureBinding;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        auto info = vkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        info.bindingCount = 1;
        info.pBindings = &binding;
        VkDescriptorSetLayout created = VK_NULL_HANDLE;
        VK_REPORT(vkCreateDescriptorSetLayout(GFXAPI::GetDeviceContext().device(), &info, nullptr, &created));
        return created;
    }();
    return layout;
}

VkDescriptorSet txtUIDescriptorSet(int32_t id, const ImageViewKey& key, int32_t samplerId)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    const VkSampler sampler = samplerGetRecord(samplerId).sampler;
    const VkImageView view = txtGetView(id, key);

    const VkDescriptorSetLayout layout = uiTextureSetLayout();
    auto allocate = vkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = ctx.descriptorPools.pools[ctx.descriptorPools.current];
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (const VkResult result = vkAllocateDescriptorSets(ctx.device(), &allocate, &set); result != VK_SUCCESS)
    {
        // A failed allocation returns before the texture is noted, so callers must be ready for a
        // null set.
        vkReportFailure(result, __FILE__, __LINE__);
        return VK_NULL_HANDLE;
    }

    // The set promises GENERAL, so the image has to be in that layout when the UI draws with it.
    VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_GENERAL};
    auto write = vkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.dstBinding = kUITextureBinding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(ctx.device(), 1, &write, 0, nullptr);

    ctx.uiTextures.insert(id);
    return set;
}
