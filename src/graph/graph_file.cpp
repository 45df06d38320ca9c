#include "graph/graph_file.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_globals.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_manager.h"
#include "graph/link_order.h"
#include "graph/resource_users.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <set>

using nlohmann::json;

namespace
{
// Per project: the entries of its graph file that made no component (unknown or not yet creatable types,
// malformed entries). They are written back as they were read, after the components.
std::map<const Project*, std::vector<json>> keptEntries;
// Projects whose graph file could not be read; their file is never overwritten.
std::set<const Project*> unreadableGraphs;
// Per project and component uuid: the variables block as its entry held it. Branches of it that the session does
// not write (material slots of a mesh that did not load) are written back from here.
std::map<const Project*, std::map<uint64_t, json>> storedSettings;
// Per project: the id each node and output loaded from its graph file had there, by the runtime id it was given.
// A save writes these back, so that a project's ids do not depend on what the run loaded before it.
std::map<const Project*, std::map<int32_t, int32_t>> fileIds;

bool numberOrNull(const json& value) { return value.is_number() || value.is_null(); }

bool optionalNumber(const json& object, const char* key) { return !object.contains(key) || numberOrNull(object[key]); }

bool arrayOf(const json& object, const char* key, bool (*element)(const json&))
{
    if (!object.contains(key) || object[key].is_null())
        return true;
    const json& list = object[key];
    return list.is_array() && std::all_of(list.begin(), list.end(), element);
}

bool inputReadable(const json& input)
{
    return input.is_object() && input.contains("name") && input["name"].is_string() &&
           optionalNumber(input, "cvar_uuid") && optionalNumber(input, "output") &&
           arrayOf(input, "outputs", numberOrNull);
}

bool outputReadable(const json& output)
{
    return output.is_object() && output.contains("id") && numberOrNull(output["id"]);
}

bool tagReadable(const json& tag) { return tag.is_object() && tag.contains("tag") && tag["tag"].is_string(); }

// Why an entry cannot be read as a component; empty when it can.
std::string entryProblem(const json& entry)
{
    if (!entry.is_object())
        return "not an object";
    if (!entry.contains("type") || !entry["type"].is_string())
        return "no type name";
    if (!entry.contains("name") || !entry["name"].is_string())
        return "no name";
    if (!entry.contains("id") || !numberOrNull(entry["id"]))
        return "no id";
    if (!optionalNumber(entry, "uuid") || !optionalNumber(entry, "parent_id"))
        return "uuid or parent_id is not a number";
    if (entry.contains("visual"))
    {
        const json& visual = entry["visual"];
        if (!visual.is_object())
            return "visual is not an object";
        if (visual.contains("position") &&
            (!visual["position"].is_object() || !optionalNumber(visual["position"], "x") ||
             !optionalNumber(visual["position"], "y")))
            return "position is not a pair of numbers";
        if (visual.contains("selected") && !visual["selected"].is_boolean())
            return "selected is not a boolean";
    }
    if (!arrayOf(entry, "inputs", inputReadable))
        return "malformed inputs";
    if (!arrayOf(entry, "outputs", outputReadable))
        return "malformed outputs";
    if (!arrayOf(entry, "tags", tagReadable))
        return "malformed tags";
    if (entry.contains("variables") && !entry["variables"].is_object() && !entry["variables"].is_null())
        return "variables is not an object";
    return "";
}

// Null reads as 0, like every other number our loaders read; so does a number the type cannot hold,
// which can name no id of ours.
template <typename T> T numberValue(const json& value) { return jsonNumberAs<T>(value).value_or(T(0)); }

template <typename T> T number(const json& object, const char* key)
{
    return object.contains(key) ? numberValue<T>(object[key]) : T(0);
}

json componentObject(EngineComponent* component)
{
    json object;
    object["type"] = component->GetTypeName();
    object["id"] = uint32_t(component->runtimeId);
    object["uuid"] = component->uuid;
    object["name"] = component->name;
    object["parent_id"] = uint32_t(component->parentId);
    json& visual = object["visual"];
    visual["position"] = {{"x", double(component->editorX)}, {"y", double(component->editorY)}};
    if (component->collapsed)
        visual["collapsed"] = {{"v", true}};
    if (component->selectedInFile)
        visual["selected"] = true;
    for (const InputPin* pin : component->allInputs)
    {
        json input = {{"name", pin->name}};
        for (int32_t id : pin->connections)
            input["outputs"].push_back(uint32_t(id));
        if (pin->boundCvar)
            input["cvar_uuid"] = pin->boundCvar->uuid;
        object["inputs"].push_back(std::move(input));
    }
    for (const OutputPin* pin : component->allOutputs)
        object["outputs"].push_back({{"id", uint32_t(pin->id)}});
    if (const CvarTreeNode* branch = component->GetCvarBranch())
    {
        const std::string text = CvarTreeToString(branch);
        if (!text.empty())
            object["variables"] = json::parse(text);
    }
    for (const std::string& tag : component->tags)
        object["tags"].push_back({{"tag", tag}});
    return object;
}

std::string branchName(const json& branch)
{
    const auto name = branch.find("branch_name");
    return name != branch.end() && name->is_string() ? name->get<std::string>() : std::string();
}

// Adds to a saved branch the child branches of its stored form that it lacks, each after the stored sibling
// before it, as they were read; their paths go to `kept`.
void keepUnplacedBranches(json& saved, const json& stored, const std::string& path, std::vector<std::string>& kept)
{
    if (!stored.is_object() || !stored.contains("children") || !stored["children"].is_array())
        return;
    json children = saved.contains("children") && saved["children"].is_array() ? saved["children"] : json::array();
    size_t insertAt = 0;
    for (const json& child : stored["children"])
    {
        const std::string name = child.is_object() ? branchName(child) : std::string();
        if (name.empty())
            continue;
        const auto found = std::find_if(children.begin(), children.end(),
                                        [&](const json& branch) { return branchName(branch) == name; });
        if (found != children.end())
        {
            keepUnplacedBranches(*found, child, path + name + "/", kept);
            insertAt = size_t(found - children.begin()) + 1;
            continue;
        }
        children.insert(children.begin() + std::ptrdiff_t(insertAt++), child);
        kept.push_back(path + name);
    }
    if (!children.empty())
        saved["children"] = std::move(children);
}

json graphRoot(const std::vector<EngineComponent*>& components)
{
    json root;
    for (EngineComponent* component : components)
        root["components"].push_back(componentObject(component));
    return root;
}

void raiseNextUuidAbove(uint64_t largest)
{
    // Nothing lies above the largest uuid; the counter must not wrap to the first ones.
    if (largest == std::numeric_limits<uint64_t>::max())
        return;
    uint64_t next = nextUuid.load();
    while (next <= largest && !nextUuid.compare_exchange_weak(next, largest + 1))
    {
    }
}

uint64_t largestUuid(EngineComponent* component)
{
    uint64_t largest = component->uuid;
    if (CvarTreeNode* branch = component->GetCvarBranch())
        for (const Cvar* cvar : CvarTreeCollectByType(branch, CvarType::None))
            largest = std::max(largest, cvar->uuid);
    return largest;
}

void readInputs(EngineComponent* component, const json& inputs, std::map<InputPin*, uint64_t>& exposed)
{
    for (const json& input : inputs)
    {
        const std::string name = input["name"].get<std::string>();
        const uint64_t cvarUuid = number<uint64_t>(input, "cvar_uuid");
        if (cvarUuid != 0)
        {
            InputPin* pin = component->addExposedInput(nullptr);
            pin->name = name;
            exposed[pin] = cvarUuid;
        }
        const int32_t single = number<int32_t>(input, "output");
        if (single != 0)
            component->ConnectInput(name, single);
        if (input.contains("outputs") && input["outputs"].is_array())
            for (const json& id : input["outputs"])
                if (const int32_t output = numberValue<int32_t>(id); output != 0)
                    component->ConnectInput(name, output);
    }
}

void bindExposedInputs(EngineComponent* component, const std::map<InputPin*, uint64_t>& exposed)
{
    CvarTreeNode* branch = component->GetCvarBranch();
    for (InputPin* pin : component->allInputs)
    {
        const auto found = exposed.find(pin);
        if (found == exposed.end() || !branch)
            continue;
        Cvar* cvar = CvarTreeFindByUuid(found->second, branch);
        if (!cvar)
            continue;
        cvar->graph_exposed = 1;
        pin->boundCvar = cvar;
        pin->name = cvar->name;
        const bool resource = cvar->type == CvarType::Resource;
        pin->acceptedTypes = {resource ? cvar->resource_type : int32_t(PinTypeValue)};
        // A resource input takes one record, as it did when it was first exposed.
        pin->multi = !resource;
    }
}
} // namespace

