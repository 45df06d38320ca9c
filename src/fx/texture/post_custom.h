#pragma once
// User programs in the post chain: a block of fragment code typed into a cvar and injected into the built-in
// template, and a fragment shader file named by a path, both rebuilt when their code changes.
#include "fx/texture/post_effect.h"
#include "fx/texture/text_build_report.h"
#include "shaders/retired_programs.h"

class postcustomfx : public PostEffect<postcustomfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;
    ~postcustomfx() override;

    void Build();
    void VariableResourceModified(Cvar* cvar) override;
    void VariableTextSettled(Cvar* cvar) override;
    void setup_frame();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);

    Cvar texture1, texture2, texture3, templateText, program;
    ShaderProgram* current = nullptr;
    RetiredPrograms retiredPrograms;
    TextBuildReport buildReport;
    int32_t countdown = 1; // 1 builds at the next setup, 2 .. 50 wait after an edit, 0 idle
};

class postcustomexternalfx : public PostEffect<postcustomexternalfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;
    ~postcustomexternalfx() override;

    void Build() {}
    void PreConfigure() override;
    void PostConfigure() override;
    void VariableResourceModified(Cvar* cvar) override;
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    // The block as the template declares it: the layout every external shader receives.
    static const BlockLayoutInfo* externalLayout();

    Cvar texture1, texture2, texture3, path;
    ShaderProgram* program = nullptr;
    RetiredPrograms retiredPrograms;
};
