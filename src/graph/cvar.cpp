/*
 * Keeps the tree of cvars, whose current node is where settings are registered by default, and the
 * rules for cvars driven by links. The CvarTreeRegister functions share registerCvar: it takes a
 * namesake out of the target branch, lets the type carry over its value and adds the cvar at the
 * end, so values loaded into placeholders reach the cvars registered later. CvarTreePushBranch and
 * CvarTreePopBranch move the current node and have to be paired. The driving functions keep a
 * cvar's own value beside the one a link gave. Material names are resolved through hooks set from
 * outside.
 */
#include "graph/cvar.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace
{
CvarTreeNode rootNode("", nullptr);
CvarMaterialLookup materialLookup;

// Folds A to Z alone, independent of locale; other bytes, such as those of accented letters in
// UTF-8, have to match exactly.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Shared by every register call: the namesake already in the branch leaves it, `adopt` takes what the
// type carries over from it (it may be the cvar itself), and the cvar joins the end of the branch.
template <typename Adopt>
void registerCvar(Cvar* cvar, const std::string& name, CvarType type, CvarRegisterMode mode, CvarTreeNode* node,
                  Adopt&& adopt)
{
    // With mode Node the node must not be null, as the cvar is added to it at the end.
    CvarTreeNode* target = CvarTreeChooseNode(mode, node);
    Cvar* existing = CvarTreeFindCvar(name, target);
    if (existing)
    {
        // Taken out of the list but not destroyed: adopt still reads the namesake. When a cvar
        // registers again, the namesake is the cvar itself, and without this it would end up in
        // the list twice.
        std::erase(target->variables, existing);
        // A loaded placeholder carries the identity that timeline tracks and exposed pins were saved with;
        // a cvar that already has a uuid keeps its own.
        if (existing->tree_owned && existing != cvar)
        {
            if (cvar->uuid == 0)
                cvar->uuid = existing->uuid;
            cvar->graph_exposed |= existing->graph_exposed;
            cvar->stored |= existing->stored;
        }
    }
    adopt(static_cast<const Cvar*>(existing));
    // Comes after adopt, which may still read the namesake, possibly this same cvar. A cvar that
    // changes to another type thereby loses its old text.
    if (type != CvarType::Resource && type != CvarType::Text)
        cvar->string_value.clear();
    cvar->type = type;
    cvar->name = name;
    cvar->dangling = 0;
    CvarTreeAddCvar(cvar, CvarRegisterMode::Node, target);
}
} // namespace

CvarTreeNode* const CvarTreeRoot = &rootNode;
CvarTreeNode* CvarTreeCurrent = &rootNode;

void CvarTreeReset()
{
    // Destroys the branches, which the tree owns, but not the cvars, to which nodes hold plain
    // pointers. The root keeps its address, so CvarTreeRoot stays right; the current node has to
    // be set back because it may have been a destroyed branch.
    rootNode = CvarTreeNode("", nullptr);
    CvarTreeCurrent = &rootNode;
}

CvarVisibilityCondition::CvarVisibilityCondition(std::function<VisibilityConditionOutput()> callable)
    : active(1), form(Form::Callable), callable(std::move(callable))
{
}

VisibilityConditionOutput CvarVisibilityCondition::Evaluate() const
{
    if (!active)
        return Visible;
    switch (form)
    {
    case Form::Fixed:
        return output;
    case Form::Callable:
        return callable ? callable() : Visible;
    case Form::Comparison:
    {
        // No source reads as 0. The fraction is cut: with comparison 0 and value 2, a source at
        // 2.9 gives 2, the condition holds and output is returned; at 3.1 it gives 3 and the
        // result is Visible.
        const int32_t s = source ? cvarTruncateToInt(source->value.x) : 0;
        const bool holds = comparison == 0 ? s == value : s != value;
        return holds ? output : Visible;
    }
    }
    return Visible;
}

CvarTreeNode::CvarTreeNode(const std::string& branch_name, CvarTreeNode* parent)
    : branch_name(branch_name), parent(parent)
{
}

CvarTreeNode* CvarTreeChooseNode(CvarRegisterMode mode, CvarTreeNode* node)
{
    switch (mode)
    {
    case CvarRegisterMode::Root:
        return CvarTreeRoot;
    case CvarRegisterMode::Node:
        return node;
    default:
        return CvarTreeCurrent;
    }
}

