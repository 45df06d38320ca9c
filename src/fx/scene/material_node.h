#pragma once
#include "graph/component_descriptor.h"
#include "graph/mesh_material_params.h"

#include <filesystem>

// One "Material Override" block of its own, published as "Material Nodes/<name>" so that renderer slots naming
// it share the groups its switches select; exports its parameters to a ".mat.json" file.
class materialnode : public DeclaredComponent<materialnode>
{
  public:
    static const ComponentDescriptor descriptor;
    // Frames after a "shader" edit before the consumers hear of it again.
    static constexpr int32_t kShaderEditDelay = 50;
    using DeclaredComponent::DeclaredComponent;
    ~materialnode() override;

    void OnDeclared() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;
    void VariableTextSettled(Cvar* cvar) override;
    void OnRenamed() override;

    // Asks the editor for a path ("<name>.mat.json" proposed in the asset folder) and exports there.
    void RequestExport();
    // Writes the branch to a path relative to the asset folder.
    void ExportTo(const std::filesystem::path& path);

    Cvar exportToJson;
    Cvar triggerResourceUpdate;
    Cvar overrideProperties;
    Cvar overrideColor;
    Cvar overrideTextures;
    Cvar overrideTextureMapping;
    Cvar overrideShader;
    MeshMaterialParams params;
    MaterialResource* resource = nullptr;
    int32_t updateCountdown = 0;

  private:
    void copySwitches();
    // Hands the material this node's override text, named after the node.
    void setOverrideText(bool settled);
    void notifyConsumers(bool typed);
    // A setting changed; `settled`: a text written back once the typing stopped.
    void modified(Cvar* cvar, bool settled);
};
