#include "engine/api/mip_generation.h"

#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
constexpr uint64_t kAtomicBufferBytes = 256;
constexpr uint32_t kSpdTile = 64;
// The mip whose storage view the last work group reads back ("imgDst5").
constexpr int32_t kSpdReadBackMip = 5;
constexpr uint32_t kCubeGroup = 8;

ShaderProgram* spdProgramRgba16F = nullptr;
ShaderProgram* spdProgramRgba8 = nullptr;
bool spdProgramsMade = false;
GpuBufferHandle* spdAtomicBuffer = nullptr;

ShaderProgram* cubeProgram = nullptr;
bool cubeProgramMade = false;

// Between all commands, for a range of mips and layers: every earlier access is done before the next.
void barrierRange(VkCommandBuffer commands, VkImage image, const VkImageSubresourceRange& range, VkImageLayout from,
                  VkAccessFlags fromAccess, VkImageLayout to, VkAccessFlags toAccess)
{
    auto barrier = vkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = fromAccess;
    barrier.dstAccessMask = toAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
}

// One mip of one face, left in the general layout.
void barrierFaceMip(RenderContext& context, TextureRecord& record, uint32_t mip, uint32_t face, VkImageLayout oldLayout,
                    VkAccessFlags dstAccess)
{
    barrierRange(recordingCommandBuffer(context), record.image, {VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, face, 1}, oldLayout,
                 record.access, VK_IMAGE_LAYOUT_GENERAL, dstAccess);
    record.layout = VK_IMAGE_LAYOUT_GENERAL;
}

// All six faces of one mip.
void barrierMip(VkCommandBuffer commands, const TextureRecord& record, uint32_t mip, VkImageLayout from,
                VkAccessFlags fromAccess, VkImageLayout to, VkAccessFlags toAccess)
{
    barrierRange(commands, record.image, {VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, 0, 6}, from, fromAccess, to, toAccess);
}

