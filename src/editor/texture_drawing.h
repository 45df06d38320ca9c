#pragma once
#include <imgui.h>

#include <cstdint>

struct TextureHandle;

// One white-tinted rectangle showing the texture's first mip; v is flipped so that images stored bottom-up
// appear upright with the UV corners (0, 1) and (1, 0). A null or not yet created texture draws nothing.
void uiDrawTexture(ImDrawList* list, const TextureHandle* texture, ImVec2 pMin, ImVec2 pMax, ImVec2 uv0, ImVec2 uv1);
// The same for a bare texture id, sampled with the point sampler.
void uiDrawTextureById(ImDrawList* list, int32_t textureId, ImVec2 pMin, ImVec2 pMax, ImVec2 uv0, ImVec2 uv1);
