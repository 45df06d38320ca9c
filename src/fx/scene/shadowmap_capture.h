#pragma once
#include "fx/scene/node_light.h"

struct ShaderProgram;
struct TextureHandle;

// A shadow-casting light that gives no light: each frame its shadow map is turned into an "r8" mask, a depth
// view of the scene from the node's place that other components can use.
class shadowmapcapturefx : public NodeLight<shadowmapcapturefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr int32_t kMinSize = 4;
    static constexpr int32_t kMaxSize = 8192;
    explicit shadowmapcapturefx(const std::string& name);
    ~shadowmapcapturefx() override;

    void OnDeclared() override;
    void Process(RenderList* list, Timestep timestep) override;

    // The shadow-map and mask size: "resolution" clamped.
    int32_t Size() const;
    void CreateLight();
    void ApplyCvars();
    bool Remakes(const Cvar* cvar) const;
    Matrix BuildTransform() const;
    void RenderPass(const Matrix& itemMatrix, Renderer::Pass pass);
    void ConvertDepthToMask();

    Cvar resolution, nearPlane, farPlane;
    TextureResource* depthResource = nullptr;
    TextureResource* maskResource = nullptr;
    TextureHandle* maskImage = nullptr; // owned
    Matrix worldMatrix;

    // The conversion program all capture nodes share; null when its file cannot be loaded.
    static ShaderProgram* sharedProgram;

  private:
    void createMask();
};
