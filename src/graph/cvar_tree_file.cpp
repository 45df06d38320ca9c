/*
 * Turns a branch of the cvar tree into JSON text and back. Saving walks down from a node, writes
 * its cvars and then its child branches, and replaces the target file with the resulting text.
 * Loading walks the JSON in the same order: a cvar the branch already has takes the file's value,
 * while an unknown name gets a placeholder owned by the tree. A cvar that fails to load is logged
 * and skipped, but an error in the structure of a branch throws out of the whole walk. Loading
 * pushes and pops branches through the shared CvarTreeCurrent, so both load entry points remember
 * it and restore it when the walk throws.
 */
#include "graph/cvar_tree_file.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

using nlohmann::json;

namespace
{
constexpr int32_t kTexturePinType = 15;

// The drive patterns are searched for anywhere in the text, the leading slash just at the start:
// "C:\a", "C:/a" and "/a" count as absolute, "a/b" and the empty string do not.
bool pathIsAbsolute(const std::string& path)
{
    return path.find(":\\") != std::string::npos || path.find(":/") != std::string::npos ||
           (!path.empty() && path[0] == '/');
}

// Truncates rather than rounds: 0.5 gives 127.5 and so 127. The range is settled before the cast
// because converting an out-of-range float to int is undefined.
int colorByte(float channel)
{
    const float scaled = channel * 255.0f;
    if (!(scaled > 0.0f)) // negative or NaN
        return 0;
    return scaled >= 255.0f ? 255 : int(scaled);
}

std::string colorToString(vec4 c)
{
    // The result needs 10 bytes: '#', eight hex digits and the terminator.
    char text[16];
    snprintf(text, sizeof(text), "#%02x%02x%02x%02x", colorByte(c.x), colorByte(c.y), colorByte(c.z), colorByte(c.w));
    return text;
}

// Skips the first character without checking it and reads up to four hex pairs; pairs that are
// missing or not hex stay 0. "#ff8000ff" gives 1, 128/255 (about 0.502), 0 and 1.
vec4 colorFromString(const std::string& text)
{
    unsigned int r = 0, g = 0, b = 0, a = 0;
    if (!text.empty())
        sscanf(text.c_str() + 1, "%02x%02x%02x%02x", &r, &g, &b, &a);
    return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}

// A null number reads as 0 so that one bad value never makes a file unloadable. A number the field cannot hold makes
// the variable unreadable.
template <typename T> T readNumber(const json& object, const char* key)
{
    const json& value = object.at(key);
    if (value.is_null())
    {
        LOG_WARN("CvarTreeLoadNode", __LINE__, "Null number <%s> read as 0", key);
        return T(0);
    }
    // true and false are accepted wherever a number is expected, as 1 and 0.
    if (value.is_boolean())
        return T(value.get<bool>() ? 1 : 0);
    const std::optional<T> number = jsonNumberAs<T>(value);
    if (!number)
        throw std::range_error(fmt::format("\"{0}\" = {1} is not a number this field can hold", key, value.dump()));
    return *number;
}

float readFloat(const json& object, const char* key) { return readNumber<float>(object, key); }

// JSON has no infinities and no NaN: a value is written as the nearest number the next load reads back, never null.
double fileNumber(float value)
{
    // NaN needs its own test, since clamp's comparisons are false for it and would let it through.
    // Positive infinity becomes the largest finite float.
    if (std::isnan(value))
        return 0.0;
    return double(std::clamp(value, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()));
}

// Buttons and unknown codes have no value in files.
bool carriesValue(CvarType type)
{
    switch (type)
    {
    case CvarType::Float:
    case CvarType::Int:
    case CvarType::Color:
    case CvarType::Vec3:
    case CvarType::Enum:
    case CvarType::Curve:
    case CvarType::Material:
    case CvarType::Bool:
    case CvarType::Resource:
    case CvarType::Vec2:
    case CvarType::Text:
        return true;
    default:
        return false;
    }
}

// Builds the "value" part of a variable, in the shape applyToExisting and loadPlaceholder read
// back. A type without a value gives JSON null, which cvarToJson takes as "write no value".
// loadCvar also uses this text as the fingerprint of the default, so the same cvar state must give
// the same JSON.
json cvarValueToJson(const Cvar& cvar)
{
    // What a link gives is no value of the variable's: the next load's links give it again.
    const vec4 v = cvarOwnValue(cvar);
    switch (cvar.type)
    {
    case CvarType::Float:
    case CvarType::Int:
    case CvarType::Enum:
    case CvarType::Bool:
        return {{"v", fileNumber(v.x)}};
    case CvarType::Color:
        return {{"a", fileNumber(v.w)}, {"b", fileNumber(v.z)}, {"g", fileNumber(v.y)}, {"r", fileNumber(v.x)}};
    case CvarType::Vec3:
        return {{"x", fileNumber(v.x)}, {"y", fileNumber(v.y)}, {"z", fileNumber(v.z)}};
    case CvarType::Vec2:
        return {{"x", fileNumber(v.x)}, {"y", fileNumber(v.y)}};
    case CvarType::Curve:
        // A cvar without a curve is written as a default-built one: keys (0, 0) and (1, 1),
        // linear.
        return curveValueToJson(cvar.curve ? *cvar.curve : CurveValue());
    case CvarType::Material:
        // A resolved material supplies its own name; otherwise the stored name is written, so a
        // name that was never resolved survives a load and save.
        return {{"material_name", cvar.material ? cvarMaterialName(cvar.material) : cvar.material_name}};
    case CvarType::Resource:
    {
        json value = {{"resource_name", cvar.string_value}, {"resource_type", cvar.resource_type}};
        if (cvar.resource_type == kTexturePinType)
            value["texture"] = {{"clip_01", cvar.clip_01},
                                {"remap_from", fileNumber(cvar.remap_from)},
                                {"remap_to", fileNumber(cvar.remap_to)}};
        return value;
    }
    case CvarType::Text:
        return {{"text", cvar.string_value}};
    default:
        return nullptr;
    }
}

json cvarToJson(const Cvar& cvar, const CvarTreeNode* node)
{
    json object = {{"name", cvar.name}, {"type", int32_t(cvar.type)}};
    if (cvar.graph_exposed)
        object["graph_exposed"] = true;
    // 0 stands for "no uuid"; loadCvar gives the same 0 when the key is absent.
    if (cvar.uuid != 0)
        object["uuid"] = cvar.uuid;
    // unread_default was produced by this same function after the failed load, so comparing the
    // dumped texts detects a change in any saved part of the value. A variable edited and then set
    // back to its default counts as unedited.
    json value = cvarValueToJson(cvar);
    // Unedited, a value that could not be read goes back into the file as it was: the user may still mend it.
    if (cvar.unread_value && !cvar.unread_text.empty() && value.dump() == cvar.unread_default)
        value = json::parse(cvar.unread_text);
    else if (cvar.unread_value && cvar.unread_text.empty())
        LOG_WARN("CvarTreeSave", __LINE__,
                 "Variable <%s> of <%s> is saved at its default: its stored value could not be read", cvar.name.c_str(),
                 node->branch_name.c_str());
    if (!value.is_null())
        object["value"] = std::move(value);
    return object;
}

// The defaults come first, so a resource of another type, or one without a "texture" object, ends
// with clip 0 and the range 0 to 1 instead of keeping earlier settings. Once "texture" is present,
// its three fields are required: a missing one throws.
void loadTextureParameters(Cvar* cvar, const json& value)
{
    cvar->clip_01 = 0;
    cvar->remap_from = 0.0f;
    cvar->remap_to = 1.0f;
    if (readNumber<int32_t>(value, "resource_type") != kTexturePinType || !value.contains("texture"))
        return;
    const json& texture = value.at("texture");
    cvar->clip_01 = readNumber<int32_t>(texture, "clip_01");
    cvar->remap_from = readFloat(texture, "remap_from");
    cvar->remap_to = readFloat(texture, "remap_to");
}

// The file's value written into a cvar that code has registered; its type, range and flags stay.
void applyToExisting(Cvar* cvar, CvarType fileType, const json& object)
{
    // The choice follows the file's type, not the cvar's, so a mismatch still loads what the two
    // have in common. A file Float of 0.5 put into a Vec3 gives (0.5, 0.5, 0.5), into a Vec2 (0.5,
    // 0.5). Errors may leave the cvar partly written; loadCvar undoes that.
    switch (fileType)
    {
    case CvarType::Float:
    case CvarType::Bool:
    {
        const float v = readFloat(object.at("value"), "v");
        cvar->value.x = v;
        if (cvar->type == CvarType::Vec3 || cvar->type == CvarType::Vec2)
            cvar->value.y = v;
        if (cvar->type == CvarType::Vec3)
            cvar->value.z = v;
        break;
    }
    case CvarType::Int:
    case CvarType::Enum:
        // A fraction is kept in the stored float; asInt drops it when the value is used, so 2.7
        // reads as 2.
        cvar->value.x = readFloat(object.at("value"), "v");
        break;
    case CvarType::Color:
    {
        const json& value = object.at("value");
        cvar->value = {readFloat(value, "r"), readFloat(value, "g"), readFloat(value, "b"), readFloat(value, "a")};
        break;
    }
    case CvarType::Vec3:
    {
        const json& value = object.at("value");
        cvar->value.x = readFloat(value, "x");
        cvar->value.y = readFloat(value, "y");
        cvar->value.z = readFloat(value, "z");
        break;
    }
    case CvarType::Vec2:
    {
        const json& value = object.at("value");
        cvar->value.x = readFloat(value, "x");
        cvar->value.y = readFloat(value, "y");
        break;
    }
    case CvarType::Curve:
        // Replaces the pointer instead of editing the curve in place, so other holders of the old
        // curve are unaffected and loadCvar's copy can bring it back.
        cvar->curve = curveValueFromJson(object.at("value"));
        break;
    case CvarType::Material:
    {
        cvar->material_name = object.at("value").at("material_name").get<std::string>();
        // Without a root there is nothing to search, and the name alone is kept.
        if (cvar->root_material)
        {
            cvar->material = cvarFindMaterial(cvar->root_material, cvar->material_name);
            // As registration does: an unknown name must not leave the cvar without a material.
            if (!cvar->material)
            {
                LOG_WARN("CvarTreeLoadNode", __LINE__,
                         "Loaded material <%s> for root_material <%s> does not exist, ignoring",
                         cvar->material_name.c_str(), cvarMaterialName(cvar->root_material).c_str());
                cvar->material = cvar->root_material;
            }
        }
        break;
    }
    case CvarType::Resource:
    {
        const json& value = object.at("value");
        // The cvar's own resource_type stays as registered; the file's type is used just to decide
        // whether texture settings are read.
        cvar->string_value = value.at("resource_name").get<std::string>();
        loadTextureParameters(cvar, value);
        break;
    }
    case CvarType::Text:
        cvar->string_value = object.at("value").at("text").get<std::string>();
        break;
    default:
        break;
    }
}

// A placeholder for a file cvar that no code has registered; registered into the branch as the file's type.
void loadPlaceholder(CvarTreeNode* target, const std::string& name, CvarType fileType, uint64_t uuid, bool exposed,
                     const json& object)
{
    // For these types no placeholder is made, so the name does not enter the branch.
    if (!carriesValue(fileType))
        return;
    // Fetched before the placeholder is created: a variable without "value" throws here and
    // creates nothing.
    const json& value = object.at("value");
    Cvar* cvar = CvarTreeNewPlaceholder();
    cvar->uuid = uuid;
    cvar->graph_exposed = exposed;
    constexpr CvarRegisterMode node = CvarRegisterMode::Node;
    switch (fileType)
    {
    case CvarType::Float:
        // The file holds no range, so 0 to 1 is supplied here. The number is read before the call
        // runs, so an unreadable one throws before registration.
        CvarTreeRegisterFloat(cvar, name, readFloat(value, "v"), 0.0f, 1.0f, node, target);
        break;
    case CvarType::Bool:
        CvarTreeRegisterBool(cvar, name, readFloat(value, "v"), node, target);
        break;
    case CvarType::Int:
        CvarTreeRegisterInt(cvar, name, cvarTruncateToInt(readFloat(value, "v")), node, target);
        break;
    case CvarType::Enum:
        // Files hold the index but no labels, hence the null options.
        CvarTreeRegisterEnum(cvar, name, nullptr, cvarTruncateToInt(readFloat(value, "v")), node, target);
        break;
    case CvarType::Color:
        CvarTreeRegisterColor(
            cvar, name, {readFloat(value, "r"), readFloat(value, "g"), readFloat(value, "b"), readFloat(value, "a")},
            node, target);
        break;
    case CvarType::Vec3:
        CvarTreeRegisterVec3(cvar, name, {readFloat(value, "x"), readFloat(value, "y"), readFloat(value, "z")}, node,
                             target);
        break;
    case CvarType::Vec2:
        CvarTreeRegisterVec2(cvar, name, readFloat(value, "x"), readFloat(value, "y"), node, target);
        break;
    case CvarType::Curve:
        CvarTreeRegisterCurve(cvar, name, curveValueFromJson(value), node, target);
        break;
    case CvarType::Material:
        // With no root known, the material stays a name. It is assigned after registration, so the
        // file's name stands whatever that call puts in the field.
        CvarTreeRegisterMaterial(cvar, name, nullptr, node, target);
        cvar->material_name = value.at("material_name").get<std::string>();
        break;
    case CvarType::Resource:
        CvarTreeRegisterResource(cvar, name, value.at("resource_name").get<std::string>(),
                                 readNumber<int32_t>(value, "resource_type"), node, target);
        loadTextureParameters(cvar, value);
        break;
    case CvarType::Text:
        CvarTreeRegisterText(cvar, name, value.at("text").get<std::string>(), node, target);
        break;
    default:
        break;
    }
    cvar->dangling = 1;
    cvar->stored = 1;
}

void loadCvar(CvarTreeNode* target, const json& object)
{
    const std::string name = object.at("name").get<std::string>();
    const CvarType fileType = CvarType(readNumber<int32_t>(object, "type"));
    const bool exposed = object.value("graph_exposed", false);
    const uint64_t uuid = object.contains("uuid") ? readNumber<uint64_t>(object, "uuid") : 0;

    // The lookup ignores ASCII case, so "Speed" in the file fills a registered "speed", and the
    // next save writes the registered spelling.
    Cvar* existing = CvarTreeFindCvar(name, target);
    if (!existing)
    {
        loadPlaceholder(target, name, fileType, uuid, exposed, object);
        return;
    }
    if (existing->type != fileType)
        LOG_WARN("operator ()", 678, "Mismatch loaded variable type %d vs existing %d for variable %s",
                 int32_t(fileType), int32_t(existing->type), name.c_str());
    // Set before the copy below is taken, so the file's uuid and exposure remain even when its
    // value cannot be read.
    existing->uuid = uuid;
    existing->graph_exposed = exposed;
    // A value read halfway must not stay: the variable keeps its default as a whole.
    const Cvar before = *existing;
    try
    {
        applyToExisting(existing, fileType, object);
        existing->stored = 1;
        existing->unread_value = 0;
        existing->unread_text.clear();
    }
    catch (...)
    {
        *existing = before;
        // These marks must follow the restore, which would otherwise overwrite them. With no
        // "value" in the file the text stays empty, and cvarToJson then warns and saves the
        // default. The error is rethrown so that loadCvarOrSkip can log it.
        existing->unread_value = 1;
        existing->unread_text = object.contains("value") ? object["value"].dump() : std::string();
        existing->unread_default = cvarValueToJson(*existing).dump();
        throw;
    }
}

// One variable that cannot be read is skipped with a log line; the others of its branch still load.
void loadCvarOrSkip(CvarTreeNode* target, const json& object)
{
    try
    {
        loadCvar(target, object);
    }
    catch (const std::exception& error)
    {
        // The element may be anything, even a bare number, so its shape is checked before the name
        // is taken for the log.
        const std::string name = object.is_object() && object.contains("name") && object["name"].is_string()
                                     ? object["name"].get<std::string>()
                                     : "?";
        LOG_WARN("CvarTreeLoadNode", __LINE__, "Variable <%s> of <%s> cannot be read and keeps its default: %s",
                 name.c_str(), target->branch_name.c_str(), error.what());
    }
}
} // namespace

