#include "sequencer/sequencer_file.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/project.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

using nlohmann::json;

namespace
{
// Any JSON number, read as the 32-bit pattern it was written from (-1 is stored as 4294967295).
int32_t readInt(const json& value)
{
    if (value.is_number_float())
        return int32_t(int64_t(value.get<double>()));
    return int32_t(uint32_t(value.get<uint64_t>() & 0xffffffffu));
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
};

GlobalSettings readGlobal(const json& g)
{
    GlobalSettings s;
    s.export_time_to_global = readOptional(g, "export_time_to_global", false);
    s.export_variables = readOptional(g, "export_variables", false);
    s.frame_end = readInt(g.at("frame_end"));
    s.frame_current = readInt(g.at("frame_current"));
    s.loop_start = readInt(g.at("loop_start"));
    s.loop_end = readInt(g.at("loop_end"));
    s.loop_enabled = readOptional(g, "loop_enabled", false);
    s.view_frame_start = g.contains("view_frame_start") ? readInt(g.at("view_frame_start")) : 0;
    s.view_frame_range = float(readOptional(g, "view_frame_range", 0.4));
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

TimelineFile readFile(const json& root)
{
    TimelineFile file;
    if (const auto g = root.find("global"); g != root.end())
        file.global = readGlobal(*g);

    if (const auto projects = root.find("projects"); projects != root.end() && currentProject)
        for (const json& entry : *projects)
        {
            if (entry.at("name").get<std::string>() != currentProject->name)
                continue;
            std::vector<FrameRange> ranges;
            if (const auto listed = entry.find("ranges"); listed != entry.end())
                for (const json& r : *listed)
                    ranges.push_back({readInt(r.at("frame_start")), readInt(r.at("frame_end"))});
            else
            {
                ranges.push_back({readInt(entry.at("frame_start")), readInt(entry.at("frame_end"))});
                file.legacyRange = true;
            }
            file.ranges = std::move(ranges);
            break;
        }

    if (const auto components = root.find("components"); components != root.end())
        for (const json& entry : *components)
        {
            const uint64_t uuid = entry.at("uuid").get<uint64_t>();
            EngineComponent* component = findComponentByUuid(uuid);
            if (!component)
            {
                LOG_WARN("SequencerManager::Load", __LINE__, "No component with UUID %lld found", (long long)uuid);
                continue;
            }
            file.components.push_back(component);
            const auto cvars = entry.find("cvars");
            if (cvars == entry.end())
                continue;
            for (const json& c : *cvars)
            {
                const uint64_t cvarUuid = c.at("uuid").get<uint64_t>();
                Cvar* cvar = CvarTreeFindByUuid(cvarUuid, component->GetCvarBranch());
                if (!cvar)
                {
                    LOG_WARN("SequencerManager::Load", __LINE__, "Variable with UUID <%llx> not found",
                             (unsigned long long)cvarUuid);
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
                        track.keys.push_back({{k.at("v0").get<float>(), k.at("v1").get<float>(),
                                               k.at("v2").get<float>(), k.at("v3").get<float>()},
                                              readInt(k.at("frame"))});
                file.tracks.push_back(std::move(track));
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
        sequence->frame_current = g->frame_current;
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
    for (EngineComponent* component : file.components)
        sequence->RowForComponent(component).component = component;
    for (const TrackEntry& entry : file.tracks)
    {
        for (const Keyframe& key : entry.keys)
            keyframeSet(entry.cvar, key.frame, key.value);
        KeyframeTrack& track = keyframeTrack(entry.cvar);
        track.active = entry.active;
        track.interpolated = entry.interpolated;
        track.linear = entry.linear;
        track.spherical = entry.spherical;
    }
}

// Files that could not be read; saving over them would lose what the user may still recover.
std::set<std::string> unreadableFiles;

json keysToJson(const KeyframeTrack& track)
{
    json keys = json::array();
    for (const Keyframe& key : track.keys)
        keys.push_back({{"frame", key.frame},
                        {"v0", double(key.value.x)},
                        {"v1", double(key.value.y)},
                        {"v2", double(key.value.z)},
                        {"v3", double(key.value.w)}});
    return keys;
}
} // namespace

namespace SequencerManager
{
void Load(const std::string& path)
{
    Sequence* sequence = sequenceGet();
    std::unique_ptr<char, decltype(&free)> text(dataLoadFileStr(path), &free);
    if (!text)
        return;
    TimelineFile file;
    try
    {
        file = readFile(json::parse(text.get()));
    }
    catch (const json::exception& error)
    {
        LOG_ERROR("SequencerManager::Load", __LINE__, "Cannot read <%s>, the timeline is left as it was: %s",
                  path.c_str(), error.what());
        unreadableFiles.insert(dataFullPathStr(path));
        return;
    }
    applyFile(file, sequence);
}

bool Save(const std::string& path)
{
    if (unreadableFiles.contains(path))
    {
        LOG_WARN("SequencerManager::Save", __LINE__, "<%s> could not be read and is not overwritten", path.c_str());
        return false;
    }
    Sequence* sequence = sequenceGet();
    if (currentProject)
        sequence->RebuildRows(currentProject);

    json root;
    root["global"] = {{"export_time_to_global", sequence->export_time_to_global},
                      {"export_variables", export_variables},
                      {"frame_start", 0},
                      {"frame_end", uint32_t(sequence->frame_end)},
                      {"frame_current", sequence->frame_current},
                      {"loop_start", uint32_t(sequence->loop_start)},
                      {"loop_end", uint32_t(sequence->loop_end)},
                      {"loop_enabled", sequence->loop_enabled},
                      {"view_frame_start", sequence->view_frame_start},
                      {"view_frame_range", double(sequence->view_frame_range)},
                      {"audio_track_name", audio_track_name},
                      {"preview_selected_layer", preview_selected_layer},
                      {"auto_keyframe_enabled", auto_keyframe_enabled}};

    json projects = json::array();
    for (Project* project : projectList)
    {
        json ranges = json::array();
        for (const FrameRange& r : Sequencer::GetSequenceItemForProject(sequence, project).ranges)
            ranges.push_back({{"frame_start", r.start}, {"frame_end", r.end}});
        projects.push_back({{"name", project->name}, {"ranges", ranges}});
    }
    root["projects"] = projects;

    json components = json::array();
    if (currentComponents)
        for (EngineComponent* component : *currentComponents)
        {
            if (!sequence->component_rows.contains(component))
            {
                LOG_WARN("Sequencer::GetSequenceItemForComponent", __LINE__, "Adding new component to the sequencer:%s",
                         component->name.c_str());
                SequenceRow empty;
                empty.ranges.clear();
                sequence->component_rows.emplace(component, empty);
            }
            json entry = {{"uuid", component->uuid}};
            json cvars = json::array();
            for (Cvar* cvar : componentAnimatedCvars(component))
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
        }
    root["components"] = components;

    if (fileWriteReplace(path, root.dump(2)) != FileWriteResult::Ok)
    {
        LOG_ERROR("SequencerManager::Save", __LINE__, "Cannot write <%s>", path.c_str());
        return false;
    }
    return true;
}
} // namespace SequencerManager
