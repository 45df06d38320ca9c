#pragma once
#include "fx/geometry/geometry_node.h"

#include <array>

// Sixteen poses of each skinned source side by side: one 16-card copy of every source object, whose card j the
// GPU skins every frame from the rest pose at the card's time. Built on the CPU at each rebuild; the outputs
// carry no animation of their own.
class geometryanimationbakerfx : public DeclaredComponent<geometryanimationbakerfx>
{
  public:
    static constexpr int32_t kCards = 16;
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using DeclaredComponent::DeclaredComponent;
    ~geometryanimationbakerfx() override;

    void OnDeclared() override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;
    void OnInputChanged(int32_t inputPinId) override;
    void OnRenamed() override;
    bool IsOnDemand() override;

    // One output per source object, in order: its geometry copied into every one of 16 cards, or an object
    // without geometry for a source that has none, that lives in the GPU pool, or whose cards would not fit a
    // storage buffer. No sources clear the output.
    void BuildOutputObject(const std::vector<Object*>& sources);
    // The render item's task: in the Geometry pass, skins card j of every output at its time.
    void EvaluateSkeletons(Renderer::Pass pass);

    // "Replicas" is kept and shown only: there are always 16 cards.
    Cvar exportFlag, objectName, replicas, time, timeRepeat, timeDelta;
    GeometryNodeFrame frame;

  private:
    void rebuild();
};

// The times of the cards: time + j x delta, wrapped into [0, repeat) unless repeat is 0.
std::array<float, geometryanimationbakerfx::kCards> bakerCardTimes(float time, float delta, float repeat);