// Fills `object` recursively. Empty lists are left out, which CvarTreeLoadNode accepts. The node's
// own save flag is not tested here: CvarTreeToString does that for the top node and the loop below
// for children.
void CvarTreeSaveNode(const CvarTreeNode* node, json& object)
{
    object["branch_name"] = node->branch_name;
    object["open"] = node->open != 0;
    object["color"] = colorToString(node->color);

    json variables = json::array();
    for (const Cvar* cvar : node->variables)
        if (!cvar->info_only)
            variables.push_back(cvarToJson(*cvar, node));
    if (!variables.empty())
        object["variables"] = std::move(variables);

    json children = json::array();
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
    {
        // Skipping a child drops its whole subtree, including descendants whose own save flag is
        // set.
        if (!child->save)
            continue;
        json branch = json::object();
        CvarTreeSaveNode(child.get(), branch);
        children.push_back(std::move(branch));
    }
    if (!children.empty())
        object["children"] = std::move(children);
}

// A node excluded from saving gives an empty string, which CvarTreeLoadFromString treats as
// nothing to load.
std::string CvarTreeToString(const CvarTreeNode* node)
{
    if (!node->save)
        return "";
    json object = json::object();
    CvarTreeSaveNode(node, object);
    return object.dump(4);
}

// Failures are reported in the log alone; the caller gets no result. Relative paths are resolved
// against the data folder.
void CvarTreeSave(const CvarTreeNode* node, const std::string& path)
{
    const std::string resolved = pathIsAbsolute(path) ? path : dataFullPathStr(path);
    const std::string text = CvarTreeToString(node);
    LOG_INFO("CvarTreeSave", 889, "Saving cvar tree node <%s> to <%s>", node->branch_name.c_str(), resolved.c_str());
    std::string problem;
    const std::string previous = fileWriteKeptNote(resolved);
    switch (fileWriteReplace(resolved, text, &problem))
    {
    case FileWriteResult::Ok:
    case FileWriteResult::Kept:
        break;
    case FileWriteResult::OpenFailed:
        LOG_ERROR("CvarTreeSave", 892, "Failed to open file. Aborting: <%s>: %s", resolved.c_str(), problem.c_str());
        break;
    case FileWriteResult::WriteFailed:
        LOG_ERROR("CvarTreeSave", __LINE__, "Failed to write <%s>: %s%s", resolved.c_str(), problem.c_str(),
                  previous.c_str());
        break;
    }
}