void (*graphLoadedHook)() = nullptr;

void giveFreshUuids(EngineComponent* component)
{
    component->uuid = nextUuid.fetch_add(1);
    if (CvarTreeNode* branch = component->GetCvarBranch())
        for (Cvar* cvar : CvarTreeCollectByType(branch, CvarType::None))
            if (cvar->uuid != 0)
                cvar->uuid = nextUuid.fetch_add(1);
}

bool graphFileUnreadable(const Project* project) { return unreadableGraphs.count(project) != 0; }

void graphFileReset()
{
    keptEntries.clear();
    unreadableGraphs.clear();
    storedSettings.clear();
    fileIds.clear();
}

void graphFileForgetStoredSettings(const EngineComponent* component)
{
    storedSettings[currentProject].erase(component->uuid);
}

void graphFileKeepSettings(EngineComponent* component)
{
    const CvarTreeNode* branch = component->GetCvarBranch();
    const std::string text = branch ? CvarTreeToString(branch) : std::string();
    if (text.empty())
        return;
    json now = json::parse(text);
    std::map<uint64_t, json>& stored = storedSettings[currentProject];
    if (const auto found = stored.find(component->uuid); found != stored.end())
    {
        std::vector<std::string> kept;
        keepUnplacedBranches(now, found->second, "", kept);
    }
    stored[component->uuid] = std::move(now);
}

