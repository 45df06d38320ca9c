#pragma once
#include "graph/component_descriptor.h"

// Bring named resources of the project's registry into the graph as pin values.

// An image buffer (a scene player's, an output buffer's or a layer's colour and depth) and its two images as
// textures.
class resourceimagebufferfx : public DeclaredComponent<resourceimagebufferfx>
{
  public:
    static const ComponentDescriptor descriptor;
    explicit resourceimagebufferfx(const std::string& name);

    void OnDeclared() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    // Looks the image buffer up again and points the texture records at its images.
    void Resolve();

    Cvar imageBuffer;
    TextureResource colorTexture;
    TextureResource depthTexture;

  private:
    // The owner may swap its images (ping-pong sides, a resize): the records follow it every frame.
    void refreshTextures();

    ImageResource* image = nullptr;
};

// A texture resource.
class resourcetexturefx : public DeclaredComponent<resourcetexturefx>
{
  public:
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;

    void OnDeclared() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    void Resolve();

    Cvar texture;
};
