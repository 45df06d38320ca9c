#pragma once
#include "fx/scene/slot_surfaces.h"
#include "graph/component_descriptor.h"
#include "graph/mesh_material_params.h"
#include "graph/render_item.h"

#include <array>
#include <string>
#include <vector>

class Camera;
class Object;

// Draws an existing object (usually imported from a glTF or LWO file) at a chosen level of detail: the object
// list linked to "obj", else the object resource named by "object". One material slot per surface; skinned
// objects are posed at "animation time" before they are drawn.
class meshrendererfx : public DeclaredComponent<meshrendererfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr size_t kMaxSurfaces = 256;
    static constexpr size_t kInitialSlots = 4;
    explicit meshrendererfx(const std::string& name);

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void PreConfigure() override;
    void PostConfigure() override;
    void VariableResourceModified(Cvar* cvar) override;
    // The slots' shaders are its only editable text variables.
    void VariableTextSettled(Cvar* cvar) override;
    bool VariableResourceReplaced(Cvar* cvar, Resource* oldResource, Resource* newResource) override;
    void OnInputChanged(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    std::vector<int32_t> GetSurfaceIds() override;

    Object* ResolveObject(int32_t lod);
    Matrix BuildTransform() const;
    void RebuildShader();
    void Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass);
    void InitMaterialSlots();
    void EnsureMaterialSlots();
    // Labels and shows the slots of the object's surfaces; with copy, they also take the surfaces' values.
    void RebuildMaterialCvars(bool copySurfaceValues);
    // A mesh found where there was none takes the slots as a load does: their stored values stay.
    void TakeUpObject();

    Object* object = nullptr;
    Cvar scale, rotation, position, voxelize, reflect, shadowCast, shadowReceive, hidden, animationTime, objectName,
        lodForRendering, lodForReflections, wireframe, geometryStats;
    MaterialSlots materialSlots;
    std::array<int32_t, kMaxSurfaces> surfaceIds{};
    BufferRange drawArgs{};

  private:
    size_t drawnSurfaceCount() const;
    SlotRendererFlags slotFlags() const;
    void formatStats();

    uint64_t statsKey = UINT64_MAX;
    std::string slotsObject; // the object name the slots were last made for
};
