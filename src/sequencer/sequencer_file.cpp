#include "sequencer/sequencer_file.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_set>

using nlohmann::json;

namespace
{
// Thrown for a number no 32-bit pattern can come from; the caller decides what the field falls back to.
struct NumberOutOfRange : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Any JSON number, read as a 32-bit int: a negative number as it is, and one up to 4294967295 as the 32-bit pattern
// older files stored (-1 as 4294967295). Wider numbers are refused rather than cut to their low bits, which would
// make them another value.
int32_t readInt(const json& value, const char* key)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (!value.is_number())
        throw json::type_error::create(302, fmt::format("\"{0}\" is not a number", key), &value);
    const std::optional<int64_t> i = jsonNumberAs<int64_t>(value);
    if (i && *i >= std::numeric_limits<int32_t>::min() && *i <= std::numeric_limits<uint32_t>::max())
        return int32_t(uint32_t(uint64_t(*i) & 0xffffffffu));
    throw NumberOutOfRange(fmt::format("\"{0}\" = {1} is out of range", key, value.dump()));
}

float readFloat(const json& value, const char* key)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0f : 0.0f;
    if (!value.is_number())
        throw json::type_error::create(302, fmt::format("\"{0}\" is not a number", key), &value);
    if (const std::optional<float> f = jsonNumberAs<float>(value))
        return *f;
    throw NumberOutOfRange(fmt::format("\"{0}\" = {1} is out of range", key, value.dump()));
}

std::optional<uint64_t> readUuid(const json& value)
{
    if (!value.is_number())
        throw json::type_error::create(302, "\"uuid\" is not a number", &value);
    return jsonNumberAs<uint64_t>(value);
}

template <typename T> T readOptional(const json& object, const char* key, T fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<T>();
}

struct GlobalSettings
{
    bool export_time_to_global, export_variables, loop_enabled, preview_selected_layer, auto_keyframe_enabled;
    int32_t frame_end, frame_current, loop_start, loop_end, view_frame_start;
    float view_frame_range;
    std::string audio_track_name;
};

struct TrackEntry
{
    Cvar* cvar;
    std::vector<Keyframe> keys;
    bool active, interpolated, linear, spherical;
    std::vector<std::string> unloaded = {}; // keys that could not be loaded, as read
};

// Everything a file would change, read completely before any of it is applied so that a malformed
// file changes nothing.
struct TimelineFile
{
    std::optional<GlobalSettings> global;
    std::optional<std::vector<FrameRange>> ranges; // the current project's entry
    bool legacyRange = false;                      // a single range given without "ranges"
    std::vector<EngineComponent*> components;
    std::vector<TrackEntry> tracks;
    std::vector<KeptTimelineEntry> kept; // entries of components this run did not load
    bool listsComponents = false;
};

// A setting whose number is out of range keeps the value it had, with a log line.
template <typename T> T readSetting(const json& g, const char* key, T current, T (*read)(const json&, const char*))
{
    try
    {
        return read(g.at(key), key);
    }
    catch (const NumberOutOfRange& error)
    {
        LOG_WARN("SequencerManager::Load", __LINE__, "%s; the setting keeps %s", error.what(),
                 fmt::format("{0}", current).c_str());
        return current;
    }
}

GlobalSettings readGlobal(const json& g, const Sequence& sequence)
{
    GlobalSettings s;
    s.export_time_to_global = readOptional(g, "export_time_to_global", false);
    s.export_variables = readOptional(g, "export_variables", false);
    s.frame_end = readSetting(g, "frame_end", sequence.frame_end, readInt);
    s.frame_current = readSetting(g, "frame_current", sequence.frame_current, readInt);
    s.loop_start = readSetting(g, "loop_start", sequence.loop_start, readInt);
    s.loop_end = readSetting(g, "loop_end", sequence.loop_end, readInt);
    s.loop_enabled = readOptional(g, "loop_enabled", false);
    s.view_frame_start =
        g.contains("view_frame_start") ? readSetting(g, "view_frame_start", sequence.view_frame_start, readInt) : 0;
    // Not infinite: that would be saved as null, which no load reads.
    s.view_frame_range = g.contains("view_frame_range")
                             ? readSetting(g, "view_frame_range", sequence.view_frame_range, readFloat)
                             : 0.4f;
    s.audio_track_name = readOptional(g, "audio_track_name", std::string());
    s.preview_selected_layer = readOptional(g, "preview_selected_layer", false);
    s.auto_keyframe_enabled = readOptional(g, "auto_keyframe_enabled", true);
    return s;
}