std::string SerializeComponents(const std::vector<EngineComponent*>& components)
{
    return graphRoot(components).dump(2);
}

namespace
{
// A saved id through a table of ids; one the table does not hold names nothing, as the next load reads a 0.
void mapId(json& value, const std::map<int32_t, int32_t>& ids)
{
    if (!value.is_number())
        return;
    const auto found = ids.find(numberValue<int32_t>(value));
    value = found == ids.end() ? 0u : uint32_t(found->second);
}

// The ids an entry gives itself and its outputs; the flag tells the component's own from an output's.
template <typename Visit> void forEachOwnId(json& entry, Visit&& visit)
{
    if (entry.contains("id"))
        visit(entry["id"], true);
    if (entry.contains("outputs") && entry["outputs"].is_array())
        for (json& output : entry["outputs"])
            if (output.is_object() && output.contains("id"))
                visit(output["id"], false);
}

// The ids an entry's parent and input links name; the flag tells a component's id from an output's.
template <typename Visit> void forEachLinkedId(json& entry, Visit&& visit)
{
    if (entry.contains("parent_id"))
        visit(entry["parent_id"], true);
    if (!entry.contains("inputs") || !entry["inputs"].is_array())
        return;
    for (json& input : entry["inputs"])
    {
        if (!input.is_object())
            continue;
        if (input.contains("output"))
            visit(input["output"], false);
        if (input.contains("outputs") && input["outputs"].is_array())
            for (json& id : input["outputs"])
                visit(id, false);
    }
}

// Turns the runtime ids of the saved entries into the ids their file gave them. A node or output the file did not
// give one (made in this session, or sharing an id with another in the file) gets a free one above them all, in list
// order. A link or parent that names nothing saved is written as 0, as the next load would read it.
void writeFileIds(json& entries, const std::map<int32_t, int32_t>& read)
{
    std::map<int32_t, int32_t> ids;
    std::set<int32_t> nodeIds, outputIds;
    std::vector<int32_t> fresh;
    int32_t top = 0;
    auto claim = [&](const json& value, std::set<int32_t>& used)
    {
        const int32_t runtime = numberValue<int32_t>(value);
        if (runtime == 0 || ids.count(runtime))
            return;
        const auto found = read.find(runtime);
        if (found != read.end() && used.insert(found->second).second)
        {
            ids[runtime] = found->second;
            top = std::max(top, found->second);
        }
        else
        {
            ids[runtime] = 0;
            fresh.push_back(runtime);
        }
    };
    for (json& entry : entries)
        if (entry.is_object())
            forEachOwnId(entry, [&](const json& id, bool component) { claim(id, component ? nodeIds : outputIds); });
    for (int32_t runtime : fresh)
        ids[runtime] = top < std::numeric_limits<int32_t>::max() ? ++top : 0;
    for (json& entry : entries)
        if (entry.is_object())
        {
            forEachOwnId(entry, [&ids](json& id, bool) { mapId(id, ids); });
            forEachLinkedId(entry, [&ids](json& id, bool) { mapId(id, ids); });
        }
}
} // namespace

