#pragma once
// The merge processor: two textures, or one and its own previous output, each scaled, offset and sampled at its own
// scale, combined by replacing, adding or multiplying.
#include "fx/texture/texture_processor.h"
#include "graph/gpu_block.h"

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
    // The block in the given layout for a target of width x height and the sources' flips.
    GpuBlock Block(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t flipY1, int32_t flipY2) const;

    Cvar outputAsSource2;
};
