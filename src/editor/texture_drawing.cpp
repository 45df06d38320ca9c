/*
 * Adds one textured rectangle to an ImGui draw list, given either a texture handle or a bare id.
 * Both entry points obtain a descriptor set, which serves as the ImTextureID, and share one helper
 * that emits the quad.
 */
#include "editor/texture_drawing.h"

#include "engine/api/grd_sampler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/ui_textures.h"

namespace
{
void drawWithSet(ImDrawList* list, VkDescriptorSet set, ImVec2 pMin, ImVec2 pMax, ImVec2 uv0, ImVec2 uv1)
{
    if (set == VK_NULL_HANDLE)
        return;
    const ImTextureID texture = reinterpret_cast<ImTextureID>(set);
    // A quad whose texture is already current joins the open draw command instead of starting a
    // new one.
    const bool push = list->_CmdHeader.TextureId != texture;
    if (push)
        list->PushTextureID(texture);
    list->PrimReserve(6, 4);
    // With uv0 = (0, 1) and uv1 = (1, 0) the flipped corners are (0, 0) and (1, 1).
    list->PrimRectUV(pMin, pMax, ImVec2(uv0.x, 1.0f - uv0.y), ImVec2(uv1.x, 1.0f - uv1.y), IM_COL32_WHITE);
    if (push)
        list->PopTextureID();
}
} // namespace

void uiDrawTexture(ImDrawList* list, const TextureHandle* texture, ImVec2 pMin, ImVec2 pMax, ImVec2 uv0, ImVec2 uv1)
{
    // A target its pass has not made yet has nothing to show.
    if (!texture || texture->id == 0)
        return;
    drawWithSet(list, txtUIDescriptorSet(texture->id, {0, 1, -1, 0}, samplerForKind(SamplerKind(4))), pMin, pMax, uv0,
                uv1);
}

void uiDrawTextureById(ImDrawList* list, int32_t textureId, ImVec2 pMin, ImVec2 pMax, ImVec2 uv0, ImVec2 uv1)
{
    if (textureId == 0)
        return;
    drawWithSet(list, txtUIDescriptorSet(textureId, {0, 1, -1, 0}, samplerForKind(SamplerKind(0))), pMin, pMax, uv0,
                uv1);
}
