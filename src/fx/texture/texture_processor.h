#pragma once
// What the texture processors share on top of the generator frame: an output that follows the first source's size
// and the wanted format, published while "Export" is on; the search for a source texture; the dispatch over the
// output (shape B).
#include "engine/api/resource_binding.h"
#include "fx/texture/texture_generator.h"
#include "shaders/retired_programs.h"
#include "shaders/shader_preprocessor.h"

#include <string>

class RenderContext;
struct ShaderProgram;

// "Type" of a processor: below 1 the source's own type, then RGBA8, RGBA16F, R8, R16F, R32F; anything else RGBA8.
ImageType processorImageType(float type, ImageType source);
// The texture behind the first connection of the input; null when unlinked or without texture.
TextureHandle* processorSource(const InputPin* input);

// The binding a processor samples a source through, with `samplerKind`; depth types have no linear filtering, so
// they are read nearest (kind 4) whatever the kind.
TextureBinding processorSourceBinding(const TextureHandle* source, int32_t samplerKind);

// Makes the output follow the source: released without one, remade when its size or type differs from what "Type"
// wants or its publication from `exported`. The pin shows the record while an output exists, published or not, so
// that linked consumers read it; they are told when the pin's value changes. True when the output was remade.
bool processorFollowSource(TextureOutput& output, const std::string& componentName, const TextureHandle* source,
                           bool exported, float type);

// The shape-B dispatch: groups of 8 over the output "imDest" (the last ones partial), then the barrier on it.
void processorDispatch(RenderContext& context, const TextureHandle* destination);

// The defines of a processor program writing that output: OUTPUT_FORMAT the output's format qualifier.
ShaderDefines processorDefines(const TextureHandle* output);

// A processor T: T::row, T::descriptor, T::sourceInput (the input that sizes the output) and T::rebuildOnLink
// (whether a change of links alone rebuilds the program).
template <class T> class TextureProcessor : public TextureComponent<T>
{
  public:
    using TextureComponent<T>::TextureComponent;
    ~TextureProcessor() override { retiredPrograms.replace(processorProgram, nullptr); }

    bool IsOnDemand() override { return exportOutput.value.x <= 0.5f; }
    void Invalidate(int32_t) override { LinksChanged(); }
    void Refresh(int32_t) override { LinksChanged(); }
    void OnInputChanged(int32_t) override { LinksChanged(); }
    void PostConfigure() override
    {
        UpdateSource();
        rebuild = 1;
    }

    void LinksChanged()
    {
        UpdateSource();
        if (T::rebuildOnLink)
            rebuild = 1;
    }

    // Also the first thing of every frame body: a source record can get its texture only after the link was made
    // (a scene player fills its image records when its scene renders). Replaced programs are released here.
    void UpdateSource()
    {
        retiredPrograms.release();
        const TextureHandle* source = processorSource(this->FindInput(T::sourceInput));
        if (processorFollowSource(this->output, this->name, source, exportOutput.value.x > 0.5f, type.value.x))
            rebuild = 1;
    }

    // Makes `built` the program; the one it replaces is destroyed once no frame in flight can use it.
    void replaceProgram(ShaderProgram* built) { retiredPrograms.replace(processorProgram, built); }

    Cvar type, exportOutput;
    ShaderProgram* processorProgram = nullptr;
    RetiredPrograms retiredPrograms;
    int32_t rebuild = 1; // 1: the program is rebuilt at the next run of the body
};