void listBranch(EngineComponent* component)
{
    CvarTreeAnyOf(component->GetCvarBranch(),
                  [](Cvar* cvar)
                  {
                      logPrintf("<%s> : %lld", cvar->name.c_str(), (long long)cvar->uuid);
                      return false;
                  });
}

TimelineFile readFile(const json& root, const Sequence& sequence, const std::string& path)
{
    TimelineFile file;
    if (const auto g = root.find("global"); g != root.end())
        file.global = readGlobal(*g, sequence);

    if (const auto projects = root.find("projects"); projects != root.end() && currentProject)
        for (const json& entry : *projects)
        {
            if (entry.at("name").get<std::string>() != currentProject->name)
                continue;
            std::vector<FrameRange> ranges;
            if (const auto listed = entry.find("ranges"); listed != entry.end())
                for (const json& r : *listed)
                    ranges.push_back(
                        {readInt(r.at("frame_start"), "frame_start"), readInt(r.at("frame_end"), "frame_end")});
            else
            {
                ranges.push_back(
                    {readInt(entry.at("frame_start"), "frame_start"), readInt(entry.at("frame_end"), "frame_end")});
                file.legacyRange = true;
            }
            file.ranges = std::move(ranges);
            break;
        }

    if (const auto components = root.find("components"); components != root.end())
    {
        file.listsComponents = true;
        std::optional<uint64_t> previous; // the uuid of the last entry that found its component
        std::map<uint64_t, size_t> entryOfUuid;
        for (size_t index = 0; index < components->size(); ++index)
        {
            const json& entry = (*components)[index];
            const std::optional<uint64_t> uuid = readUuid(entry.at("uuid"));
            EngineComponent* component = uuid ? findComponentByUuid(*uuid) : nullptr;
            if (uuid)
                if (const auto [first, added] = entryOfUuid.emplace(*uuid, index); !added)
                    LOG_WARN("SequencerManager::Load", __LINE__,
                             "<%s>: entries %zu and %zu have the same uuid %llu; their keys meet in one component",
                             path.c_str(), first->second, index, (unsigned long long)*uuid);
            if (!component)
            {
                // Its keys belong to a component the graph may give back later (a type of a newer build, a
                // graph mended by hand); they go back into the file as they were.
                LOG_WARN("SequencerManager::Load", __LINE__, "No component with UUID %s found",
                         entry.at("uuid").dump().c_str());
                file.kept.push_back({entry.dump(), previous});
                continue;
            }
            previous = component->uuid;
            file.components.push_back(component);
            const auto cvars = entry.find("cvars");
            if (cvars == entry.end())
                continue;
            for (const json& c : *cvars)
            {
                const std::optional<uint64_t> cvarUuid = readUuid(c.at("uuid"));
                Cvar* cvar = cvarUuid ? CvarTreeFindByUuid(*cvarUuid, component->GetCvarBranch()) : nullptr;
                if (!cvar)
                {
                    LOG_WARN("SequencerManager::Load", __LINE__, "Variable with UUID <%llx> not found",
                             (unsigned long long)cvarUuid.value_or(0));
                    listBranch(component);
                    continue;
                }
                TrackEntry track{cvar,
                                 {},
                                 readOptional(c, "active", true),
                                 readOptional(c, "interpolated", true),
                                 readOptional(c, "linear", false),
                                 readOptional(c, "spherical", false)};
                if (const auto keys = c.find("keyframes"); keys != c.end())
                    for (const json& k : *keys)
                    {
                        const json& frame = k.at("frame");
                        try
                        {
                            track.keys.push_back({{readFloat(k.at("v0"), "v0"), readFloat(k.at("v1"), "v1"),
                                                   readFloat(k.at("v2"), "v2"), readFloat(k.at("v3"), "v3")},
                                                  readInt(frame, "frame")});
                        }
                        catch (const NumberOutOfRange& error)
                        {
                            // Loaded, it would land on another key; it goes back into the file as it was.
                            LOG_WARN(
                                "SequencerManager::Load", __LINE__,
                                "<%s>: the key of <%s> of <%s> at frame %s is not loaded, it stays in the file: %s",
                                path.c_str(), cvar->name.c_str(), component->name.c_str(), frame.dump().c_str(),
                                error.what());
                            track.unloaded.push_back(k.dump());
                        }
                    }
                file.tracks.push_back(std::move(track));
            }
        }
    }
    return file;
}

