#pragma once
// The instanced and blended particle renderers: one structure, a row each. Both draw a fixed mesh of 128
// copies of the particle shape with one instanced draw per container and pass; the vertex programs place each
// copy at its particle.
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
#include "graph/mesh_material_params.h"
#include "graph/render_item.h"

#include <cstdint>
#include <span>
#include <string>

class Camera;
class Object;
struct Material;
class particlecontainerfx;

struct ParticleRendererRow
{
    ComponentRow row;
    std::span<const CvarDescriptor> cvars;
    std::span<const PinDescriptor> pins;
    const char* className;
    const char* rootMaterial;
    bool tetrahedron;  // else a quad
    bool castsShadows; // drawn into shadow maps too, with the material's shadow variant
    int32_t itemKind;  // 1 G-buffer, 2 the particles framebuffer, additively
};

constexpr uint32_t kParticleBatchCopies = 128;

// Instances a draw needs to cover every particle of a container.
inline uint32_t particleBatchInstances(int32_t capacity)
{
    return capacity > 0 ? (uint32_t(capacity) + kParticleBatchCopies - 1) / kParticleBatchCopies : 0;
}

class particlerendererfx : public EngineComponent
{
  public:
    particlerendererfx(const ParticleRendererRow& row, const std::string& name);
    ~particlerendererfx() override;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnDeclared() override;
    void PreConfigure() override;
    void OnInputChanged(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    bool IsOnDemand() override { return true; }

    // "InstancedMeshParamsBuffer" in the layout of the material's program.
    GpuBlock MeshParams(uint32_t verticesPerCopy) const;
    void RenderParticlesInstanced(Camera* camera, const Matrix* matrix, Renderer::Pass pass);
    // The containers linked to "particles"; links that carry anything else are refused with a status message.
    std::vector<particlecontainerfx*> LinkedContainers();

    const ParticleRendererRow& row;
    Object* particleBatchMesh = nullptr;
    MeshMaterialParams materialParams;
    Material* material = nullptr;
    int32_t surfaceSlot = 0;
};
