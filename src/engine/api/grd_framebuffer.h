#pragma once
#include "engine/api/grd_texture.h"

#include <cstdint>
#include <string>

namespace GFXAPI
{
// Which textures a graphics pass renders into. Rendering is dynamic, so no Vulkan object stands behind it.
struct Framebuffer
{
    struct Attachment
    {
        int32_t layer = 0;
        int32_t mip = 0;
        TextureHandle* texture = nullptr;
    };

    uint8_t dirty = 1; // attachments changed since the last validation
    int32_t colourSlots[8] = {};
    uint32_t colourCount = 0;
    uint32_t widthLimit = 0; // 0: no cap
    uint32_t heightLimit = 0;
    uint32_t width = 0; // computed by validation
    uint32_t height = 0;
    Attachment attachments[6]; // 0 depth, 1 stencil, 2 to 5 colour 0 to 3
    std::string name;
};
} // namespace GFXAPI

// Slots 2 to 5 hold colour attachments 0 to 3.
enum FramebufferSlot : int32_t
{
    SlotDepth = 0,
    SlotStencil = 1,
};

// The current render target (null: the default target) and the saved ones.
struct FramebufferStack
{
    GFXAPI::Framebuffer* entries[8] = {};
    GFXAPI::Framebuffer* current = nullptr;
    int32_t depth = 0;
};
extern FramebufferStack framebufferStack;

GFXAPI::Framebuffer* fbCreate(const std::string& name);
// Frees a framebuffer; the current one and the saved ones that were it become the default target.
void fbDestroy(GFXAPI::Framebuffer* framebuffer);
// Attaches mip 0, layer 0 of a texture; a caller that wants another mip or layer sets them before validating.
int32_t fbAttach(GFXAPI::Framebuffer* framebuffer, int32_t slot, TextureHandle* texture);
// Validates a dirty framebuffer: checks the attachment types, lists the colour slots, computes the size.
int32_t setcurrent(GFXAPI::Framebuffer* framebuffer);
void fbMakeCurrent(GFXAPI::Framebuffer* framebuffer);
// Validates without changing the current framebuffer.
int32_t fbUpdate(GFXAPI::Framebuffer* framebuffer);
void fbPush();
void fbPop();
uint32_t fbWidth(const GFXAPI::Framebuffer* framebuffer);
uint32_t fbHeight(const GFXAPI::Framebuffer* framebuffer);
