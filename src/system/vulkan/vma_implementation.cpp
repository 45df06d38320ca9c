#define VMA_IMPLEMENTATION
#include "system/vulkan/vma.h"
