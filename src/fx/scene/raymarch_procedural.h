#pragma once
#include "fx/scene/slot_surfaces.h"
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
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

// What the user's fragment shader reads besides the surface blocks.
inline constexpr const char* kRaymarchParamsBlock = "RaymarchParamsBuffer";

// A procedural object that a user fragment shader ray-marches inside a unit cube placed by the node.
class raymarchproceduralfx : public DeclaredComponent<raymarchproceduralfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr int32_t kMaterialSlots = 16;
    using DeclaredComponent::DeclaredComponent;
    ~raymarchproceduralfx() override;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void PreConfigure() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    void ApplySurfaceMaterials();
    Matrix BuildTransform() const;
    // The parameter block, in the layout the program declares, as drawn from the camera into a G-buffer of that
    // size.
    GpuBlock BuildParams(const BlockLayoutInfo* layout, const Camera& camera, float width, float height) const;
    void Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass);

    Cvar scale, rotation, position, param1, param2, param3, param4, texture1, texture2, gradient1, outputDepth,
        shadowCast, shadowReceive, hidden, transparent, traceInside, path, definesDeferred, definesShadowmap;
    Object* volume = nullptr;
    MaterialSlots materialSlots;
    // The two programs as the draw's material: the Deferred and Shadowmap programs of one material record.
    Material programs;

  private:
    BufferRange drawArgs{};
};
