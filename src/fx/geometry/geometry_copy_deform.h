#pragma once
#include "fx/geometry/geometry_node.h"
#include "renderer/modifier_code.h"

// The source deformed by the vertex modifier chain on "vm deform", and, with "Create Copy", a copy of the
// triangles whose corners the factor chain on "vm copy" keeps (every triangle without one), undeformed and with
// the attributes the "Copy" switches choose; with "Export Factor As Custom0" every output vertex carries that
// chain's factor in Custom0. Both chains are compiled into the programs on the frame after a change; chains
// that a shader stage could not bind are refused and the last good programs keep running.
class geometrycopydeformfx : public GeometryNode<geometrycopydeformfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using GeometryNode::GeometryNode;

    static GpuBlock Pack(const geometrycopydeformfx& node, const GeometryDispatch& dispatch,
                         const BlockLayoutInfo* layout);

    void OnDeclared() override;
    void PreConfigure() override;
    void PostConfigure() override;
    void OnInputChanged(int32_t inputPinId) override;
    void BeforePasses();

    Cvar exportFlag, createCopy, copyNormal, copyAlbedo, copyUV0, copyUV1, copyCustom0, copyAll, exportFactor,
        objectName, statistics;
    // Transform variables, neither registered nor saved: they move the gizmo and the render item only.
    Cvar position, rotation;
    VertexModifierProgram deform, copy;
    int32_t countdown = 1;

  private:
    void RebuildPrograms();
    void RefuseChains();
    bool remapWarned = false;
    // The chains the running programs were built with.
    VertexModifierProgram acceptedDeform, acceptedCopy;
};

// Words of the shared remapping buffer before the surfaces' regions: per-surface counters.
inline constexpr uint32_t kCopyDeformCounterWords = 256;