CvarTreeNode* CvarTreePushBranch(const std::string& name, CvarRegisterMode mode, CvarTreeNode* node)
{
    CvarTreeNode* chosen = CvarTreeChooseNode(mode, node);
    CvarTreeNode* branch = CvarTreeFindBranch(name, CvarRegisterMode::Node, chosen);
    if (!branch)
    {
        // Nodes are held by unique_ptr, so growing the vector does not move them and pointers to
        // earlier branches stay valid.
        branch = chosen->children.emplace_back(std::make_unique<CvarTreeNode>(name, chosen)).get();
    }
    CvarTreeCurrent = branch;
    return branch;
}

CvarTreeNode* CvarTreePopBranch()
{
    // A branch goes to its parent; a node without one that is not the root goes back to the root;
    // the root stays and warns.
    if (CvarTreeCurrent->parent)
        CvarTreeCurrent = CvarTreeCurrent->parent;
    else if (CvarTreeCurrent != CvarTreeRoot)
        CvarTreeCurrent = CvarTreeRoot;
    else
        LOG_WARN("CvarTreePopBranch", 100, "Reached tree root node. Can not go to parent");
    return CvarTreeCurrent;
}

CvarTreeNode* CvarTreeFindBranch(const std::string& name, CvarRegisterMode mode, CvarTreeNode* node)
{
    const CvarTreeNode* chosen = CvarTreeChooseNode(mode, node);
    if (!chosen)
        return nullptr;
    for (const std::unique_ptr<CvarTreeNode>& child : chosen->children)
        if (child->branch_name == name)
            return child.get();
    return nullptr;
}

Cvar* CvarTreeFindCvar(const std::string& name, const CvarTreeNode* node)
{
    if (!node)
        return nullptr;
    // Names match without regard to case, so Size and size are one cvar within a node, while
    // branch names compare exactly.
    for (Cvar* cvar : node->variables)
        if (equalsIgnoringCase(cvar->name, name))
            return cvar;
    return nullptr;
}

void CvarTreeAddCvar(Cvar* cvar, CvarRegisterMode mode, CvarTreeNode* node)
{
    CvarTreeChooseNode(mode, node)->variables.push_back(cvar);
}

Cvar* CvarTreeNewPlaceholder()
{
    // Owned here until the program ends. registerCvar takes a placeholder out of its branch but
    // does not delete it, so pointers held elsewhere stay valid.
    static std::deque<std::unique_ptr<Cvar>> placeholders;
    Cvar* cvar = placeholders.emplace_back(std::make_unique<Cvar>()).get();
    cvar->tree_owned = 1;
    return cvar;
}

void CvarTreeRegisterFloat(Cvar* cvar, const std::string& name, float value, float min, float max,
                           CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Float, mode, node,
                 [&](const Cvar* existing)
                 {
                     // The carried value is not clamped: 5 stays 5 even when min and max are now 0
                     // and 1.
                     cvar->value = {existing ? existing->value.x : value, 0, 0, 0};
                     cvar->default_value = {value, 0, 0, 0};
                     cvar->min = min;
                     cvar->max = max;
                 });
}

void CvarTreeRegisterInt(Cvar* cvar, const std::string& name, int32_t value, CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Int, mode, node,
                 [&](const Cvar* existing)
                 {
                     // Cuts a carried fraction toward zero, so 2.9 gives 2 and -2.9 gives -2.
                     // Stored as float, whole numbers beyond 16777216 may be rounded.
                     const float x = existing ? float(cvarTruncateToInt(existing->value.x)) : float(value);
                     cvar->value = {x, 0, 0, 0};
                     cvar->default_value = {float(value), 0, 0, 0};
                     cvar->min = 0;
                     cvar->max = 0;
                 });
}

void CvarTreeRegisterButton(Cvar* cvar, const std::string& name, CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Button, mode, node,
                 [&](const Cvar*)
                 {
                     // The namesake's value is not taken, so a button starts at 0 whatever the
                     // namesake held.
                     cvar->value = {0, 0, 0, 0};
                     cvar->min = 0;
                     cvar->max = 1;
                 });
}