CvarTreeNode* CvarTreeLoad(const std::string& path)
{
    ScopedTimer timer("CvarTreeLoad");
    const std::string full = dataFullPathStr(path);
    LOG_INFO("CvarTreeLoad", 602, "Loading cvar tree from <%s>", full.c_str());
    const std::optional<std::string> bytes = dataLoadSavedFile(path);
    if (!bytes)
    {
        LOG_ERROR("CvarTreeLoad", 607, "Failed to load cvar file <%s>", path.c_str());
        return nullptr;
    }
    const JsonText text = jsonReadText(*bytes);
    // An empty file is not an error: the root is returned with nothing changed.
    if (text.kind == JsonTextKind::Empty)
        return CvarTreeChooseNode(CvarRegisterMode::Root, nullptr);
    CvarTreeNode* const current = CvarTreeCurrent;
    try
    {
        if (text.kind == JsonTextKind::Unreadable)
            throw std::runtime_error(text.problem);
        CvarTreeLoadNode(CvarTreeChooseNode(CvarRegisterMode::Root, nullptr), text.document, 0);
    }
    catch (const std::exception& e)
    {
        // The throw skipped the pops of the branches being loaded, so the current branch is put
        // back by hand. Values loaded before the error stay in the tree, even though null is
        // returned.
        CvarTreeCurrent = current;
        LOG_ERROR("CvarTreeLoad", __LINE__, "Failed to parse cvar file <%s>: %s; it is kept as it is", path.c_str(),
                  e.what());
        fileKeepUnreadable(full);
        return nullptr;
    }
    return CvarTreeRoot;
}

