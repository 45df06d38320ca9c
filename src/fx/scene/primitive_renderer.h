#pragma once
#include "fx/scene/slot_surfaces.h"
#include "graph/component_descriptor.h"
#include "graph/mesh_material_params.h"
#include "graph/render_item.h"

#include <array>
#include <memory>
#include <vector>

class Camera;
class InstanceBufferSet;
class Object;
struct GeometryInformation;
struct ObjectListResource;

// A procedural mesh (torus, cubes, planes, icosphere, triangle cloud, infinite ground plane) built from its
// cvars at two levels of detail and drawn like an imported mesh, with one material slot per surface.
class primitivefx : public DeclaredComponent<primitivefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr int32_t kMaterialSlots = 16;
    // Subdivision counts from files or the editor are clamped here: a mesh of more cells per axis than this
    // does not fit any buffer a device offers.
    static constexpr int32_t kMaxSubdivisions = 4096;
    explicit primitivefx(const std::string& name);
    ~primitivefx() override;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void PreConfigure() override;
    void PostConfigure() override;
    void VariableResourceModified(Cvar* cvar) override;
    // The slots' shaders are its only editable text variables.
    void VariableTextSettled(Cvar* cvar) override;
    void OnInputChanged(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    std::vector<int32_t> GetSurfaceIds() override;

    GeometryInformation* BuildMesh(int32_t level);
    void FormatStats();
    void ApplySurfaceMaterials();
    void AssignDefaultMaterials();
    Matrix BuildTransform() const;
    void RebuildShader();
    void Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass);
    // The surfaces that reflect or voxelize into the active ray tracer's partition (Geometry pass).
    void submitToPartition(Camera* camera, const Matrix& itemMatrix, InstanceBufferSet* instances);
    // Replaces both levels' geometry with meshes built from the cvars.
    void RebuildMeshes();

    ObjectListResource* outputResource = nullptr;
    Object* object = nullptr;
    Object* objectLevel1 = nullptr;
    Cvar subdivisions1, subdivisions2, radius1, radius2, bevelSize, translation, dimensions, flipFaces, outputUV0,
        outputNormal, outputAlbedo, outputCustom0, type, scale, rotation, position, voxelize, reflect, shadowCast,
        shadowReceive, hidden, transparent, simplifiedForReflections, wireframe, geometryStats;
    MaterialSlots materialSlots;
    std::array<int32_t, 256> surfaceIds{};
    BufferRange drawArgs{};

  private:
    // The root material whose copy a new or switched slot gets: the one that fits the type.
    const char* slotRootMaterial() const;
    // The surfaces that get drawn: those with a material slot.
    uint32_t drawnSurfaceCount() const;
    SlotRendererFlags slotFlags() const;
    void renderSurfaces(Camera* camera, const Matrix& itemMatrix, Renderer::Pass pass, InstanceBufferSet* instances);

    bool surfaceOverflowReported = false;
};
