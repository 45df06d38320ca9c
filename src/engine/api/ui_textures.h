#pragma once
#include "engine/api/grd_texture.h"

#include <vulkan/vulkan.h>

// The binding our shader system gives the first sampled image of a stage; the UI's texture sits there.
constexpr uint32_t kUITextureBinding = 1;

// The set layout through which the editor UI samples a texture: one combined image sampler.
VkDescriptorSetLayout uiTextureSetLayout();
// A descriptor set showing one view of a texture in the UI, valid for this frame slot; the texture is noted
// so that the main loop makes it readable before the UI draws.
VkDescriptorSet txtUIDescriptorSet(int32_t id, const ImageViewKey& key, int32_t samplerId);
