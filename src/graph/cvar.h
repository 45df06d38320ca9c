#pragma once
#include "core/math.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Material;
class EngineComponent;

// The "type" of a cvar in files.
enum class CvarType : int32_t
{
    None = -1, // not registered yet
    Float = 0,
    Int = 1,
    Button = 2,
    Color = 4,
    Vec3 = 5,
    Enum = 6,
    Curve = 7,
    Material = 8,
    Bool = 9,
    Resource = 10,
    Vec2 = 11,
    Text = 12,
};

// Which node a call works on; any value other than Root and Node means the current branch.
enum class CvarRegisterMode : int32_t
{
    Root = 0,
    Current = 1,
    Node = 2,
};

enum VisibilityConditionOutput : int32_t
{
    Visible = 0,
    Disabled = 1,
    Hidden = 2,
};

struct Cvar;

// Decides how the editor presents a cvar: a fixed output, a comparison against another cvar, or a callable.
struct CvarVisibilityCondition
{
    enum class Form : uint8_t
    {
        Fixed,
        Comparison,
        Callable,
    };

    CvarVisibilityCondition() = default;
    explicit CvarVisibilityCondition(std::function<VisibilityConditionOutput()> callable);

    VisibilityConditionOutput Evaluate() const;

    uint8_t active = 0;
    Form form = Form::Fixed;
    VisibilityConditionOutput output = Visible;
    // Comparison form.
    Cvar* source = nullptr;
    int32_t value = 0;
    uint8_t comparison = 0; // 0 equal, 1 not equal
    std::function<VisibilityConditionOutput()> callable;
};

struct CurveKey
{
    float x;
    float y;
};

// Interpolation codes of a curve.
enum CurveInterpolation : int32_t
{
    CurveDiscrete = 0,
    CurveLinear = 1,
    CurveCubic = 2,
    CurvePredefinedLinear = 3,     // y = x
    CurvePredefinedQuadratic = 4,  // y = x * x
    CurvePredefinedSmoothstep = 5, // y = x * x * (3 - 2 * x)
};

struct CurveValue
{
    std::vector<CurveKey> keys{{0.0f, 0.0f}, {1.0f, 1.0f}};
    int32_t interpolation = CurveLinear;
    int32_t texture_row = -1; // row of the shared curve texture last baked into; -1 none
};

// Truncates toward zero into the 32-bit range; NaN gives 0.
int32_t cvarTruncateToInt(float value);

// A named, typed parameter. The tree only refers to cvars; their owners keep them alive.
struct Cvar
{
    float asFloat() const { return value.x; }
    int32_t asInt() const { return cvarTruncateToInt(value.x); } // Int and Enum
    bool isOn() const { return value.x > 0.5f; }                 // Bool
    vec3 asVec3() const { return {value.x, value.y, value.z}; }

    uint64_t uuid = 0;
    std::string name;
    std::string string_value;
    std::string display_name;
    vec4 value{0, 0, 0, 0};
    vec4 default_value{0, 0, 0, 0};
    float min = 0.0f;
    float max = 0.0f;
    CvarType type = CvarType::None;
    int32_t resource_type = 0;
    int32_t clip_01 = 0;
    float remap_from = 0.0f;
    float remap_to = 1.0f;

    uint8_t has_alpha = 1;
    uint8_t dangling = 0;
    uint8_t info_only = 0;
    uint8_t tree_owned = 0;
    uint8_t graph_exposed = 0;
    uint8_t animatable = 0;
    uint8_t text_editor = 1;
    uint8_t fine_drag = 0;
    uint8_t texture_remap = 0;
    uint8_t unread_value = 0; // the file's value could not be read; the default stands
    uint8_t stored = 0;       // holds a value of its own: read from a file, or taken once from what it describes
    // Components of `value` (bit i: x, y, z) that links drive: `value` holds what the links give, `own` the variable's
    // own (what its file held or the user set), which the saves write and which comes back when no link drives it.
    // `linked` is what `value` held when its component's evaluation ended: a component changed since then was set by
    // someone else (an edit, the timeline), and that is the variable's own from then on.
    uint8_t driven = 0;
    uint8_t link_held = 0; // the components the links' masks name in the evaluation in progress
    vec4 own{0, 0, 0, 0};
    vec4 linked{0, 0, 0, 0};
    // The file's value as it was read, and the default that stands for it: while the cvar holds that default, a save
    // writes the file's value back rather than the default.
    std::string unread_text, unread_default;