void applyFile(const TimelineFile& file, Sequence* sequence)
{
    if (const auto& g = file.global)
    {
        sequence->export_time_to_global = g->export_time_to_global;
        export_variables = g->export_variables;
        sequence->frame_end = g->frame_end;
        sequence->frame_current = std::max(g->frame_current, 0);
        sequence->loop_start = g->loop_start;
        sequence->loop_end = g->loop_end;
        sequence->loop_enabled = g->loop_enabled;
        sequence->view_frame_start = g->view_frame_start;
        sequence->view_frame_range = g->view_frame_range;
        audio_track_name = g->audio_track_name;
        preview_selected_layer = g->preview_selected_layer;
        auto_keyframe_enabled = g->auto_keyframe_enabled;
    }
    if (file.ranges)
    {
        SequenceRow& row = sequence->RowForProject(currentProject);
        if (!file.legacyRange)
            row.ranges = *file.ranges;
        else if (row.ranges.empty())
            row.ranges.push_back(file.ranges->front());
        else
            row.ranges.front() = file.ranges->front();
    }
    sequence->kept_entries[currentProject] = file.kept;
    if (file.listsComponents)
        sequence->listed_projects.insert(currentProject);
    for (EngineComponent* component : file.components)
        sequence->RowForComponent(component).component = component;
    for (const TrackEntry& entry : file.tracks)
    {
        keyframeSetMany(entry.cvar, entry.keys);
        KeyframeTrack& track = keyframeTrack(entry.cvar);
        track.unloaded.insert(track.unloaded.end(), entry.unloaded.begin(), entry.unloaded.end());
        track.active = entry.active;
        track.interpolated = entry.interpolated;
        track.linear = entry.linear;
        track.spherical = entry.spherical;
    }
}

// Values the timeline cannot use are applied as read (and so saved as read); each gets a line that tells what the
// program does with it, as a project that never plays would otherwise give no hint why.
void reportUnusableValues(const TimelineFile& file, const std::string& path)
{
    const char* project = currentProject ? currentProject->name.c_str() : "";
    if (file.ranges)
        for (const FrameRange& r : *file.ranges)
        {
            const char* problem = r.end < r.start ? "ends before it starts"
                                  : r.end < 0     ? "lies below frame 0"
                                                  : nullptr;
            if (problem)
                LOG_WARN("SequencerManager::Load", __LINE__,
                         "Project <%s>: its range %d..%d in <%s> %s; the project is shown in none of its frames",
                         project, r.start, r.end, path.c_str(), problem);
        }
    const std::optional<GlobalSettings>& g = file.global;
    if (g && g->frame_end <= 0)
        LOG_WARN("SequencerManager::Load", __LINE__,
                 "Project <%s>: the frame count %d in <%s> leaves the timeline no frames; the Sequencer shows none, "
                 "while the player and the recorder play their 295 seconds",
                 project, g->frame_end, path.c_str());
    if (g && g->loop_end < g->loop_start)
        LOG_WARN("SequencerManager::Load", __LINE__,
                 "Project <%s>: the loop %d..%d in <%s> ends before it starts; while \"Loop\" is on, the editor's "
                 "playback holds at frame %d, its start",
                 project, g->loop_start, g->loop_end, path.c_str(), g->loop_start);
}