// Blank text returns the chosen node unchanged. Unlike CvarTreeLoad, bad JSON or a bad branch
// reaches the caller as an exception.
CvarTreeNode* CvarTreeLoadFromString(const std::string& text, CvarRegisterMode mode, CvarTreeNode* node)
{
    CvarTreeNode* chosen = CvarTreeChooseNode(mode, node);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return chosen;
    CvarTreeNode* const current = CvarTreeCurrent;
    try
    {
        CvarTreeLoadNode(chosen, json::parse(text), 0);
    }
    catch (...)
    {
        // A branch pushed before the error must not stay current for the registrations that follow.
        CvarTreeCurrent = current;
        throw;
    }
    return chosen;
}

// Loads one branch object into or below `node`. At depth 0 an object bearing the node's own name
// describes that node itself; otherwise a branch of that name is pushed under it. Deeper objects
// are pushed even when named like their parent, so "a" inside "a" stays nested. A missing
// "branch_name" throws and ends the whole load, whereas a bad variable is skipped.
void CvarTreeLoadNode(CvarTreeNode* node, const json& object, int depth)
{
    const std::string name = object.at("branch_name").get<std::string>();
    const bool pushed = !(depth == 0 && name == node->branch_name);
    CvarTreeNode* target = pushed ? CvarTreePushBranch(name, CvarRegisterMode::Node, node) : node;
    target->open = object.value("open", false) ? 1 : 0;
    // A missing colour becomes zero in all four channels, alpha included, not the opaque black a
    // new node starts with.
    target->color = colorFromString(object.value("color", std::string("#00000000")));
    if (object.contains("variables"))
        for (const json& element : object.at("variables"))
            loadCvarOrSkip(target, element);
    if (object.contains("children"))
        for (const json& element : object.at("children"))
            CvarTreeLoadNode(target, element, depth + 1);
    // Must match the push above, so that siblings and later registrations see the right current
    // branch.
    if (pushed)
        CvarTreePopBranch();
}

