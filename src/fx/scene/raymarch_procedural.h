#pragma once
#include "graph/component_descriptor.h"
#include "graph/mesh_material_params.h"
#include "graph/render_item.h"
#include "renderer/materials/material.h"
#include "shaders/shader_preprocessor.h"

#include <array>
#include <vector>

class Camera;
class Object;

// Adds the lines of a defines text to a program's defines: "NAME VALUE" or "NAME" (value 1). Only line feeds
// and spaces separate words.
void ParseDefineLines(ShaderDefines& defines, const std::string& text);

// "RaymarchParamsBuffer": what the user's fragment shader reads besides the surface blocks.
struct RaymarchParams
{
    float functionScale[3];
    int32_t showBoundingBox;
    float functionOrigin[3];
    int32_t clampToVolume;
    float params[4];
    int32_t useInstanceOrigin;
    int32_t texture1FlipY;
    int32_t texture2FlipY;
    int32_t gradientRow;
    float depthPlanes[4]; // near, far, 2 near far, far - near
    int32_t traceInside;
    int32_t unused[3];
    float frustum[4];     // 2 t a, 2 t, t a, t with t the tangent of half the field of view, a the aspect
    float projectionZ[2]; // the projection's [0][2] and [1][2], where the jitter goes
    float framebuffer[2]; // the G-buffer's width and height
};
static_assert(sizeof(RaymarchParams) == 128);

// A procedural object that a user fragment shader ray-marches inside a unit cube placed by the node.
class raymarchproceduralfx : public DeclaredComponent<raymarchproceduralfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr int32_t kMaterialSlots = 16;
    using DeclaredComponent::DeclaredComponent;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void PreConfigure() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    void InitMaterialSlots();
    void ApplySurfaceMaterials();
    Matrix BuildTransform() const;
    // The parameter block as drawn from the camera into a G-buffer of that size.
    RaymarchParams BuildParams(const Camera& camera, float width, float height) const;
    void Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass);

    Cvar scale, rotation, position, functionOrigin, functionScale, param1, param2, param3, param4, texture1, texture2,
        gradient1, outputDepth, useInstanceOrigin, clampToVolume, shadowCast, shadowReceive, hidden, showBoundingBox,
        transparent, traceInside, path, definesDeferred, definesShadowmap;
    Object* volume = nullptr;
    std::vector<MeshMaterialParams> materialSlots;
    std::array<int32_t, 32> surfaceMaterialIndex{};
    // The two programs as the draw's material: the Deferred and Shadowmap programs of one material record.
    Material programs;

  private:
    CvarTreeNode* materialsBranch = nullptr;
    BufferRange drawArgs{};
};