void CvarTreeRegisterColor(Cvar* cvar, const std::string& name, vec4 value, CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Color, mode, node,
                 [&](const Cvar* existing)
                 {
                     cvar->value = existing ? existing->value : value;
                     cvar->default_value = value;
                     cvar->min = 0;
                     cvar->max = 0;
                 });
}

void CvarTreeRegisterVec3(Cvar* cvar, const std::string& name, vec3 value, CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Vec3, mode, node,
                 [&](const Cvar* existing)
                 {
                     const vec4 v = existing ? existing->value : vec4{value.x, value.y, value.z, 0};
                     cvar->value = {v.x, v.y, v.z, 0};
                     cvar->default_value = {value.x, value.y, value.z, 0};
                     cvar->min = 0;
                     cvar->max = 0;
                 });
}

void CvarTreeRegisterEnum(Cvar* cvar, const std::string& name, const char* const* options, int32_t value,
                          CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Enum, mode, node,
                 [&](const Cvar* existing)
                 {
                     cvar->value = {existing ? existing->value.x : float(value), 0, 0, 0};
                     // The namesake's options win over the ones passed. The pointer is kept, not
                     // the texts, so the array must outlive the cvar.
                     cvar->enum_options = existing && existing->enum_options ? existing->enum_options : options;
                     cvar->min = 0;
                     cvar->max = 1;
                 });
}

void CvarTreeRegisterCurve(Cvar* cvar, const std::string& name, std::shared_ptr<CurveValue> curve,
                           CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Curve, mode, node,
                 [&](const Cvar* existing)
                 {
                     // Shares the namesake's curve instead of copying it, so both cvars see later
                     // changes to it.
                     cvar->curve = existing && existing->curve ? existing->curve : std::move(curve);
                     cvar->value = {0, 0, 0, 0};
                     cvar->min = 0;
                     cvar->max = 0;
                     cvar->root_material = nullptr;
                     cvar->material = nullptr;
                 });
}

void CvarTreeRegisterMaterial(Cvar* cvar, const std::string& name, Material* root, CvarRegisterMode mode,
                              CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Material, mode, node,
                 [&](const Cvar* existing)
                 {
                     Material* selected = root;
                     if (existing && !existing->material_name.empty() && root)
                     {
                         const std::string loaded = existing->material_name;
                         selected = cvarFindMaterial(root, loaded);
                         if (!selected)
                         {
                             LOG_WARN("CvarTreeRegisterMaterial", 398,
                                      "Loaded material <%s> for root_material <%s> does not exist, ignoring",
                                      loaded.c_str(), cvarMaterialName(root).c_str());
                             selected = root;
                         }
                     }
                     cvar->root_material = root;
                     cvar->material = selected;
                     cvar->min = 0;
                     cvar->max = 0;
                 });
}

void CvarTreeRegisterBool(Cvar* cvar, const std::string& name, float value, CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Bool, mode, node,
                 [&](const Cvar* existing)
                 {
                     cvar->value = {existing ? existing->value.x : value, 0, 0, 0};
                     cvar->default_value = {value, 0, 0, 0};
                     cvar->min = 0;
                     cvar->max = 1;
                 });
}

void CvarTreeRegisterResource(Cvar* cvar, const std::string& name, const std::string& resource_name,
                              int32_t resource_type, CvarRegisterMode mode, CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Resource, mode, node,
                 [&](const Cvar* existing)
                 {
                     cvar->string_value = existing ? std::string(existing->string_value) : resource_name;
                     cvar->value = {0, 0, 0, 0};
                     cvar->min = 0;
                     cvar->max = 0;
                     cvar->resource_type = resource_type;
                     cvar->root_material = nullptr;
                     cvar->material = nullptr;
                 });
}

void CvarTreeRegisterVec2(Cvar* cvar, const std::string& name, float x, float y, CvarRegisterMode mode,
                          CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Vec2, mode, node,
                 [&](const Cvar* existing)
                 {
                     cvar->value = existing ? vec4{existing->value.x, existing->value.y, 0, 0} : vec4{x, y, 0, 0};
                     cvar->default_value = {x, y, 0, 0};
                     cvar->min = 0;
                     cvar->max = 0;
                 });
}

