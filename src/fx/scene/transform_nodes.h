#pragma once
#include "graph/cvar.h"
#include "graph/engine_component.h"

#include <memory>

// Translation x rotation x scale from a transformable node's cvars; rotation in Euler degrees.
Matrix transformFromCvars(const Cvar& position, const Cvar& rotation, const Cvar& scale);

// The parent node of a scene hierarchy: its children inherit its transform.
class scenegroupfx : public EngineComponent
{
  public:
    static constexpr int32_t kTypeId = 81;
    static EngineComponent* Create(const std::string& name);

    CvarTreeNode* GetCvarBranch() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;
    void OnInputChanged(int32_t inputPinId) override;
    bool IsOnDemand() override;

    Matrix BuildTransform() const;

    Cvar scale;
    Cvar rotation;
    Cvar position;

  private:
    explicit scenegroupfx(const std::string& name);
    std::unique_ptr<CvarTreeNode> branch;
};

// A pivot of a scene hierarchy.
class nullcomponent : public EngineComponent
{
  public:
    static constexpr int32_t kTypeId = 9;
    static EngineComponent* Create(const std::string& name);

    CvarTreeNode* GetCvarBranch() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    // Components linked to the entity output hear of every edit.
    void VariableResourceModified(Cvar* cvar) override;
    bool IsOnDemand() override;

    Matrix BuildTransform() const;

    Cvar position;
    Cvar rotation;
    Cvar scale;

  private:
    explicit nullcomponent(const std::string& name);
    std::unique_ptr<CvarTreeNode> branch;
};
