#pragma once
#include "system/vulkan/vma.h"

#include <vulkan/vulkan.h>

#include <cstdint>

struct ImDrawData;
struct TextureHandle;

// Draws the UI library's draw lists with its own pipeline: vertices pulled from a storage buffer, 16-bit
// indices, straight alpha blending, one texture per command.
class UIRenderer
{
  public:
    // Builds the program and uploads the font atlas; false when the program does not build.
    bool Init();
    // Points the font atlas at this frame's descriptor set; call before the UI frame begins.
    void NewFrame();
    // Clears the target to the colour and draws into it; the target is in COLOR_ATTACHMENT_OPTIMAL.
    void Render(const ImDrawData* drawData, VkCommandBuffer commandBuffer, VkImageView target, VkFormat format,
                VkExtent2D extent, const VkClearColorValue& clear);

    TextureHandle* fontTexture = nullptr;

  private:
    struct FrameBuffers
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        VmaAllocation allocation = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize size = 0;
    };
    bool EnsurePipeline(VkFormat format);
    // The slot's host-visible buffer for vertices, indices and parameters, grown as needed.
    FrameBuffers& SlotBuffer(VkDeviceSize bytes);

    struct ShaderProgram* program = nullptr;
    VkDescriptorSetLayout vertexSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkFormat pipelineFormat = VK_FORMAT_UNDEFINED;
    uint32_t vertexBinding = 0;
    uint32_t paramsBinding = 0;
    FrameBuffers slots[3];
};

extern UIRenderer uiRenderer;
