#pragma once
// The particle modifiers: one component class driven by a row per member. A modifier never writes particle
// memory: it publishes a record whose code block, injected into the container's lifecycle program, pushes,
// attracts, swirls, recolours or kills the particles, and keeps the record's parameter buffer up to date.
#include "fx/instancing/factor_packing.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/modifier_code.h"

#include <span>
#include <vector>

class particlecontainerfx;
struct ModifierTemplate;

enum class ModifierUpload : uint8_t
{
    None,      // no parameters: the constraint
    Process,   // written while the node is evaluated
    EveryPass, // written by the render task in every pass, from the pass's matrix
    Surfaces,  // the geometry attractor: its parameters in every pass; the closest-face entries are the shader's
    Path,      // along path: the sampled path and its address in every pass
};

// The matrix of the node's render item; None pushes no item.
enum class ModifierItem : uint8_t
{
    None,
    Idle,           // identity, with a task that does nothing
    Identity,       // identity
    PositionRadius, // T(Position) x diag(Radius)
    Translation,    // T(Position)
};

// The block the rows of a member's cvars fill: its template's "{Name}_params" struct.
inline constexpr const char* kModifierParams = "params";

struct ParticleModifierMember
{
    ComponentRow row;
    const char* className;
    ModifierUpload upload; // None: no parameters, and no buffer
    ModifierItem item;
    bool gizmo; // asks for the editor gizmo in the Geometry pass
    std::span<const CvarDescriptor> cvars;
    std::span<const FactorCompute> computed = {}; // the members the pass's frame gives
    std::span<const PinDescriptor> pins;
    const char *position = nullptr, *rotation = nullptr, *scale = nullptr; // transform cvars; none: no transform
    const char* codeChoice = nullptr; // a cvar choosing the code block; a change rebuilds the consumers
};

std::span<const ParticleModifierMember> particleModifierMembers();

// The along-path modifier samples its keyframed transform five times a second, at most this many samples.
constexpr int32_t kPathSamplesPerSecond = 5;
constexpr int32_t kPathSampleLimit = 1024;
constexpr uint64_t kPathSampleBytes = 48;

// Samples the path takes for a "Stop Time": five a second, 1 to 1024.
int32_t pathSampleCount(float stopTime);

class particlemodifierfx : public EngineComponent
{
  public:
    particlemodifierfx(const ParticleModifierMember& member, const std::string& name);
    ~particlemodifierfx() override;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnDeclared() override;
    void PostConfigure() override;
    void OnInputChanged(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* changed) override;
    bool IsOnDemand() override { return true; }

    // The cvar of the member's row of that name; null for a null name.
    Cvar* cvar(const char* name) { return componentCvar(*this, name); }
    // The transform of the node's render item and gizmo.
    Matrix NodeTransform();
    // The parameter block as the shaders declare it: every row that fills it, and what the pass's matrix M and
    // the step give (the translation, the step, the surfaces, the path's samples).
    GpuBlock packParams(const Matrix& m, Timestep timestep);
    // Packs the block into the shadow and uploads the whole buffer.
    void UploadParams(const Matrix& m, Timestep timestep);
    void RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep timestep);

    // Geometry attractor: sizes the closest-face entries for the first container linked directly.
    void SizeClosestFaces();
    // Geometry attractor: the head of the block, uploaded alone.
    void UploadSurfaceParams(Timestep timestep);
    // Along path: samples the path in the space of M and uploads it with its address.
    void UploadPath(const Matrix& m, Timestep timestep);
    // Along path: the path's 3 x 4 samples for the item matrix M; at most kPathSampleLimit.
    std::vector<Matrix> SamplePath(const Matrix& m);

    const ParticleModifierMember& member;
    const ModifierTemplate* templates;
    const BlockLayoutInfo* params = nullptr; // the parameter block the shaders declare; null: no buffer
    ParticleModifierCode record;
    // The constraint publishes this instead: a record of no kind a container injects.
    Resource reference;
    GpuBufferHandle* buffer = nullptr;
    GpuBufferHandle* path = nullptr; // along path: the samples
    OutputPin* output = nullptr;
    std::vector<EngineComponent*> downstream; // the constraint's containers of this frame
    uint32_t closestFaces = 0;                // geometry attractor: the entries its buffer holds

  private:
    void refreshRecord();
    bool pathSupported() const;
};