json curveValueToJson(const CurveValue& curve)
{
    json object = {{"interpolation", curve.interpolation}};
    // The first push_back turns the missing "keys" entry into an array; a curve without keys
    // therefore has no such entry.
    for (const CurveKey& key : curve.keys)
        object["keys"].push_back({{"x", fileNumber(key.x)}, {"y", fileNumber(key.y)}});
    return object;
}

std::shared_ptr<CurveValue> curveValueFromJson(const json& object)
{
    auto curve = std::make_shared<CurveValue>();
    // A new CurveValue already holds two keys, which would otherwise precede those of the file.
    curve->keys.clear();
    if (!object.contains("keys"))
    {
        // Without "keys" the curve is flat at 0 and linear, and any "interpolation" in the file is
        // not read. When "keys" is present, "interpolation" is required.
        curve->keys = {{0.0f, 0.0f}, {1.0f, 0.0f}};
        return curve;
    }
    for (const json& key : object.at("keys"))
        curve->keys.push_back({readFloat(key, "x"), readFloat(key, "y")});
    curve->interpolation = readNumber<int32_t>(object, "interpolation");
    return curve;
}

// Saves the whole tree into the current project's folder; currentProject must be set before this
// is called.
void saveVariablesCallback() { CvarTreeSave(CvarTreeRoot, fmt::format("{0}/variables.json", currentProject->path)); }
