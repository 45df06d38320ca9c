#pragma once
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "scene/camera.h"

#include <functional>
#include <memory>

namespace GFXAPI
{
struct Framebuffer;
}
struct TextureHandle;

// The value of a post effect's "post" output: the output buffer runs setup, then render, for each effect.
struct PostprocessCallbacks : Resource
{
    PostprocessCallbacks() : Resource(PinTypePostEffect, "post") {}
    std::function<void(Camera*, Timestep)> setup;
    std::function<void(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                       Timestep)>
        render;
};

// Where a project's picture leaves its graph: the image runs through the linked post effects and is published
// as "{project}/{component}/MainOutput".
class outputbufferfx : public DeclaredComponent<outputbufferfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;
    ~outputbufferfx() override;

    void OnDeclared() override;
    void PreConfigure() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void OnInputChanged(int32_t inputPinId) override;
    void OnRenamed() override;
    bool IsOnDemand() override;

    void CreateTemporaryBuffers();
    void RunPostChain(Timestep timestep);

    Cvar display;
    Cvar applyPostprocess;
    GFXAPI::Framebuffer* source = nullptr;
    GFXAPI::Framebuffer* destination = nullptr;
    ImageResource* MainOutput = nullptr;
    TextureHandle* tempColor = nullptr;
    TextureHandle* tempDepth = nullptr;
    Camera mainOutputCamera;

  private:
    std::string registeredName;
};