    Material* root_material = nullptr;
    Material* material = nullptr;
    std::string material_name;
    // Shared: registration and loading switch a cvar to another curve while others may still hold the old one.
    std::shared_ptr<CurveValue> curve;
    const char* const* enum_options = nullptr; // labels ended by a null entry
    CvarVisibilityCondition visibility;
};

// The variable's own value: `value`, with each component a link drives replaced by the variable's own, unless it was
// set since the link gave it.
vec4 cvarOwnValue(const Cvar& cvar);
// Takes what was set into the driven components since the links gave them as the variable's own.
void cvarTakeOwnEdits(Cvar& cvar);
// A link gives component `index` (0 to 2) the value `v`; the first time, what the component held is the variable's own.
void cvarDrive(Cvar& cvar, int index, float v);
// The components of `mask` are no longer driven: they take the variable's own value back. True when `value` changed.
bool cvarReleaseDriven(Cvar& cvar, uint8_t mask);

// A named branch holding cvars and child branches. It refers to both and owns neither.
class CvarTreeNode
{
  public:
    CvarTreeNode(const std::string& branch_name, CvarTreeNode* parent);

    std::string subtitle;
    std::string branch_name;
    std::vector<Cvar*> variables;
    std::vector<std::unique_ptr<CvarTreeNode>> children; // every branch is its parent's own
    vec4 color{0, 0, 0, 1};
    EngineComponent* owner = nullptr;
    CvarTreeNode* parent = nullptr;
    uint8_t open = 1;
    uint8_t save = 1;
    uint8_t visible = 1;
};

extern CvarTreeNode* const CvarTreeRoot;
extern CvarTreeNode* CvarTreeCurrent;
// Empties the root and makes it current, as at start-up; its branches go, the cvars in them are left to their owners.
void CvarTreeReset();

CvarTreeNode* CvarTreeChooseNode(CvarRegisterMode mode, CvarTreeNode* node);
CvarTreeNode* CvarTreePushBranch(const std::string& name, CvarRegisterMode mode = CvarRegisterMode::Current,
                                 CvarTreeNode* node = nullptr);
CvarTreeNode* CvarTreePopBranch();
CvarTreeNode* CvarTreeFindBranch(const std::string& name, CvarRegisterMode mode = CvarRegisterMode::Current,
                                 CvarTreeNode* node = nullptr);
// Names are compared without regard to ASCII letter case.
Cvar* CvarTreeFindCvar(const std::string& name, const CvarTreeNode* node);
void CvarTreeAddCvar(Cvar* cvar, CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);

// A cvar of the tree's own, created by a loader for a name no code has registered yet. It stays alive
// for the whole run: timeline tracks and pins may still refer to it after it leaves its branch.
Cvar* CvarTreeNewPlaceholder();

void CvarTreeRegisterFloat(Cvar* cvar, const std::string& name, float value, float min, float max,
                           CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterInt(Cvar* cvar, const std::string& name, int32_t value,
                         CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterButton(Cvar* cvar, const std::string& name, CvarRegisterMode mode = CvarRegisterMode::Current,
                            CvarTreeNode* node = nullptr);
void CvarTreeRegisterColor(Cvar* cvar, const std::string& name, vec4 value,
                           CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterVec3(Cvar* cvar, const std::string& name, vec3 value,
                          CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterEnum(Cvar* cvar, const std::string& name, const char* const* options, int32_t value,
                          CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterCurve(Cvar* cvar, const std::string& name, std::shared_ptr<CurveValue> curve,
                           CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterMaterial(Cvar* cvar, const std::string& name, Material* root,
                              CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterBool(Cvar* cvar, const std::string& name, float value,
                          CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterResource(Cvar* cvar, const std::string& name, const std::string& resource_name,
                              int32_t resource_type, CvarRegisterMode mode = CvarRegisterMode::Current,
                              CvarTreeNode* node = nullptr);
void CvarTreeRegisterVec2(Cvar* cvar, const std::string& name, float x, float y,
                          CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);
void CvarTreeRegisterText(Cvar* cvar, const std::string& name, const std::string& text,
                          CvarRegisterMode mode = CvarRegisterMode::Current, CvarTreeNode* node = nullptr);

// Material cvars reach the materials registry through this lookup, which the registry installs.
// Until then no material is found by name and materials have no name.
struct CvarMaterialLookup
{
    // The root when its name is `name`, else one of its children of that name; null (after its own
    // error line) when there is none.
    Material* (*find)(const std::string& rootName, const std::string& name) = nullptr;
    std::string (*name)(const Material* material) = nullptr;
};
void cvarSetMaterialLookup(const CvarMaterialLookup& lookup);
Material* cvarFindMaterial(const Material* root, const std::string& name);
std::string cvarMaterialName(const Material* material);
