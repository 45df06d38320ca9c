#pragma once
// The Vulkan Memory Allocator, configured once for the whole program.
#include <vk_mem_alloc.h>
