#pragma once
// The custom texture generator: a user's fragment program drawn over the whole output every frame, rebuilt 50
// frames after the last edit; "#note rename <cvar> <label>" lines give its parameters readable labels.
#include "fx/texture/text_build_report.h"
#include "fx/texture/texture_generator.h"
#include "shaders/retired_programs.h"

#include <string>
#include <utility>
#include <vector>

namespace GFXAPI
{
struct Framebuffer;
}
struct ShaderProgram;

// "Type" of the custom generator: RGBA8, RGBA16, R8, R16, R32; anything else "rgba8".
ImageType texgenCustomImageType(float type);

// The labels that "#note" texts (what follows the keyword) give to the named cvars: pairs of the index in `names`
// (matched ignoring case, the first match) and the label. Other notes, unknown names and notes of fewer than three
// words give nothing.
std::vector<std::pair<size_t, std::string>> renameNoteLabels(const std::vector<std::string>& notes,
                                                             const std::vector<std::string>& names);
// Applies the labels of a built stage's notes to the component's cvars; a failed build (no program or errors)
// clears the labels of `cleared` instead.
void relabelFromNotes(const ShaderProgram* program, const std::vector<std::string>& notes, EngineComponent& component,
                      std::initializer_list<Cvar*> cleared);

class texgencustomfx : public TextureComponent<texgencustomfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const TextureOutputRow row;
    using TextureComponent::TextureComponent;
    ~texgencustomfx() override;

    void Build();
    void PostConfigure() override;
    void VariableResourceModified(Cvar* cvar) override;
    void VariableTextSettled(Cvar* cvar) override;
    void rebuild_texture();
    void process_frame(Timestep timestep);
    void Generate(Timestep timestep) { process_frame(timestep); }
    // The parameters' labels from the notes of the program's last build.
    void relabel();

    Cvar type, width, height, param1, param2, program;
    GFXAPI::Framebuffer* framebuffer = nullptr;
    ShaderProgram* userProgram = nullptr;
    RetiredPrograms retiredPrograms;
    TextBuildReport buildReport;
    int32_t countdown = 1; // 1 builds at the next frame, 2 .. 50 wait after an edit, 0 idle
};
