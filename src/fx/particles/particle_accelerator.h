#pragma once
// The particle accelerator: every frame it restarts a container's simulation and runs it through many fixed
// sub-steps, taking a ribbon snapshot after each group of them, so that a ribbon renderer shows whole particle
// paths at once.
#include "graph/component_descriptor.h"
#include "graph/render_item.h"

#include <string>

class particlecontainerfx;
class particlerendererribbonfx;

class particleacceleratorfx : public DeclaredComponent<particleacceleratorfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using DeclaredComponent::DeclaredComponent;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Process(RenderList* list, Timestep timestep) override;
    bool IsOnDemand() override { return false; }

    void Step(Camera* camera, Timestep timestep);
    // The linked container and ribbon renderer; null when a link is missing or carries anything else.
    particlecontainerfx* Container();
    particlerendererribbonfx* Renderer();

    Cvar timeStep, stepsPerSnapshot, additionalIterations;

  private:
    bool capReported = false;
};
