/*
 * Turns a fixed table of sampler descriptions into Vulkan samplers and hands them out by integer
 * id. The first samplerForKind call walks the table, has createSampler build one sampler per row
 * and keeps the records in a registry; later calls only look up the id. samplerGetRecord leads
 * from that id back to the Vulkan handle. The device context must exist before the first request,
 * since both the feature query and the creation use it.
 */
#include "engine/api/grd_sampler.h"

#include "core/log.h"
#include "engine/api/grd_context.h"

#include <array>
#include <unordered_map>

namespace
{
// One filter serves both magnification and minification, and one address mode serves all three
// axes.
struct SamplerShape
{
    VkFilter filter;
    VkSamplerMipmapMode mipmap;
    VkSamplerAddressMode address;
    float maxLod;
    bool compare;
    VkSamplerReductionMode reduction;
    float maxAnisotropy; // only a value in the create info: anisotropy stays off
};

constexpr VkFilter L = VK_FILTER_LINEAR;
constexpr VkFilter N = VK_FILTER_NEAREST;
constexpr VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;
constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
constexpr VkSamplerAddressMode Repeat = VK_SAMPLER_ADDRESS_MODE_REPEAT;
constexpr VkSamplerAddressMode Edge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
constexpr VkSamplerAddressMode Border = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
constexpr VkSamplerReductionMode Average = VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE;

// The row index is the sampler kind, so rows must keep their places; row 4 is also the fallback in
// samplerForKind. With minLod at 0, a maxLod of 0 pins sampling to the first mip, while 1000
// leaves the whole chain open.
constexpr std::array<SamplerShape, kSamplerKindCount> kShapes = {{
    {L, ML, Repeat, 1000, false, Average, 4},
    {L, ML, Repeat, 0, false, Average, 1},
    {N, MN, Repeat, 0, false, Average, 1},
    {L, ML, Edge, 0, false, Average, 1},
    {N, MN, Edge, 0, false, Average, 1},
    {L, ML, Edge, 1000, false, Average, 4},
    {L, ML, Repeat, 1000, false, Average, 4},
    {L, ML, Border, 1000, false, Average, 4},
    {N, MN, Border, 1000, false, Average, 1},
    {L, MN, Edge, 1000, true, Average, 1}, // shadow comparison
    {L, ML, Border, 0, false, Average, 1},
    {L, ML, Border, 0, false, Average, 1},
    {L, ML, Border, 0, false, VK_SAMPLER_REDUCTION_MODE_MIN, 1}, // min-reduction passes
}};

// Indexed by kind. Ids start at 1, so the initial 0 never matches a registered sampler.
std::array<int32_t, kSamplerKindCount> samplerIds{};
std::unordered_map<int32_t, SamplerRecord> samplerRegistry;
int32_t nextSamplerId = 1;

// A min or max reduction needs the device feature; without it the sampler averages.
bool minmaxSupported()
{
    auto features12 = vkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    auto features = vkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features12);
    vkGetPhysicalDeviceFeatures2(GFXAPI::GetDeviceContext().physicalDevice, &features);
    return features12.samplerFilterMinmax;
}
} // namespace

// The new record is only returned, not registered: samplerGetRecord finds it only if the caller
// stores it, as samplerForKind does.
SamplerRecord createSampler(SamplerKind kind)
{
    if (kind < 0 || kind >= kSamplerKindCount)
    {
        LOG_ERROR("createSampler", __LINE__, "unknown sampler kind %d", kind);
        return {};
    }
    // Static, so the device is asked once, at the first valid kind.
    static const bool minmax = minmaxSupported();
    const SamplerShape& shape = kShapes[size_t(kind)];
    auto reduction = vkInit<VkSamplerReductionModeCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO);
    reduction.reductionMode = minmax ? shape.reduction : Average;
    auto info = vkInit<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO, &reduction);
    info.magFilter = shape.filter;
    info.minFilter = shape.filter;
    info.mipmapMode = shape.mipmap;
    info.addressModeU = info.addressModeV = info.addressModeW = shape.address;
    info.mipLodBias = 0.0f;
    info.anisotropyEnable = VK_FALSE;
    info.maxAnisotropy = shape.maxAnisotropy;
    info.compareEnable = shape.compare;
    // The shader's reference value is the left operand: a reference of 0.6 against a stored 0.5
    // passes.
    info.compareOp = shape.compare ? VK_COMPARE_OP_GREATER_OR_EQUAL : VK_COMPARE_OP_NEVER;
    info.minLod = 0.0f;
    info.maxLod = shape.maxLod;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    SamplerRecord record;
    record.id = nextSamplerId++;
    vkCreateSampler(GFXAPI::GetDeviceContext().device(), &info, nullptr, &record.sampler);
    return record;
}

int32_t samplerForKind(SamplerKind kind)
{
    if (kind < 0 || kind >= kSamplerKindCount)
    {
        LOG_ERROR("samplerForKind", __LINE__, "unknown sampler kind %d", kind);
        kind = 4;
    }
    // An empty registry means nothing has been built yet. If createSampler was not called before,
    // kind 0 gets id 1 and kind 12 gets id 13.
    if (samplerRegistry.empty())
        for (SamplerKind k = 0; k < kSamplerKindCount; k++)
        {
            const SamplerRecord record = createSampler(k);
            samplerIds[size_t(k)] = record.id;
            samplerRegistry[record.id] = record;
        }
    return samplerIds[size_t(kind)];
}

const SamplerRecord& samplerGetRecord(int32_t id)
{
    static const SamplerRecord none;
    const auto found = samplerRegistry.find(id);
    return found != samplerRegistry.end() ? found->second : none;
}
