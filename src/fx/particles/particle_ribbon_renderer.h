#pragma once
// The ribbon renderer: every particle of the linked containers drawn as a ribbon through its recent positions,
// kept in a ring of snapshots on the GPU. The ring advances once a frame at its own pace, or when the particle
// accelerator drives it.
#include "engine/api/resource_binding.h"
#include "fx/particles/ribbon_snapshot_ring.h"
#include "fx/scene/slot_surfaces.h"
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
#include "graph/render_item.h"

#include <string>
#include <vector>

class Camera;
struct Material;
struct ShaderProgram;
class particlecontainerfx;

class particlerendererribbonfx : public DeclaredComponent<particlerendererribbonfx>
{
  public:
    static const ComponentDescriptor descriptor;
    explicit particlerendererribbonfx(const std::string& name);
    ~particlerendererribbonfx() override;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void PreConfigure() override;
    void PostConfigure() override;
    void OnInputChanged(int32_t inputPinId) override;
    void VariableResourceModified(Cvar* cvar) override;
    // The slots' shaders are its only editable text variables.
    void VariableTextSettled(Cvar* cvar) override;
    void Process(RenderList* list, Timestep timestep) override;
    bool IsOnDemand() override { return true; }

    // Remakes the ring for n particles and the asked segments (at least 2, cut to what fits), cleared.
    void AllocateSnapshots(int32_t n, int32_t segments);
    // Copies the linked containers' particles into the ring's current slot; a new slot starts when the pacing
    // says so, or always when forced.
    void Snapshot(Timestep timestep, bool force);
    // The ring as its readers bind it; empty without a linked container.
    void GetSnapshotBindings(BufferBindings& out);
    void Render(Camera* camera, const Matrix* matrix, Renderer::Pass pass);
    void BuildShaders();
    // The linked containers, in connection order.
    std::vector<particlecontainerfx*> LinkedContainers();
    // The snapshot program's block for one container: its first element in the ring, its capacity and whether
    // the step opens a new slot.
    static GpuBlock SnapshotParams(const ShaderProgram* program, int32_t firstElement, int32_t count, bool newSlot);
    // "RibbonRenderParamsBuffer" for the container whose particles start at particleOffset, in the layout of the
    // material's program.
    GpuBlock RenderParams(int32_t particleOffset) const;
    bool Transparent() const { return transparent.isOn(); }
    // The ribbons' own copy of "flat_ribbon_particle"; none without that root.
    Material* material() const { return materialSlots.front().material; }

    Cvar segments, samplingTime, transparent, conservativeRaster, shadowCasting, shadowReceiving, renderAsStrips,
        externalUpdate, wireframe;
    RibbonSnapshotRing ring;
    MaterialSlots materialSlots; // one slot, its cvars in the branch "materials" itself

  private:
    SlotRendererFlags flags() const;
    int32_t materialSlot() const { return materialSlots.indices(1)[0]; }
    void releaseRing();
    bool ringUnusableReported = false;
};