void CvarTreeRegisterText(Cvar* cvar, const std::string& name, const std::string& text, CvarRegisterMode mode,
                          CvarTreeNode* node)
{
    registerCvar(cvar, name, CvarType::Text, mode, node,
                 [&](const Cvar* existing)
                 {
                     cvar->string_value = existing ? std::string(existing->string_value) : text;
                     cvar->value = {0, 0, 0, 0};
                     cvar->min = 0;
                     cvar->max = 0;
                     cvar->root_material = nullptr;
                     cvar->material = nullptr;
                 });
}

namespace
{
// Index 0, 1 and anything else give x, y and z; the loops below pass 0 to 2, and w cannot be
// reached, so it is not driven.
float& component(vec4& v, int index) { return index == 0 ? v.x : index == 1 ? v.y : v.z; }
float component(const vec4& v, int index) { return index == 0 ? v.x : index == 1 ? v.y : v.z; }

// Bit for bit: a NaN a link gave is no edit.
bool setSinceLinked(const Cvar& cvar, int index)
{
    const float now = component(cvar.value, index), linked = component(cvar.linked, index);
    return std::memcmp(&now, &linked, sizeof(float)) != 0;
}
} // namespace

vec4 cvarOwnValue(const Cvar& cvar)
{
    vec4 v = cvar.value;
    // Say x is driven, own.x is 2 and linked.x is 7. While value.x is 7 the result has 2; once it
    // has been set to 9 it no longer equals linked.x, and 9 is the own value.
    for (int i = 0; i < 3; ++i)
        if ((cvar.driven & (1 << i)) && !setSinceLinked(cvar, i))
            component(v, i) = component(cvar.own, i);
    return v;
}

// Stores edits made over a driven value in own, so that they outlast the link's next write to
// value. Components that are not driven are skipped, as their value is already their own.
void cvarTakeOwnEdits(Cvar& cvar)
{
    for (int i = 0; i < 3; ++i)
        if ((cvar.driven & (1 << i)) && setSinceLinked(cvar, i))
            component(cvar.own, i) = component(cvar.value, i);
}

void cvarDrive(Cvar& cvar, int index, float v)
{
    const uint8_t bit = uint8_t(1 << index);
    // Saved on the first drive alone; on a second one value holds the link's result, which would
    // replace the own value.
    if (!(cvar.driven & bit))
        component(cvar.own, index) = component(cvar.value, index);
    cvar.driven |= bit;
    // linked is not written here: until it holds v as well, cvarOwnValue takes v for an edit.
    component(cvar.value, index) = v;
}

bool cvarReleaseDriven(Cvar& cvar, uint8_t mask)
{
    // Keeps the bits that are driven: mask 5 on driven 3 leaves 1, so x is released and y stays
    // driven.
    mask &= cvar.driven;
    if (!mask)
        return false;
    // Has to be read before the bits are cleared, since cvarOwnValue returns value as it is for
    // components that are not driven.
    const vec4 own = cvarOwnValue(cvar);
    bool changed = false;
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i))
        {
            float& v = component(cvar.value, i);
            const float back = component(own, i);
            changed |= std::memcmp(&v, &back, sizeof(float)) != 0;
            v = back;
        }
    cvar.driven &= uint8_t(~mask);
    return changed;
}

int32_t cvarTruncateToInt(float value)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // Clamped as double because float cannot hold 2147483647 and would round it up to 2147483648,
    // out of range for the cast. An input of 1e12 gives 2147483647.
    return int32_t(std::clamp(std::trunc(double(value)), double(INT32_MIN), double(INT32_MAX)));
}

// Until this is called, lookups give null and cvarMaterialName gives an empty string, so a
// material loaded by name falls back to its root.
void cvarSetMaterialLookup(const CvarMaterialLookup& lookup) { materialLookup = lookup; }

Material* cvarFindMaterial(const Material* root, const std::string& name)
{
    if (!root || !materialLookup.find)
        return nullptr;
    return materialLookup.find(cvarMaterialName(root), name);
}

std::string cvarMaterialName(const Material* material)
{
    return material && materialLookup.name ? materialLookup.name(material) : std::string();
}