json keysToJson(const KeyframeTrack& track)
{
    json keys = json::array();
    for (const Keyframe& key : track.keys)
        keys.push_back({{"frame", key.frame},
                        {"v0", double(key.value.x)},
                        {"v1", double(key.value.y)},
                        {"v2", double(key.value.z)},
                        {"v3", double(key.value.w)}});
    for (const std::string& text : track.unloaded)
        keys.push_back(json::parse(text));
    return keys;
}

// The cvars whose tracks go into the file, in tree order: those with keys, and those whose keys were not loaded.
std::vector<Cvar*> savedCvars(EngineComponent* component)
{
    std::vector<Cvar*> cvars;
    CvarTreeAnyOf(component->GetCvarBranch(),
                  [&](Cvar* cvar)
                  {
                      const KeyframeTrack* track = keyframeFindTrack(cvar);
                      if (track && (!track->keys.empty() || !track->unloaded.empty()))
                          cvars.push_back(cvar);
                      return false;
                  });
    return cvars;
}
json projectRow(Sequence* sequence, Project* project)
{
    json ranges = json::array();
    for (const FrameRange& r : Sequencer::GetSequenceItemForProject(sequence, project).ranges)
        ranges.push_back({{"frame_start", r.start}, {"frame_end", r.end}});
    return {{"name", project->name}, {"ranges", ranges}};
}

// The first project of the list by that name whose row the user edited.
Project* editedProjectNamed(const Sequence& sequence, const std::string& name)
{
    for (Project* project : projectList)
        if (project->name == name && sequence.edited_rows.contains(project))
            return project;
    return nullptr;
}

// The rows as the current project's file held them, in its order: a row the user edited takes the place of the
// first row of its name (the one a load reads), and edited rows the file lacked follow. A file without rows gets
// one per project of the list.
json projectRows(Sequence* sequence)
{
    json rows = json::array();
    std::unordered_set<std::string> named;
    const auto read = sequence->read_rows.find(currentProject);
    if (read != sequence->read_rows.end())
        for (const json& entry : json::parse(read->second))
        {
            const auto name = entry.is_object() ? entry.find("name") : entry.end();
            if (entry.is_object() && name != entry.end() && name->is_string() &&
                named.insert(name->get<std::string>()).second)
                if (Project* edited = editedProjectNamed(*sequence, name->get<std::string>()))
                {
                    rows.push_back(projectRow(sequence, edited));
                    continue;
                }
            rows.push_back(entry);
        }
    for (Project* project : projectList)
        if ((read == sequence->read_rows.end() || sequence->edited_rows.contains(project)) &&
            named.insert(project->name).second)
            rows.push_back(projectRow(sequence, project));
    return rows;
}

