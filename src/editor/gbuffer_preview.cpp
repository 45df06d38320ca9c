/*
 * Draws the current project's deferred render targets as a strip of thumbnails, with a large view
 * of the one under the mouse. Most targets are shown as they are, while the normals first go
 * through a shader pass into a small framebuffer that is kept and reused. The window starts that
 * pass while it builds its list of thumbnails, so a closed or collapsed window starts none.
 */
#include "editor/gbuffer_preview.h"

#include "core/project.h"
#include "editor/editor_shell.h"
#include "editor/texture_drawing.h"
#include "editor/window_layout.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_framebuffer.h"
#include "renderer/deferred_state.h"

#include <array>

ShaderProgram* uiNormalDecodeProgram = nullptr;

namespace
{
// Shared by every state passed to uiDecodeNormals, so each decode overwrites the picture of the
// one before.
GFXAPI::Framebuffer* previewFramebuffer = nullptr;

constexpr float kThumbWidth = 198.0f;
constexpr float kThumbHeight = 108.0f;
constexpr float kThumbStep[2] = {199.0f, 109.0f}; // to the right in a row, lower in a column

// Slot 2 holds the picture to show, in the preview framebuffer as in the layer's own. A missing
// framebuffer gives null, which the window shows as "<None>".
TextureHandle* colourOf(GFXAPI::Framebuffer* framebuffer)
{
    return framebuffer ? framebuffer->attachments[2].texture : nullptr;
}
} // namespace

TextureHandle* uiDecodeNormals(DeferredRendererState* state)
{
    if (!previewFramebuffer)
    {
        previewFramebuffer = fbCreate("ui_texture_preview");
        fbAttach(previewFramebuffer, 2, txtCreate("UITexturePreview", Texture2D, kPreviewWidth, kPreviewHeight, Rgba8));
        fbUpdate(previewFramebuffer);
    }
    TextureHandle* preview = colourOf(previewFramebuffer);
    // Culling and depth are off so that neither can reject the fullscreen draw.
    RenderState full;
    full.cullMode = CullMode::None;
    full.depthTest = 0;
    full.depthWrite = 0;
    RenderContext context;
    if (uiNormalDecodeProgram && BeginRenderGfx(context, uiNormalDecodeProgram, previewFramebuffer, full))
        DrawFullscreen(context, {state->normalAttribute});
    EndRender(context);
    return preview;
}

void uiDrawGBufferPreview()
{
    if (!uiShowDeferred)
        return;
    uiPlaceWindow("Deferred");
    DeferredRendererState* state =
        currentProject ? static_cast<DeferredRendererState*>(currentProject->layerState) : nullptr;
    if (ImGui::Begin("Deferred", &uiShowDeferred) && state)
    {
        // The shown layer's state is current just for the drawing below; the former one is put
        // back so that later code finds what it had set.
        DeferredRendererState* previous = currentDeferredState;
        currentDeferredState = state;
        const ImVec2 region = ImGui::GetContentRegionAvail();
        const int axis = region.x > region.y ? 0 : 1; // 0: one row, 1: one column
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // Draw-list calls do not move ImGui's layout cursor, so this empty item reserves the area
        // for the thumbnails.
        ImGui::Dummy(axis == 0 ? ImVec2(7 * kThumbWidth + 4, kThumbHeight + 4)
                               : ImVec2(kThumbWidth + 4, 7 * kThumbHeight + 4));

        const std::array<std::pair<const char*, TextureHandle*>, 7> thumbnails = {{
            {"Albedo", colourOf(state->deep)},
            {"Normal", uiDecodeNormals(state)},
            {"Depth", state->deep ? state->deep->attachments[SlotDepth].texture : nullptr},
            {"Lighting", colourOf(state->deepShadow)},
            {"SSOcclusion", colourOf(state->hbaoFramebuffer)},
            {"SSR", colourOf(deferredShared.ssrDest)},
            {"Voxel Lighting", colourOf(state->voxelLighting[state->side])},
        }};
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        const bool hovered = ImGui::IsWindowHovered();
        for (size_t i = 0; i < thumbnails.size(); ++i)
        {
            const auto& [name, texture] = thumbnails[i];
            // In a row the fourth thumbnail (i = 3) starts 3 * 199 = 597 pixels right of the
            // origin, one past the third, which ends at 596.
            ImVec2 pMin = origin;
            (axis == 0 ? pMin.x : pMin.y) += float(i) * kThumbStep[axis];
            const ImVec2 pMax(pMin.x + kThumbWidth, pMin.y + kThumbHeight);
            if (texture && texture->id != 0)
                uiDrawTexture(drawList, texture, pMin, pMax, {0, 1}, {1, 0});
            else // a target its pass has not made yet
                drawList->AddText({pMin.x + 4, pMin.y + 4}, ImGui::GetColorU32(ImGuiCol_Text), "<None>");
            if (hovered && ImGui::IsMouseHoveringRect(pMin, pMax) && texture && texture->id != 0)
            {
                // NoInputs keeps this window from taking the hover away from the thumbnail beneath
                // it. Its picture is four times the thumbnail: 4 * 198 by 4 * 108.
                ImGui::Begin(name, nullptr,
                             ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs);
                const ImVec2 at = ImGui::GetCursorScreenPos();
                ImGui::Dummy({792, 432});
                uiDrawTexture(ImGui::GetWindowDrawList(), texture, at, {at.x + 792, at.y + 432}, {0, 1}, {1, 0});
                ImGui::End();
            }
        }
        currentDeferredState = previous;
    }
    ImGui::End();
}