void SaveGraph(const std::string& path)
{
    // A backup has no graph of such a project to hold; the project's own file is kept at the exit save, with what
    // this session did beside it.
    const bool unreadable = unreadableGraphs.count(currentProject) != 0;
    if (unreadable && !fileIsKept(path))
    {
        LOG_WARN("SaveGraph", __LINE__, "Keeping <%s>: the graph could not be read when it was loaded", path.c_str());
        return;
    }
    json root = graphRoot(*currentComponents);
    const std::map<uint64_t, json>& stored = storedSettings[currentProject];
    for (size_t i = 0; i < currentComponents->size() && !stored.empty(); ++i)
    {
        const EngineComponent* component = (*currentComponents)[i];
        json& object = root["components"][i];
        const auto found = stored.find(component->uuid);
        if (found == stored.end() || !object.contains("variables"))
            continue;
        std::vector<std::string> kept;
        keepUnplacedBranches(object["variables"], found->second, "", kept);
        std::string names;
        for (const std::string& name : kept)
            names += (names.empty() ? "<" : ", <") + name + ">";
        if (!kept.empty())
            LOG_WARN("SaveGraph", __LINE__,
                     "<%s> in <%s>: stored settings nothing in this session could take are kept as they were read: %s",
                     component->name.c_str(), path.c_str(), names.c_str());
    }
    const auto kept = keptEntries.find(currentProject);
    if (kept != keptEntries.end())
        for (const json& entry : kept->second)
            root["components"].push_back(entry);
    if (root.contains("components"))
        writeFileIds(root["components"], fileIds[currentProject]);
    if (unreadable)
    {
        fileWriteKeep(path, root.dump(2), "the graph could not be read when it was loaded");
        return;
    }
    std::string problem;
    const std::string previous = fileWriteKeptNote(path);
    if (const FileWriteResult written = fileWriteReplace(path, root.dump(2), &problem);
        written != FileWriteResult::Ok && written != FileWriteResult::Kept)
        LOG_ERROR("SaveGraph", __LINE__, "Failed to write <%s>: %s%s", path.c_str(), problem.c_str(), previous.c_str());
}

