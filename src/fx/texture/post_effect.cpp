/*
 * Holds the steps the post effects share: finding textures and the camera, drawing one fullscreen
 * pass, and copying the picture on when a pass can't run. An effect typically binds its inputs,
 * calls postDraw, and calls postPassThrough if that returns false, so that the destination still
 * gets a picture.
 */
#include "fx/texture/post_effect.h"

#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_transfer.h"
#include "graph/cvar.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>
#include <optional>

// No culling, so the winding of the fullscreen geometry doesn't matter, and no depth use, so an
// attached depth neither hides the pass nor changes.
RenderState postFullscreenState()
{
    RenderState state;
    state.cullMode = CullMode::None;
    state.depthTest = 0;
    state.depthWrite = 0;
    return state;
}

TextureHandle* postColor(const GFXAPI::Framebuffer* framebuffer)
{
    // Slot 2 holds the colour that the chain reads and writes.
    return framebuffer ? framebuffer->attachments[2].texture : nullptr;
}

void postPassThrough(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination)
{
    const TextureHandle* from = postColor(source);
    const TextureHandle* to = postColor(destination);
    // Nothing to copy if either side lacks a colour texture, or if both are the same texture and
    // the picture is already in place.
    if (!from || !to || from == to)
        return;
    RenderContext context;
    if (BeginRenderTransfer(context))
    {
        txtBlit(context, from->id, to->id);
        BarrierImage(context, to->id);
    }
    EndRender(context);
}

bool postProgramUsable(const ShaderProgram* program) { return program && program->errorFlags == 0; }

// The given camera wins over the layer's. The result can be null, and a pointer to the layer's
// camera is borrowed from the current state.
const Camera* postCamera(const Camera* camera)
{
    if (camera)
        return camera;
    return currentDeferredState ? &currentDeferredState->camera : nullptr;
}

TextureHandle* postFindTexture(const Cvar& cvar)
{
    if (cvar.string_value.empty())
        return nullptr;
    // The cast relies on the lookup being limited to PinTypeTexture.
    auto* resource = static_cast<TextureResource*>(get_by_name_type(cvar.string_value, PinTypeTexture));
    return resource ? resource->texture : nullptr;
}

TextureBinding postTextureOrWhite(TextureHandle* texture, int32_t samplerKind)
{
    return textureBindingMip0(texture ? texture : txtFallbackWhite(), samplerKind);
}

std::array<int32_t, 3> postBindUserTextures(TextureBindings& textures, const Cvar* const cvars[3])
{
    std::array<int32_t, 3> flips{};
    for (int i = 0; i < 3; ++i)
    {
        TextureHandle* texture = postFindTexture(*cvars[i]);
        // Sampler names count from 1 and flips from 0: cvars[0] becomes sImage1 and flips[0].
        textures[fmt::format("sImage{}", i + 1)] = postTextureOrWhite(texture, 3);
        flips[i] = texture ? texture->flipY : 0;
    }
    return flips;
}

bool postDraw(ShaderProgram* program, GFXAPI::Framebuffer* destination, const TextureBindings& textures,
              const BufferBindings& buffers, std::initializer_list<TextureHandle*> fullscreen,
              const std::string* timing)
{
    RenderContext context;
    // On false nothing has been drawn and the destination is untouched, which is what lets callers
    // fall back to a copy.
    if (!BeginRenderGfx(context, program, destination, postFullscreenState()))
        return false;
    {
        // The inner block ends the timestamp before EndRender closes the context it was opened on.
        std::optional<GpuTimestampScope> scope;
        if (timing)
            scope.emplace(context, *timing);
        BindBuffers(context, buffers);
        BindTextures(context, textures);
        DrawFullscreen(context, fullscreen);
        // Lets the next pass sample the result. The destination must have a colour texture, as it
        // is dereferenced unchecked.
        BarrierImage(context, postColor(destination)->id);
    }
    EndRender(context);
    return true;
}

BufferBindings& postBindQuadVertices(BufferBindings& buffers)
{
    static GpuBufferHandle* coords = nullptr;
    static GpuBufferHandle* uv0 = nullptr;
    // Made on the first call and shared from then on by all callers.
    if (!coords)
    {
        // Four corners of three floats make the 48 bytes bound below, four UV pairs the 32. Corner
        // (-0.5, -0.5) gets UV (0, 1), so v falls as y rises.
        const float corners[12] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
        const float uvs[8] = {0, 1, 1, 1, 0, 0, 1, 0};
        coords = gpubufferCreate("PostCustomQuadCoords", sizeof(corners));
        uv0 = gpubufferCreate("PostCustomQuadUV0", sizeof(uvs));
        gpubufferWrite(coords, 0, sizeof(corners), corners);
        gpubufferWrite(uv0, 0, sizeof(uvs), uvs);
    }
    buffers["VTXCoords"] = BufferRange{coords, 48, 0};
    buffers["VTXUV0"] = BufferRange{uv0, 32, 0};
    return buffers;
}

// The label is kept as a member because effects reuse it to name their timings.
PostMarker::PostMarker(const char* className, const std::string& componentName)
    : label(fmt::format("{0}:{1}", className, componentName))
{
    GpuMarkerBegin(label.c_str());
}

// Closes the group opened by the constructor, so the object must live until the effect's last
// pass.
PostMarker::~PostMarker() { GpuMarkerEnd(); }
