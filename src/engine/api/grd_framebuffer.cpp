/*
 * Manages render targets: which textures a pass draws into, the size that results, and a small
 * stack of saved targets. Attaching a texture only marks the framebuffer dirty; validation later
 * checks the types, lists the colour slots and works out the size. The current target and the
 * stack are global state without a lock, and a null pointer in them means the default target.
 */
#include "engine/api/grd_framebuffer.h"

#include "core/log.h"

#include <algorithm>

FramebufferStack framebufferStack;

namespace
{
constexpr int32_t kStackRoom = 7;

const char* nameOf(const GFXAPI::Framebuffer* framebuffer)
{
    return framebuffer ? framebuffer->name.c_str() : "<default>";
}
} // namespace

GFXAPI::Framebuffer* fbCreate(const std::string& name)
{
    auto* framebuffer = new GFXAPI::Framebuffer();
    framebuffer->name = name;
    return framebuffer;
}

void fbDestroy(GFXAPI::Framebuffer* framebuffer)
{
    if (!framebuffer)
        return;
    if (framebufferStack.current == framebuffer)
        framebufferStack.current = nullptr;
    // Goes over the places above the current depth too. A pop leaves its pointer behind, and the
    // underflow message in fbPop reads the name of entry 0.
    for (GFXAPI::Framebuffer*& entry : framebufferStack.entries)
        if (entry == framebuffer)
            entry = nullptr;
    delete framebuffer;
}

// Returns 0 and changes nothing for a null framebuffer or a slot outside 0 to 5. A null texture
// empties the slot. The current framebuffer is validated at once, so a mip set on it afterwards
// counts only after dirty is set again.
int32_t fbAttach(GFXAPI::Framebuffer* framebuffer, int32_t slot, TextureHandle* texture)
{
    if (!framebuffer || slot < 0 || slot > 5)
        return 0;
    framebuffer->attachments[slot] = {0, 0, texture};
    framebuffer->dirty = 1;
    if (framebuffer == framebufferStack.current)
        fbUpdate(framebuffer);
    return 1;
}

int32_t setcurrent(GFXAPI::Framebuffer* framebuffer)
{
    if (!framebuffer || !framebuffer->dirty)
        return 1;
    framebuffer->colourCount = 0;
    uint32_t width = 2147483647u;
    uint32_t height = 2147483647u;
    bool any = false;
    // The size is the smallest over the attachments: a 1920x1080 colour texture at mip 1 counts as
    // 960x540, and beside a 1024x1024 depth texture the result is 960x540. A wrong type is logged,
    // but the attachment stays in place.
    for (int32_t slot = 0; slot < 6; slot++)
    {
        const GFXAPI::Framebuffer::Attachment& attachment = framebuffer->attachments[slot];
        const TextureHandle* texture = attachment.texture;
        if (!texture)
            continue;
        any = true;
        const ImageType type = texture->type;
        uint32_t shift = 0;
        if (slot == SlotDepth)
        {
            if (!imgIsDepthType(type))
                LOG_ERROR("setcurrent", __LINE__, "Trying to bind COLOR texture to DEPTH attachment:%s",
                          framebuffer->name.c_str());
        }
        else if (slot == SlotStencil)
        {
            if (type != Stencil8 && type != Depth32FStencil8)
                LOG_ERROR("setcurrent", __LINE__, "Trying to bind texturetype %d to STENCIL attachment:%s", int(type),
                          framebuffer->name.c_str());
        }
        else
        {
            if (imgIsDepthType(type) || type == Stencil8)
                LOG_ERROR("setcurrent", __LINE__, "Trying to bind DEPTH/STENCIL texture to COLOR attachment:%s",
                          framebuffer->name.c_str());
            framebuffer->colourSlots[framebuffer->colourCount++] = slot;
            // Clamped because shifting a 32-bit value by 32 or more is undefined.
            shift = uint32_t(std::clamp(attachment.mip, 0, 31));
        }
        width = std::min(width, uint32_t(texture->width) >> shift);
        height = std::min(height, uint32_t(texture->height) >> shift);
    }
    // Without any attachment the earlier size stays, instead of the huge start values.
    if (any)
    {
        framebuffer->width = width;
        framebuffer->height = height;
    }
    // Cleared after a type error too, so the message appears once per change and not on each use.
    framebuffer->dirty = 0;
    return 1;
}

void fbMakeCurrent(GFXAPI::Framebuffer* framebuffer)
{
    framebufferStack.current = framebuffer;
    setcurrent(framebuffer);
}

int32_t fbUpdate(GFXAPI::Framebuffer* framebuffer)
{
    if (framebuffer == framebufferStack.current)
        return setcurrent(framebuffer);
    // A push refused by a full stack must not be answered by a pop, which would drop another pass's target.
    const int32_t depth = framebufferStack.depth;
    // The pop brings back the same current framebuffer and, as a side effect, validates it if it
    // is dirty.
    fbPush();
    const int32_t result = setcurrent(framebuffer);
    if (framebufferStack.depth > depth)
        fbPop();
    return result;
}

// Saves the current target without changing it. The seventh push fills entry 6; a further one is
// logged and dropped, so callers that must stay balanced compare the depth before and after.
void fbPush()
{
    FramebufferStack& stack = framebufferStack;
    if (stack.depth >= kStackRoom)
    {
        LOG_ERROR("fbPush", __LINE__, "Framebuffer stack overflow! (current top:%s)",
                  nameOf(stack.entries[kStackRoom - 1]));
        return;
    }
    stack.entries[stack.depth++] = stack.current;
}

void fbPop()
{
    FramebufferStack& stack = framebufferStack;
    if (stack.depth <= 0)
    {
        LOG_ERROR("fbPop", __LINE__, "Framebuffer stack underflow! (current bottom:%s)", nameOf(stack.entries[0]));
        return;
    }
    stack.current = stack.entries[--stack.depth];
    setcurrent(stack.current);
}

// Gives the size from the last validation, cut to the cap: a width of 1920 gives 1280 with a cap
// of 1280, and stays 1920 with a cap of 2560 or 0. The framebuffer must not be null.
uint32_t fbWidth(const GFXAPI::Framebuffer* framebuffer)
{
    const uint32_t limit = framebuffer->widthLimit;
    return limit != 0 && limit < framebuffer->width ? limit : framebuffer->width;
}

uint32_t fbHeight(const GFXAPI::Framebuffer* framebuffer)
{
    const uint32_t limit = framebuffer->heightLimit;
    return limit != 0 && limit < framebuffer->height ? limit : framebuffer->height;
}
