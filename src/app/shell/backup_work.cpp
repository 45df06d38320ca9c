#include "app/shell/backup_work.h"

#include "core/json_text.h"

#include <set>

using json = nlohmann::json;

namespace
{
// The cvar of that name in a branch's list of variables, or null.
json* cvarNamed(json& cvars, const char* name)
{
    for (json& cvar : cvars)
        if (const auto found = cvar.find("name"); found != cvar.end() && *found == name)
            return &cvar;
    return nullptr;
}

// Takes out of a component's branch of variables, and those below it, the values the timeline drives: those of
// the cvars keyed in driven (by component and cvar uuid, as written), and the place of a scene player's camera rig
// that follows its camera (not detached), which takes the camera's place each frame.
void leaveOutDriven(json& branch, const std::string& component, const std::set<std::string>& driven)
{
    if (const auto cvars = branch.find("variables"); cvars != branch.end() && cvars->is_array())
    {
        for (json& cvar : *cvars)
            if (cvar.contains("uuid") && driven.count(component + "/" + cvar["uuid"].dump()))
                cvar.erase("value");
        const json* detached = branch.find("branch_name") != branch.end() && branch["branch_name"] == "controller"
                                   ? cvarNamed(*cvars, "detached")
                                   : nullptr;
        if (detached && detached->contains("value") && (*detached)["value"].contains("v") &&
            (*detached)["value"]["v"] == 0)
            for (const char* followed : {"position", "direction", "up"})
                if (json* cvar = cvarNamed(*cvars, followed))
                    cvar->erase("value");
    }
    if (const auto children = branch.find("children"); children != branch.end() && children->is_array())
        for (json& child : *children)
            leaveOutDriven(child, component, driven);
}
} // namespace

void backupKeepWorkOnly(std::map<std::filesystem::path, std::string>& files)
{
    // Which windows show and what the Renderer overlays: the editor's alone, the player never reads it.
    files.erase("ui_state.json");
    const auto sequencer = files.find("sequencer.json");
    JsonText timeline = jsonReadText(sequencer == files.end() ? std::string() : sequencer->second);
    if (timeline.kind != JsonTextKind::Document || !timeline.document.is_object())
        return;
    json& settings = timeline.document;
    // The play position and how the Sequencer shows the timeline.
    if (const auto global = settings.find("global"); global != settings.end() && global->is_object())
        for (const char* view : {"frame_current", "view_frame_range", "view_frame_start", "preview_selected_layer",
                                 "auto_keyframe_enabled"})
            global->erase(view);
    std::set<std::string> driven;
    if (const auto components = settings.find("components"); components != settings.end() && components->is_array())
        for (const json& entry : *components)
        {
            const auto tracks = entry.find("cvars");
            if (tracks == entry.end() || !tracks->is_array() || !entry.contains("uuid"))
                continue;
            for (const json& track : *tracks)
            {
                if (!track.contains("uuid"))
                    continue;
                const auto active = track.find("active");
                const auto keys = track.find("keyframes");
                if ((active == track.end() || *active != false) && keys != track.end() && keys->is_array() &&
                    !keys->empty())
                    driven.insert(entry["uuid"].dump() + "/" + track["uuid"].dump());
            }
        }
    sequencer->second = settings.dump();
    const auto graph = files.find("graph.json");
    JsonText components = jsonReadText(graph == files.end() ? std::string() : graph->second);
    const auto list = components.document.find("components");
    if (components.kind != JsonTextKind::Document || list == components.document.end() || !list->is_array())
        return;
    for (json& component : *list)
        if (component.contains("uuid") && component.contains("variables"))
            leaveOutDriven(component["variables"], component["uuid"].dump(), driven);
    graph->second = components.document.dump();
}