// The saved component entries: the loaded ones in list order, each entry the file held for a component this run
// did not load after the entry it followed there; those whose predecessor is gone come last.
json componentEntries(Sequence* sequence)
{
    static const std::vector<KeptTimelineEntry> none;
    const auto found = sequence->kept_entries.find(currentProject);
    const std::vector<KeptTimelineEntry>& kept = found == sequence->kept_entries.end() ? none : found->second;
    std::vector<bool> written(kept.size(), false);
    json components = json::array();
    const auto writeKept = [&](std::optional<uint64_t> after, bool any)
    {
        for (size_t i = 0; i < kept.size(); ++i)
            if (!written[i] && (any || kept[i].after == after))
            {
                components.push_back(json::parse(kept[i].text));
                written[i] = true;
            }
    };
    writeKept(std::nullopt, false);
    if (currentComponents)
        for (EngineComponent* component : *currentComponents)
        {
            const std::vector<Cvar*> animated = savedCvars(component);
            const bool listed = sequence->component_rows.contains(component);
            // A component without keys that the project's component list left out stays out: playing a project
            // must not change its file.
            if (!listed && animated.empty() && sequence->listed_projects.contains(currentProject))
            {
                writeKept(component->uuid, false);
                continue;
            }
            if (!listed)
            {
                LOG_WARN("Sequencer::GetSequenceItemForComponent", __LINE__, "Adding new component to the sequencer:%s",
                         component->name.c_str());
                SequenceRow empty;
                empty.ranges.clear();
                sequence->component_rows.emplace(component, empty);
            }
            json entry = {{"uuid", component->uuid}};
            json cvars = json::array();
            for (Cvar* cvar : animated)
            {
                const KeyframeTrack& track = keyframeTrack(cvar);
                cvars.push_back({{"uuid", cvar->uuid},
                                 {"active", track.active},
                                 {"interpolated", track.interpolated},
                                 {"linear", track.linear},
                                 {"spherical", track.spherical},
                                 {"keyframes", keysToJson(track)}});
            }
            if (!cvars.empty())
                entry["cvars"] = cvars;
            components.push_back(entry);
            writeKept(component->uuid, false);
        }
    writeKept(std::nullopt, true);
    return components;
}
json globalSettings(const Sequence& sequence)
{
    return {{"export_time_to_global", sequence.export_time_to_global},
            {"export_variables", export_variables},
            {"frame_start", 0},
            {"frame_end", sequence.frame_end},
            {"frame_current", sequence.frame_current},
            {"loop_start", sequence.loop_start},
            {"loop_end", sequence.loop_end},
            {"loop_enabled", sequence.loop_enabled},
            {"view_frame_start", sequence.view_frame_start},
            {"view_frame_range", double(sequence.view_frame_range)},
            {"audio_track_name", audio_track_name},
            {"preview_selected_layer", preview_selected_layer},
            {"auto_keyframe_enabled", auto_keyframe_enabled}};
}

// The settings to save: the current project's file's as it held them (a 4294967295 stays as written, and so does a
// frame_start the program does not use), with those the user edited as they are now, signed. A file without
// settings gets them all.
json savedSettings(const Sequence& sequence)
{
    json settings = globalSettings(sequence);
    const auto read = sequence.read_settings.find(currentProject);
    if (read == sequence.read_settings.end())
        return settings;
    json saved = json::parse(read->second);
    for (const auto& [key, value] : settings.items())
        if (sequence.edited_settings.contains(key))
            saved[key] = value;
    return saved;
}

// Each setting as JSON text, by its key.
std::vector<std::pair<std::string, std::string>> settingTexts(const Sequence& sequence)
{
    std::vector<std::pair<std::string, std::string>> texts;
    const json settings = globalSettings(sequence);
    for (const auto& [key, value] : settings.items())
        texts.emplace_back(key, value.dump());
    return texts;
}
} // namespace

