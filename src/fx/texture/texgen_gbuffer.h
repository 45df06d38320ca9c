#pragma once
// The G-buffer texture generators: one compute pass of a program shared by the class over what the deferred
// renderer left in the current layer (or in a named image), dispatched through the renderer so that the shader
// receives the camera. A member is its cvars, its row, its pass and its block.
#include "engine/api/gpu_buffer.h"
#include "engine/api/resource_binding.h"
#include "fx/texture/texture_blocks.h"
#include "fx/texture/texture_generator.h"
#include "shaders/shader_program.h"

class Camera;

// What one pass reads besides the layer's targets; `skip` leaves the frame out (nothing to read).
struct GBufferSources
{
    bool skip = false;
    TextureHandle* depth = nullptr;   // "sTextureDepth"
    TextureHandle* normals = nullptr; // "imNormalMaterial" sampled; null: the layer's, as storage
    const Camera* camera = nullptr;   // made current for the dispatch; null: the layer's
};

struct GBufferPass
{
    const char* shader;
    const char* blockName;
    bool barrier; // a memory barrier on the output after the dispatch
};

// The image named by a "Depth Image" cvar: its depth and its camera (the layer's when it has none), or skip.
GBufferSources gbufferDepthImageSources(const Cvar& depthImage);

// One frame of a member: skipped without a layer; label, context, timing scope, bindings and dispatch.
void gbufferGenerate(ShaderProgram* program, const GBufferPass& pass, const TextureOutput& output,
                     const std::string& componentName, const std::string& timingLabel, const GBufferSources& sources,
                     const BufferRange& block);

template <class T> class GBufferGenerator : public TextureComponent<T>
{
  public:
    using TextureComponent<T>::TextureComponent;

    static const ComponentDescriptor descriptor;
    static const TextureOutputRow row;
    static const GBufferPass pass;
    // The class's program, built by its first instance.
    static ShaderProgram* program;

    void Build()
    {
        if (!program)
            program = shaderCreateComputeProgram(T::pass.shader, {});
    }
    void Generate(Timestep)
    {
        auto* self = static_cast<T*>(this);
        const GBufferSources sources = self->Sources();
        if (sources.skip || !this->output.texture)
            return;
        const GpuBlock block = self->Block(shaderProgramBlockLayout(program, T::pass.blockName),
                                           this->output.texture->width, this->output.texture->height);
        gbufferGenerate(program, T::pass, this->output, this->name, this->timingLabel(), sources, bufferRangeOf(block));
    }
};
template <class T> ShaderProgram* GBufferGenerator<T>::program = nullptr;

class texgenfromdepthfx : public GBufferGenerator<texgenfromdepthfx>
{
  public:
    using GBufferGenerator::GBufferGenerator;

    GBufferSources Sources() const { return gbufferDepthImageSources(depthImage); }
    // The pass's block in the given layout for a target of width x height.
    GpuBlock Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const;

    Cvar depthImage;
};

class texgenmaskfromdepthfx : public GBufferGenerator<texgenmaskfromdepthfx>
{
  public:
    using GBufferGenerator::GBufferGenerator;

    GBufferSources Sources() const { return gbufferDepthImageSources(depthImage); }
    GpuBlock Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const;

    Cvar depthImage, depthRangeRepeat, worldspaceDepth, invert, includeBackground;
};

class texgenmaskfromtagsfx : public GBufferGenerator<texgenmaskfromtagsfx>
{
  public:
    using GBufferGenerator::GBufferGenerator;

    GBufferSources Sources() const;
    GpuBlock Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const;

    Cvar tags, tagsTexture;
};

class texgenfromnormalfx : public GBufferGenerator<texgenfromnormalfx>
{
  public:
    using GBufferGenerator::GBufferGenerator;

    GBufferSources Sources() const;
    GpuBlock Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const;

    Cvar packedNormals, worldspaceNormal;
};

// Each member's rows, defined with its behaviour.
#define QV_GBUFFER_ROWS(T)                                                                                             \
    template <> const ComponentDescriptor GBufferGenerator<T>::descriptor;                                             \
    template <> const TextureOutputRow GBufferGenerator<T>::row;                                                       \
    template <> const GBufferPass GBufferGenerator<T>::pass;
QV_GBUFFER_ROWS(texgenfromdepthfx)
QV_GBUFFER_ROWS(texgenmaskfromdepthfx)
QV_GBUFFER_ROWS(texgenmaskfromtagsfx)
QV_GBUFFER_ROWS(texgenfromnormalfx)
#undef QV_GBUFFER_ROWS
