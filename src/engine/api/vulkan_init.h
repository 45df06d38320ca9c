#pragma once
#include "system/vulkan/vulkan_startup.h"

#include <vector>

// Everything Vulkan up to the device context with its three frame slots and the per-frame rings. The window
// passes the instance extensions it needs; tests and tools pass none and get a headless device.
void vulkanInit(const std::vector<const char*>& instanceExtensions, const VulkanValidation* validation = nullptr);