namespace SequencerManager
{
void Load(const std::string& path)
{
    Sequence* sequence = sequenceGet();
    const std::optional<std::string> bytes = dataLoadSavedFile(path);
    if (!bytes)
        return;
    JsonText text = jsonReadText(*bytes);
    if (text.kind == JsonTextKind::Empty)
        return;
    TimelineFile file;
    try
    {
        if (text.kind == JsonTextKind::Unreadable)
            throw std::runtime_error(text.problem);
        file = readFile(text.document, *sequence, path);
    }
    catch (const std::exception& error)
    {
        // The parser's own tag ("[json.exception.type_error.302] ") means nothing to the person mending the file.
        std::string_view problem = error.what();
        if (dynamic_cast<const json::exception*>(&error) && problem.find("] ") != std::string_view::npos)
            problem.remove_prefix(problem.find("] ") + 2);
        LOG_ERROR("SequencerManager::Load", __LINE__,
                  "Cannot read <%s>: %.*s; the timeline is left as it was; it is kept as it is", path.c_str(),
                  int(problem.size()), problem.data());
        fileKeepUnreadable(dataFullPathStr(path));
        return;
    }
    reportUnusableValues(file, path);
    applyFile(file, sequence);
    if (file.global)
        sequence->read_settings[currentProject] = text.document.at("global").dump();
    else
        sequence->read_settings.erase(currentProject);
    if (const auto rows = text.document.find("projects"); rows != text.document.end() && rows->is_array())
        sequence->read_rows[currentProject] = rows->dump();
    else
        sequence->read_rows.erase(currentProject);
}

bool Save(const std::string& path)
{
    // Every key of such a project belongs to a component that was not loaded: the file stays as the user left it,
    // and at the exit save (the project's own graph is kept) what this session did goes beside it.
    const bool unreadable = currentProject && graphFileUnreadable(currentProject);
    if (unreadable && !fileIsKept(dataFullPathStr(currentProject->GraphPath())))
    {
        LOG_WARN("SequencerManager::Save", __LINE__, "Keeping <%s>: the graph of <%s> could not be read", path.c_str(),
                 currentProject->name.c_str());
        return false;
    }
    Sequence* sequence = sequenceGet();
    if (currentProject)
        sequence->RebuildRows(currentProject);

    // One current frame for all projects: any project's save while the session's start is recorded notes it.
    if (fileWriteRecording())
        sequence->start_frame = sequence->frame_current;
    json root;
    root["global"] = savedSettings(*sequence);
    // A file that could not be read is kept, and this session's version goes beside it only when the session changed
    // the timeline: where playing left the current frame is no change.
    if (sequence->start_frame && (unreadable || fileIsKept(path)))
        root["global"]["frame_current"] = *sequence->start_frame;

    root["projects"] = projectRows(sequence);

    root["components"] = componentEntries(sequence);

    if (unreadable)
    {
        fileWriteKeep(path, root.dump(2), fmt::format("the graph of <{0}> could not be read", currentProject->name));
        return false;
    }
    std::string problem;
    const std::string previous = fileWriteKeptNote(path);
    switch (fileWriteReplace(path, root.dump(2), &problem))
    {
    case FileWriteResult::Ok:
        return true;
    case FileWriteResult::Kept:
        return false;
    default:
        LOG_ERROR("SequencerManager::Save", __LINE__, "Failed to write <%s>: %s%s", path.c_str(), problem.c_str(),
                  previous.c_str());
        return false;
    }
}

void NoteUserEdits()
{
    Sequence* sequence = sequenceGet();
    std::vector<std::pair<std::string, std::string>> settings = settingTexts(*sequence);
    if (sequence->watched_settings.size() == settings.size())
        for (size_t i = 0; i < settings.size(); ++i)
            if (settings[i] != sequence->watched_settings[i])
                sequence->edited_settings.insert(settings[i].first);
    for (const auto& [project, ranges] : sequence->watched_rows)
    {
        const auto row = sequence->project_rows.find(project);
        const auto same = [](const FrameRange& a, const FrameRange& b) { return a.start == b.start && a.end == b.end; };
        if (row != sequence->project_rows.end() &&
            !std::equal(ranges.begin(), ranges.end(), row->second.ranges.begin(), row->second.ranges.end(), same))
            sequence->edited_rows.insert(project);
    }
    sequence->watched_settings = std::move(settings);
    sequence->watched_rows.clear();
    for (const auto& [project, row] : sequence->project_rows)
        sequence->watched_rows.emplace_back(project, row.ranges);
}
} // namespace SequencerManager
