#pragma once
// The merge processor: two textures, or one and its own previous output, each scaled, offset and sampled at its own
// scale, combined by replacing, adding or multiplying.
#include "fx/texture/texture_processor.h"

class texprocessmergefx : public TextureProcessor<texprocessmergefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const TextureOutputRow row;
    static constexpr const char* sourceInput = "txt color 1";
    static constexpr bool rebuildOnLink = true;
    using TextureProcessor::TextureProcessor;

    void Build() {}
    void VariableResourceModified(Cvar* cvar) override;
    void Generate(Timestep timestep);

    Cvar operation, outputAsSource2, factor1, base1, imageScale1, factor2, base2, imageScale2;
};
