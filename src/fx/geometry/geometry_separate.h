#pragma once
#include "fx/geometry/geometry_node.h"
#include "renderer/modifier_code.h"

#include <array>

// The source split into pieces on the CPU: every triangle with vertices of its own and its distance from the
// seed faces in "VTXTweenIdx". Beside the mesh it publishes the face-unwrap records "vm", "mf1" and "mf2" whose
// parameters come from its cvars. The mesh is rebuilt only when the source or the separation changes.
class geometryseparatefx : public DeclaredComponent<geometryseparatefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    explicit geometryseparatefx(const std::string& name);
    ~geometryseparatefx() override;

    void OnDeclared() override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;
    bool VariableResourceReplaced(Cvar* cvar, Resource* oldResource, Resource* newResource) override;
    void OnInputChanged(int32_t inputPinId) override;
    void OnRenamed() override;
    bool IsOnDemand() override;

    // Replaces the output with the separated mesh of the source; without a source, or without a triangle to
    // keep, the output is cleared. Consumers are told either way.
    static void Separate(geometryseparatefx* component, GeometryInformation* source);
    // The parameter block of record i ("vm", "mf1", "mf2") as the cvars fill it, in the layout its template declares.
    GpuBlock RecordParams(size_t record) const;

    Cvar exportFlag, objectName, pieceSeparation, unwrapFactor, faceStretching, unwrapSpacing, faceIdxFunction,
        unwrapFunction;
    ModifierCode vm, mf1, mf2;
    std::array<GpuBufferHandle*, 3> buffers{}; // "vm", "mf1", "mf2"
    GeometryNodeFrame frame;

  private:
    void reseparate();
    // Hands each record its buffer and templates.
    void attachRecords();
};