// The cube's base level copied into `chain`, whose every further mip is the 2 x 2 mean of the one above; the chain
// ends ready for sampling.
void buildBoxChain(RenderContext& context, TextureRecord& cube, TextureRecord& chain)
{
    TransitionImage(context, cube, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
    TransitionImage(context, chain, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    VkCommandBuffer commands = recordingCommandBuffer(context);
    VkImageCopy copy{};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 6};
    copy.dstSubresource = copy.srcSubresource;
    copy.extent = {cube.width, cube.height, 1};
    vkCmdCopyImage(commands, cube.image, cube.layout, chain.image, chain.layout, 1, &copy);

    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(GFXAPI::GetDeviceContext().physicalDevice, chain.format, &properties);
    const VkFilter filter = (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)
                                ? VK_FILTER_LINEAR
                                : VK_FILTER_NEAREST;
    for (uint32_t mip = 1; mip < chain.mips; mip++)
    {
        barrierMip(commands, chain, mip - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip - 1, 0, 6};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 6};
        blit.srcOffsets[1] = {int32_t(std::max(chain.width >> (mip - 1), 1u)),
                              int32_t(std::max(chain.height >> (mip - 1), 1u)), 1};
        blit.dstOffsets[1] = {int32_t(std::max(chain.width >> mip, 1u)), int32_t(std::max(chain.height >> mip, 1u)), 1};
        vkCmdBlitImage(commands, chain.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, chain.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, filter);
    }
    // Every mip but the last is a transfer source now; one layout for the whole chain.
    for (uint32_t mip = 0; mip + 1 < chain.mips; mip++)
        barrierMip(commands, chain, mip, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                   VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
    barrierMip(commands, chain, chain.mips - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
    chain.layout = VK_IMAGE_LAYOUT_GENERAL;
    chain.access = VK_ACCESS_SHADER_READ_BIT;
}
} // namespace

int32_t txtGenerateMipmaps(TextureHandle* texture)
{
    if (!spdProgramsMade)
    {
        const char* file = "shaders/ffx/SPDIntegrationLinearSampler.glsl";
        spdProgramRgba16F = shaderCreateComputeProgram(file, {{"SPD_OUTPUT_FORMAT", "rgba16f"}});
        spdProgramRgba8 = shaderCreateComputeProgram(file, {{"SPD_OUTPUT_FORMAT", "rgba8"}});
        spdProgramsMade = true;
    }
    if (!texture || texture->mips <= 1)
        return 1;
    ShaderProgram* program = texture->type == Rgba16F ? spdProgramRgba16F
                             : texture->type == Rgba8 ? spdProgramRgba8
                                                      : nullptr;
    RenderContext context;
    if (!BeginRenderCompute(context, program))
    {
        EndRender(context);
        return 1;
    }
    DebugMarkerBegin(context, "Generate MipMaps");
    if (!spdAtomicBuffer)
        spdAtomicBuffer = gpubufferCreate("SPDGlobalAtomicBuffer", kAtomicBufferBytes);

    TextureRecord& record = txtGetRecord(texture->id);
    TransitionImage(context, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);

    // The last work group is found by counting from zero.
    memset(spdAtomicBuffer->shadow.get(), 0, kAtomicBufferBytes);
    gpubufferWrite(spdAtomicBuffer, 0, kAtomicBufferBytes, spdAtomicBuffer->shadow.get());

    const uint32_t width = uint32_t(texture->width);
    const uint32_t height = uint32_t(texture->height);
    const uint32_t groupsX = (width + kSpdTile - 1) / kSpdTile;
    const uint32_t groupsY = (height + kSpdTile - 1) / kSpdTile;
    const SpdConstants constants = {
        uint32_t(texture->mips), groupsX * groupsY, {0, 0}, {1.0f / float(width), 1.0f / float(height)}};

    // Mips 1 to floor(log2(max side)), as far as the texture has them.
    const int32_t lastTarget =
        std::min<int32_t>(texture->mips - 1, int32_t(std::bit_width(std::max(width, height))) - 1);
    TextureBinding targets;
    targets.type = texture->type;
    for (int32_t mip = 1; mip <= lastTarget; mip++)
        targets.entries.push_back({texture->id, mip});
    // A texture under 32 texels has no mip 5: its last mip stands in, and the shader never reads it then.
    BindTextures(context, {{"imgSrc", textureBindingMip0(texture, 3)},
                           {"imgDst", targets},
                           {"imgDst5", textureBindingMip(texture, std::min(kSpdReadBackMip, texture->mips - 1))}});
    BindBuffers(context, {{"SpdConstants", bufferRangeFromData(&constants, sizeof(constants))},
                          {"SpdGlobalAtomicBuffer", {spdAtomicBuffer, uint32_t(kAtomicBufferBytes), 0}}});
    Dispatch(context, groupsX, groupsY, 1);

    DebugMarkerEnd(context);
    EndRender(context);
    return 1;
}

bool txtFilterCubemap(TextureHandle* texture, float roughnessStep)
{
    if (!texture)
        return false;
    if (texture->mips <= 1)
    {
        LOG_WARN("GFXAPI::txtFilterCubemap", __LINE__, "Cubemap didn't have mips assigned to it");
        return false;
    }
    if (!cubeProgramMade)
    {
        cubeProgram = shaderCreateComputeProgram("shaders/blurcube.comp", {});
        cubeProgramMade = true;
    }
    RenderContext context;
    if (!BeginRenderCompute(context, cubeProgram))
    {
        EndRender(context);
        return false;
    }
    DebugMarkerBegin(context, "FilterCubeMap");
    TextureRecord& record = txtGetRecord(texture->id);
    // The filter reads a box-filtered copy of the base level at every size, each sample at the size whose texels
    // cover its share of the lobe: a small bright spot then spreads over the lobe instead of leaving one copy of
    // itself per sample.
    TextureHandle* source =
        txtCreateWithMips("FilterCubeMapSource", TextureCube, texture->width, texture->height, texture->type);
    TextureRecord& sourceRecord = txtGetRecord(source->id);
    buildBoxChain(context, record, sourceRecord);
    TransitionImage(context, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);

    const uint32_t width = uint32_t(texture->width);
    const uint32_t height = uint32_t(texture->height);
    for (uint32_t mip = 1; mip < uint32_t(texture->mips); mip++)
        for (uint32_t face = 0; face < 6; face++)
        {
            barrierFaceMip(context, record, mip, face, record.layout,
                           VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
            const uint32_t mipWidth = std::max(width >> mip, 1u);
            const uint32_t mipHeight = std::max(height >> mip, 1u);
            const FilterCubemapParams params = {float(face), roughnessStep * float(mip), 1.0f,    0.0f, int32_t(face),
                                                0.0001f,     float(mip) - 1.0f,          mipWidth};
            TextureBinding target = textureBindingMip(texture, int32_t(mip));
            target.flags |= BindingHasLayer;
            target.layer = int32_t(face);
            BindBuffers(context, {{"FilterCubemapParamsBuffer", bufferRangeFromData(&params, sizeof(params))}});
            BindTextures(context, {{"sSourceCubemapMip", textureBindingSampled(source, 5)}, {"imTarget", target}});
            // Rounded up, so that mips under 8 x 8 texels are filtered too; the shader skips texels outside.
            Dispatch(context, (mipWidth + kCubeGroup - 1) / kCubeGroup, (mipHeight + kCubeGroup - 1) / kCubeGroup, 1);
            barrierFaceMip(context, record, mip, face, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
        }
    DebugMarkerEnd(context);
    EndRender(context);
    // Released once the frame slot's work is done.
    txtDestroy(source);
    return true;
}