namespace
{
// Null when the document holds a component list, or nothing; else why not.
const char* graphRootProblem(const json& root)
{
    if (root.is_null())
        return nullptr;
    if (!root.is_object() ||
        (root.contains("components") && !root["components"].is_null() && !root["components"].is_array()))
        return "the text holds no component list";
    return nullptr;
}

// Entries that make no component keep their place in the graph: their ids and the ids their links name
// are renumbered into this run's ids, as the loaded components' are, so that links in both directions
// survive the save.
void renumberKeptEntries(std::vector<json>& kept, std::map<int32_t, int32_t>& componentIds,
                         std::map<int32_t, int32_t>& outputIds)
{
    auto renumber = [](json& id, std::map<int32_t, int32_t>& ids)
    {
        const int32_t old = numberValue<int32_t>(id);
        if (old == 0)
            return;
        ids[old] = nextObjectId;
        id = uint32_t(nextObjectId++);
    };
    for (json& entry : kept)
        if (entry.is_object())
            forEachOwnId(entry, [&](json& id, bool component) { renumber(id, component ? componentIds : outputIds); });
    for (json& entry : kept)
        if (entry.is_object())
            forEachLinkedId(entry,
                            [&](json& value, bool component) { mapId(value, component ? componentIds : outputIds); });
}

// The graph document of a text; false, with the reason, when the text holds none.
bool readGraph(std::string_view text, json& root, std::string& problem)
{
    JsonText read = jsonReadText(text);
    if (read.kind == JsonTextKind::Unreadable)
    {
        problem = read.problem;
        return false;
    }
    if (const char* wrong = graphRootProblem(read.document))
    {
        problem = wrong;
        return false;
    }
    root = std::move(read.document);
    return true;
}

std::string entryName(const json& entry)
{
    return entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "";
}

// Ids are the links' addresses and uuids the timeline's: two entries (or two outputs) with one id make what names it
// reach only one of them. Pasted entries get fresh uuids, so only a project file's are checked.
void reportSharedIds(const json& entries, const std::string& origin, bool projectFile)
{
    std::map<int32_t, size_t> entryOfId, entryOfOutputId;
    std::map<uint64_t, size_t> entryOfUuid;
    auto note = [&]<typename T>(std::map<T, size_t>& owners, T value, size_t index, const char* what)
    {
        if (value == 0)
            return;
        const auto [first, added] = owners.emplace(value, index);
        if (!added)
            LOG_WARN("DeserializeComponents", __LINE__,
                     "<%s>: entries %zu <%s> and %zu <%s> have the same %s %s; what names it reaches only one of them",
                     origin.c_str(), first->second, entryName(entries[first->second]).c_str(), index,
                     entryName(entries[index]).c_str(), what, fmt::format("{0}", value).c_str());
    };
    for (size_t index = 0; entries.is_array() && index < entries.size(); ++index)
    {
        const json& entry = entries[index];
        if (!entry.is_object())
            continue;
        if (entry.contains("id"))
            note(entryOfId, numberValue<int32_t>(entry["id"]), index, "id");
        if (projectFile && entry.contains("uuid"))
            note(entryOfUuid, numberValue<uint64_t>(entry["uuid"]), index, "uuid");
        if (entry.contains("outputs") && entry["outputs"].is_array())
            for (const json& output : entry["outputs"])
                if (output.is_object() && output.contains("id"))
                    note(entryOfOutputId, numberValue<int32_t>(output["id"]), index, "output id");
    }
}

bool deserialiseRoot(const json& root, std::vector<EngineComponent*>& out, GraphSource source,
                     const std::string& origin)
{
    const bool projectFile = source == GraphSource::ProjectFile;
    out.clear();
    std::map<int32_t, int32_t> componentIds;
    std::map<int32_t, int32_t> outputIds;
    std::map<InputPin*, uint64_t> exposed;
    ComponentConfigurationMap configuration;
    std::vector<json> kept;
    std::set<std::string> unknownTypes;
    const json& entries = root.is_object() && root.contains("components") ? root["components"] : json();
    reportSharedIds(entries, origin, projectFile);
    for (size_t index = 0; entries.is_array() && index < entries.size(); ++index)
    {
        const json& entry = entries[index];
        const std::string problem = entryProblem(entry);
        if (!problem.empty())
            LOG_WARN("DeserializeComponents", __LINE__, "Graph entry %zu not loaded: %s", index, problem.c_str());
        const ComponentTypeInfo* row =
            problem.empty() ? componentRegistryFind(entry["type"].get<std::string>()) : nullptr;
        EngineComponent* component = row && row->factory ? row->factory(entry["name"].get<std::string>()) : nullptr;
        if (problem.empty() && !row && unknownTypes.insert(entry["type"].get<std::string>()).second)
            LOG_WARN("DeserializeComponents", __LINE__, "Unknown component type <%s>: its entries are %s",
                     entry["type"].get<std::string>().c_str(), projectFile ? "kept as they are" : "left out");
        if (!component)
        {
            if (projectFile)
            {
                kept.push_back(entry);
                // A component made later must not take the identity the kept entry (and its keys) still hold.
                if (entry.is_object() && entry.contains("uuid"))
                    if (const std::optional<uint64_t> uuid = jsonNumberAs<uint64_t>(entry["uuid"]))
                        raiseNextUuidAbove(*uuid);
            }
            continue;
        }
        out.push_back(component);
        component->lifecycleState = 1;
        component->addChildInputPin();
        component->addEntityOutputPin();
        appendComponentToCurrentList(component);
        componentIds[number<int32_t>(entry, "id")] = component->runtimeId;
        component->parentId = number<int32_t>(entry, "parent_id");
        if (projectFile && entry.contains("uuid"))
        {
            // A uuid the file cannot express leaves the fresh one: 0 would be shared by every such entry.
            if (const std::optional<uint64_t> uuid = jsonNumberAs<uint64_t>(entry["uuid"]))
                component->uuid = *uuid;
            else
                LOG_WARN("DeserializeComponents", __LINE__,
                         "Graph entry %zu: uuid %s is out of range; a new one is given", index,
                         entry["uuid"].dump().c_str());
        }
        if (entry.contains("visual"))
        {
            const json& visual = entry["visual"];
            if (visual.contains("position"))
            {
                component->editorX = number<float>(visual["position"], "x");
                component->editorY = number<float>(visual["position"], "y");
            }
            component->selected = component->selectedInFile = visual.value("selected", false);
            const auto collapsed = visual.find("collapsed");
            component->collapsed = collapsed != visual.end() && collapsed->is_object() && collapsed->contains("v") &&
                                   (*collapsed)["v"] == true;
        }
        LOG_INFO("DeserializeComponents", __LINE__, "Created component %d : <%s>", component->runtimeId,
                 component->name.c_str());
        if (entry.contains("outputs") && entry["outputs"].is_array())
        {
            const json& outputs = entry["outputs"];
            for (size_t i = 0; i < outputs.size() && i < component->allOutputs.size(); ++i)
                outputIds[number<int32_t>(outputs[i], "id")] = component->allOutputs[i]->id;
        }
        if (entry.contains("tags") && entry["tags"].is_array())
        {
            for (const json& tag : entry["tags"])
            {
                const std::string name = tag["tag"].get<std::string>();
                if (std::find(component->tags.begin(), component->tags.end(), name) == component->tags.end())
                    component->tags.push_back(name);
            }
        }
        if (entry.contains("variables") && entry["variables"].is_object())
        {
            configuration[component] = entry["variables"];
            if (projectFile)
                storedSettings[currentProject][component->uuid] = entry["variables"];
        }
        if (entry.contains("inputs") && entry["inputs"].is_array())
            readInputs(component, entry["inputs"], exposed);
    }

    renumberKeptEntries(kept, componentIds, outputIds);
    if (projectFile)
    {
        keptEntries[currentProject].insert(keptEntries[currentProject].end(), kept.begin(), kept.end());
        for (const std::map<int32_t, int32_t>* ids : {&componentIds, &outputIds})
            for (const auto& [inFile, runtime] : *ids)
                if (inFile != 0)
                    fileIds[currentProject][runtime] = inFile;
    }
    for (EngineComponent* component : out)
    {
        for (InputPin* pin : component->allInputs)
        {
            for (int32_t& id : pin->connections)
            {
                const auto mapped = outputIds.find(id);
                if (mapped == outputIds.end())
                    LOG_WARN("DeserializeComponents", __LINE__,
                             "    Missing dependency component: input <%s> of <%s> in <%s> links to output %d, "
                             "which no entry of the file has; the link is dropped",
                             pin->name.c_str(), component->name.c_str(), origin.c_str(), id);
                id = mapped == outputIds.end() ? 0 : mapped->second;
            }
        }
        sortInputConnections(component);
    }
    for (EngineComponent* component : out)
    {
        if (component->parentId == 0)
            continue;
        const auto mapped = componentIds.find(component->parentId);
        component->parentId = mapped == componentIds.end() ? 0 : mapped->second;
    }
    for (EngineComponent* component : out)
    {
        for (const InputPin* pin : component->allInputs)
            if (findComponentByPinId(pin->id) != component && findOutputPinById(pin->id))
                LOG_ERROR("DeserializeComponents", __LINE__, "would assign ID = %d", nextObjectId);
    }
    if (currentRegistry)
        graphManagerRegisterModified();
    for (EngineComponent* component : out)
        resolve_for_component(component, configuration);
    if (std::any_of(out.begin(), out.end(),
                    [](const EngineComponent* component) { return component->lifecycleState == 1; }))
        LOG_INFO("DeserializeComponents", __LINE__, "Loading of <%s> stopped: the run is ending", origin.c_str());
    for (EngineComponent* component : out)
        bindExposedInputs(component, exposed);
    // Written on every load for the record; only the check above reports a fault.
    LOG_INFO("DeserializeComponents", __LINE__, "would assign ID = %d", nextObjectId);
    for (EngineComponent* component : out)
    {
        if (projectFile)
            raiseNextUuidAbove(largestUuid(component));
        else
            giveFreshUuids(component);
    }
    if (currentRegistry)
        graphManagerRegisterReplaced();
    if (projectFile)
        reportMissingNamedRecords(out, origin);
    if (graphLoadedHook)
        graphLoadedHook();
    return true;
}
} // namespace

