#pragma once
// The particle emitters: one component class driven by a row per member. An emitter never writes particle
// memory: it publishes a record whose code block, injected into the container's lifecycle program, spends the
// emitter's per-step budget `pending` on dead particles and starts them with the member's emit function.
#include "fx/instancing/factor_packing.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/modifier_code.h"

#include <span>

struct ModifierTemplate;

// Where a member's new particles come from, beyond its own cvars.
enum class EmitterSource : uint8_t
{
    Placed,    // a transformed primitive or the screen: always able to emit
    Surfaces,  // the surfaces of the component on "fx_ent", with a factor chain of its own on "mf"
    Instances, // the instances of the set on "inst"
};

// The block the rows of a member's cvars fill: its template's "{Name}_params" struct.
inline constexpr const char* kEmitterParams = "params";

struct EmitterMember
{
    ComponentRow row;
    const char* className;
    EmitterSource source;
    bool everyPass; // the record is written by the render task in every pass, else once in Process
    std::span<const CvarDescriptor> cvars;
    std::span<const FactorCompute> computed = {}; // the members the pass's frame gives
    std::span<const PinDescriptor> pins;
    const char* rate;                                                      // the emission rate cvar
    const char* emission;                                                  // the member that takes dt x rate
    const char *position = nullptr, *rotation = nullptr, *scale = nullptr; // transform cvars; none: no transform
    const char* cubeChoice = nullptr; // an enum cvar choosing the cube gizmo over the sphere
};

std::span<const EmitterMember> particleEmitterMembers();

// An emitter's budget: whole particles of carry + dt x rate each frame, the fraction carried to the next.
// A frame that cannot emit banks nothing.
struct EmissionBudget
{
    double carry = 0.0;
    int32_t Take(float dt, float rate, bool canEmit);
};

class particleemitterfx : public EngineComponent
{
  public:
    particleemitterfx(const EmitterMember& member, const std::string& name);
    ~particleemitterfx() override;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnDeclared() override;
    void PostConfigure() override;
    void OnInputChanged(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    bool IsOnDemand() override { return true; }

    // The cvar of the member's row of that name; null for a null name.
    Cvar* cvar(const char* name) { return componentCvar(*this, name); }
    // T(position) x R(rotation) x S(scale) of the member's transform cvars; the identity without.
    Matrix NodeTransform();
    // The parameter block as the shaders declare it: every row that fills it, the frame M and this frame's
    // budget.
    GpuBlock packParams(const Matrix& m);
    // Packs the block into the shadow and uploads it.
    void UploadParams(const Matrix& m);
    void RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass);
    // Arms the record for step `step` of a simulation that a stepper (the particle accelerator) runs again from its
    // start every frame, and uploads it: the budget of the step's `dt`, counted from that start, and the instance
    // seed of the step, so that every run from the same moment emits the same particles, whatever the frames did.
    void ArmRestartedStep(float dt, uint32_t step);

    const EmitterMember& member;
    const ModifierTemplate* templates;
    const BlockLayoutInfo* params = nullptr; // the parameter block the shaders declare
    ParticleModifierCode record;
    GpuBufferHandle* buffer = nullptr;
    OutputPin* output = nullptr;
    EmissionBudget budget;
    int32_t pending = 0; // this frame's budget, taken once in Process
    float emission = 0.0f;
    int32_t firstSurface = 0; // the surface emitter's source, kept while it has none
    int32_t surfaceCount = 0;
    float instanceSeed = 0.0f;      // the instance emitter's seed of this frame
    EmissionBudget restartedBudget; // the budget of a run that starts again every frame
    bool ableToEmit = false;        // this frame's source can emit (a linked set, surfaces to emit from)

  private:
    void copyTemplates();
    // The surface emitter's source: its surface ids, empty when none is linked or it has no surfaces.
    std::vector<int32_t> sourceSurfaces();
    void refreshSurfaceRecord();
    // The instance emitter's set bindings; true when a set is linked.
    bool bindInstanceSet();
};
