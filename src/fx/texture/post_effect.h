#pragma once
// What every post effect shares: the "post" record wired to the type's Render, the full-screen post state,
// the pass-through that stands in for a draw that cannot happen, and the lookups of camera and textures.
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "fx/texture/output_buffer.h"
#include "fx/texture/post_blocks.h"

#include <string>

struct Cvar;
struct ShaderProgram;

// The defaults with culling, depth test and depth writes off.
RenderState postFullscreenState();
TextureHandle* postColor(const GFXAPI::Framebuffer* framebuffer);
// Copies the source colour into the destination colour, as far as both extents reach: an effect that cannot
// draw leaves its input unchanged instead of an unwritten target.
void postPassThrough(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination);
// Whether the program exists and its last build succeeded.
bool postProgramUsable(const ShaderProgram* program);
// The given camera, else the current layer's; null outside a layer.
const Camera* postCamera(const Camera* camera);
// The texture of the texture resource a cvar names; null when empty, absent or without texture.
TextureHandle* postFindTexture(const Cvar& cvar);
// The texture, or the 2 x 2 white fallback, bound with the sampler kind.
TextureBinding postTextureOrWhite(TextureHandle* texture, int32_t samplerKind);
// The three user textures of the custom effects: bound as "sImage1" .. "sImage3", their flip flags returned.
std::array<int32_t, 3> postBindUserTextures(TextureBindings& textures, const Cvar* const cvars[3]);

// "VTXCoords" and "VTXUV0": the corners of the full-screen quad in the order of its indices, for vertex templates
// that pull them; made once, in buffers of their own.
BufferBindings& postBindQuadVertices(BufferBindings& buffers);

// One full-screen draw of the program into the destination with the full-screen post state, `fullscreen` bound
// as "s_texture0" ..., timed under `timing` when given; a barrier on the destination colour follows. False when
// the context did not begin (missing or failed program).
bool postDraw(ShaderProgram* program, GFXAPI::Framebuffer* destination, const TextureBindings& textures,
              const BufferBindings& buffers, std::initializer_list<TextureHandle*> fullscreen,
              const std::string* timing);

// The GPU debug-marker region "{class}:{component}" of one render.
class PostMarker
{
  public:
    PostMarker(const char* className, const std::string& componentName);
    ~PostMarker();
    PostMarker(const PostMarker&) = delete;
    PostMarker& operator=(const PostMarker&) = delete;
    const std::string label;
};

// A post effect type T: declared by its descriptor, evaluated only when an output buffer pulls it, publishing
// `post` whose render calls T::Render(camera, source, destination, timestep).
template <class T> class PostEffect : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;

    void OnDeclared() override
    {
        post.render = [this](Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                             Renderer::Pass, Timestep timestep)
        { static_cast<T*>(this)->Render(camera, source, destination, timestep); };
        static_cast<T*>(this)->Build();
    }

    PostprocessCallbacks post;
};