bool LoadGraphFile(const std::string& path, std::vector<EngineComponent*>& out)
{
    if (!currentComponents)
        return false;
    const std::optional<std::string> bytes = dataLoadSavedFile(path);
    if (!bytes)
    {
        // A file that exists but cannot be read is not replaced by the default scene at exit.
        if (fileIsKept(dataFullPathStr(path)))
            unreadableGraphs.insert(currentProject);
        return false;
    }
    json root;
    std::string problem;
    if (!readGraph(*bytes, root, problem))
    {
        LOG_ERROR("DeserializeComponents", __LINE__, "Cannot read <%s>: %s; it is kept as it is", path.c_str(),
                  problem.c_str());
        unreadableGraphs.insert(currentProject);
        fileKeepUnreadable(dataFullPathStr(path));
        return false;
    }
    return deserialiseRoot(root, out, GraphSource::ProjectFile, path);
}

bool DeserializeComponents(const std::string& text, std::vector<EngineComponent*>& out, GraphSource source)
{
    if (!currentComponents)
    {
        LOG_ERROR("DeserializeComponents", __LINE__, "No current project to load the graph into");
        return false;
    }
    json root;
    std::string problem;
    if (!readGraph(text, root, problem))
    {
        LOG_ERROR("DeserializeComponents", __LINE__, "Failed to parse json content. <%s>\\n", problem.c_str());
        if (source == GraphSource::ProjectFile)
            unreadableGraphs.insert(currentProject);
        return false;
    }
    const std::string origin =
        source == GraphSource::Paste || !currentProject ? "pasted graph" : currentProject->GraphPath();
    return deserialiseRoot(root, out, source, origin);
}
