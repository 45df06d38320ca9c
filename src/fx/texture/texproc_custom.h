#pragma once
// The custom texture processor: the user's compute program reads the texture on "txt color" and writes an output of
// its size, in its format or an override handed to the program as OUTPUT_FORMAT.
#include "fx/texture/text_build_report.h"
#include "fx/texture/texture_processor.h"

class texprocesscustomfx : public TextureProcessor<texprocesscustomfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const TextureOutputRow row;
    static constexpr const char* sourceInput = "txt color";
    static constexpr bool rebuildOnLink = false;
    using TextureProcessor::TextureProcessor;

    void Build() {}
    void VariableResourceModified(Cvar* cvar) override;
    void process_frame();
    // The parameters' labels from the notes of the program's last build.
    void relabel();
    void Generate(Timestep)
    {
        UpdateSource();
        process_frame();
    }

    Cvar param1, param2, param3, param4, program;
    TextBuildReport buildReport;
};
