#pragma once
#include "engine/api/gpu_hash_map.h"
#include "fx/geometry/geometry_node.h"
#include "renderer/modifier_code.h"

// A subdivided GPU copy of the source: shared edges are found through the node's edge hash map, and the factor
// chain on "mf" is compiled into its programs when its countdown ends ("Dense Tesselation" picks the dense
// programs in the next frame). With "Export Factor As Custom0" the chain's factor is baked into the output.
class geometrysubdividefx : public GeometryNode<geometrysubdividefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using GeometryNode::GeometryNode;
    ~geometrysubdividefx() override;

    static GpuBlock Pack(const geometrysubdividefx& node, const GeometryDispatch& dispatch,
                         const BlockLayoutInfo* layout);

    void OnDeclared() override;
    void PreConfigure() override;
    void PostConfigure() override;
    void OnInputChanged(int32_t inputPinId) override;
    void VariableResourceModified(Cvar* cvar) override;
    void BeforePasses();
    void AfterPasses();

    Cvar exportFlag, objectName, dense, copyNormal, copyAlbedo, copyUV0, copyUV1, copyCustom0, copyCustom1, copyAll,
        exportFactor, statistics;
    // Transform variables, neither registered nor saved: they move the gizmo and the render item only.
    Cvar position, rotation;
    GPUHashMap edgeMap;
    VertexModifierProgram modifiers;
    int32_t countdown = 0;

  private:
    void RebuildPrograms();
};
