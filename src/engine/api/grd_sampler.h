#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

// 0 to 12; kind 4 (nearest, clamp to edge, first mip) is what a binding without a kind samples with.
using SamplerKind = int32_t;
constexpr int32_t kSamplerKindCount = 13;

struct SamplerRecord
{
    int32_t id = 0;
    VkSampler sampler = VK_NULL_HANDLE;
};

// The sampler id of a kind; the first call creates the samplers of every kind, in kind order.
int32_t samplerForKind(SamplerKind kind);
SamplerRecord createSampler(SamplerKind kind);
// The record behind a sampler id; an empty record for an id no sampler has.
const SamplerRecord& samplerGetRecord(int32_t id);
