#pragma once
// The modifier-factor, instance-modifier and vertex-modifier nodes: one component class driven by a row per
// member. A row names the type (its class, lower case with "fx", names the record and buffer "{class}/{name}"),
// the record kind it publishes, its cvars (those the shaders read say which parameter member they fill), the values the
// frame gives the other members, when the node uploads and how its frame is built.
#include "fx/instancing/factor_packing.h"
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
#include "graph/member_table.h"
#include "graph/render_item.h"
#include "renderer/modifier_code.h"

#include <array>
#include <span>
#include <utility>

struct BlockLayoutInfo;
struct ModifierTemplate;
class Camera;

enum class FactorUpload : uint8_t
{
    None,         // no parameters
    Process,      // written while the node is evaluated
    EveryPass,    // written by the render task in every pass
    Spatial,      // every pass, placed in the first downstream renderer's space
    GeometryPass, // Geometry pass only; the renderer's space only for one renderer feeding instance modifiers
    ItemPass,     // every pass, with the matrix handed to the item's task as W
};

// What a vertex modifier writes into its record's stage field (factors leave it alone).
enum class FactorStage : uint8_t
{
    Fixed,       // stays 1
    Local,       // 0 once configured and on every upload
    LocalOnEdit, // as Local, and 0 again on any edit
    FromCvar,    // the stage cvar once configured and on edits; 0 on every upload
};

enum class FactorFrame : uint8_t
{
    None,
    Rigid,      // Position then Rotation (when the member has one)
    ScaledVec3, // scale by the vec3 cvar first
    ScaledFloat // scale by the float cvar on every axis first
};

// The block the rows of a member's cvars fill: its template's "{Name}_params" struct.
inline constexpr const char* kFactorParams = "params";

struct FactorMember
{
    ComponentRow row;
    FactorUpload upload;
    FactorFrame frame = FactorFrame::None;
    const char* position = nullptr; // frame cvars, by name
    const char* rotation = nullptr;
    const char* scale = nullptr;
    bool transformable = false; // reports its frame and pushes it as the item matrix
    std::span<const CvarDescriptor> cvars = {};
    std::span<const FactorCompute> computed = {};
    float box[6] = {};
    const char* gizmoScale = nullptr; // a float cvar scaling the box in x and y
    int32_t gizmoMode = 0;
    const char* codeChoice = nullptr;     // an enum cvar choosing the code block; changing it rebuilds the consumers
    int32_t kind = PinTypeModifierFactor; // the record's kind: factors on "mf", instance modifiers on "im"
    // Vertex modifiers ("vm").
    bool reportsRotation = true;       // false: the gizmo moves and scales but does not rotate
    const char* gizmoExtent = nullptr; // a vec3 cvar giving the box's half extents
    bool bufferAtCreation = false;     // the record gets its buffer at creation and its texts once configured
    FactorStage stage = FactorStage::Fixed;
    const char* stageCvar = nullptr; // an enum cvar whose changes rebuild the consumers
    // A text cvar that is the code template, published a while after its last edit, or at the next run when the
    // text was written back once the typing stopped.
    const char* program = nullptr;
    const char* texture = nullptr; // a texture resource handed to the shaders through a material entry
};

// Every modifier factor, in registry order.
std::span<const FactorMember> modifierFactorMembers();

class modifierfactorfx : public EngineComponent
{
  public:
    static constexpr int32_t kProgramDelay = 50; // evaluations between the last edit of a program and its use
    modifierfactorfx(const FactorMember& member, const std::string& name);
    ~modifierfactorfx() override;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnDeclared() override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;
    void VariableTextSettled(Cvar* cvar) override;
    bool IsOnDemand() override { return true; }

    // The cvar of the member's row of that name; null for a null name.
    Cvar* cvar(const char* name);
    const Cvar* cvar(const char* name) const;
    // The frame of the member's frame cvars (identity without one).
    Matrix OwnFrame();
    // The parameter block as the shaders declare it: every row that fills it, and the values the frame gives
    // (the effective frame, the pass camera).
    GpuBlock packParams(const Matrix& effective, Camera* camera);
    // Packs the block into the shadow and copies it to the GPU.
    void UploadParams(const Matrix& effective, Camera* camera);
    void RenderPass(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass);

    const FactorMember& member;
    const ModifierTemplate* templates;
    const BlockLayoutInfo* params = nullptr; // the parameter block the shaders declare; null: no buffer
    ModifierCode record;
    GpuBufferHandle* buffer = nullptr;
    OutputPin* output = nullptr;
    int32_t materialIndex = 0;
    uint8_t textureFlag = 0;
    int32_t programCountdown = 0;
    bool programSettled = false; // the pending program was written back once the typing stopped

  private:
    void refreshRecord();
    void handOverTexture();
    void countDownProgram();
    void pushGizmo(Camera* camera, const Matrix& world);
};

// The pins of a member's node: its record's output.
std::span<const PinDescriptor> factorPins(const FactorMember& member);

// The descriptors of a table of rows, one factory per row, made once.
template <const auto& Rows> const auto& factorDescriptors()
{
    return MemberTable<modifierfactorfx, Rows, &factorPins>::descriptors();
}
