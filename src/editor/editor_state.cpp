/*
 * Loads and saves the per-project editor state, a small JSON file of window flags and view
 * selections, and writes the graph, resources and gradients on save. Loading registers the
 * matching save callback only after the file has been read and any unreadable one reported, so a
 * save cannot come in between. Both directions go through currentProject, which has to be set.
 */
#include "editor/editor_state.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "editor/editor_shell.h"
#include "editor/node_editor.h"
#include "graph/graph_file.h"
#include "graph/resource_files.h"
#include "renderer/deferred_state.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

using json = nlohmann::json;

bool uiOpenglDebug = false;

namespace
{
// Built anew on each call, so a save goes to the project current at that moment, not to the one
// loaded from.
std::string uiStatePath() { return fmt::format("{0}/ui_state.json", currentProject->path); }

// Any number or boolean, truncated; kept inside the list it selects from, so that a stray value in the file
// never indexes past the list. Fractions are clamped before the conversion, which would overflow on huge ones.
int32_t readSelection(const json& value, int32_t last)
{
    // With last = 2, 1.9 gives 1, 7.9 gives 2 and -3 gives 0.
    if (value.is_number_float())
        return int32_t(std::clamp(value.get<double>(), 0.0, double(last)));
    // true counts as 1; a string, array, object or null throws and so ends applyUiState here.
    return int32_t(std::clamp(value.get<long long>(), 0LL, (long long)last));
}

// Applies the file in a fixed order; a type error stops it there, keeping what was applied so far.
void applyUiState(json root)
{
    // On a missing key this adds a null to the function's own copy, and contains then answers
    // false. A root that is an array or a plain value throws.
    json& opengl = root["opengl"];
    if (!opengl.contains("debug"))
        uiOpenglDebug = false;
    else if (opengl["debug"].is_boolean())
        uiOpenglDebug = opengl["debug"].get<bool>();

    if (root.contains("windows"))
    {
        // Without this section the flags keep their values, but a section that lacks a key sets
        // that flag to false.
        const json& windows = root["windows"];
        uiShowLogger = windows.value("logger", false);
        uiShowGpuQueries = windows.value("gpu_queries", false);
        uiShowGraphProcessing = windows.value("graph_processing", false);
    }
    if (root.contains("rendering"))
    {
        const json& rendering = root["rendering"];
        if (rendering.contains("bbox"))
            wireframeBoundsMode = readSelection(rendering["bbox"], 2);
        if (rendering.contains("main"))
            compositeDebugView = readSelection(rendering["main"], 19);
    }
}
} // namespace

void ui_load_cvar_status()
{
    const std::string path = uiStatePath();
    LOG_INFO("ui_load_cvar_status", __LINE__, "Loading ui_state.json file from %s", path.c_str());
    const std::optional<std::string> bytes = dataLoadSavedFile(path);
    if (!bytes)
        LOG_WARN("ui_load_cvar_status", __LINE__, "Failed to load file. Using Defaults");
    else
    {
        JsonText text = jsonReadText(*bytes);
        try
        {
            // Thrown so that unparsable text and type errors from applyUiState share one handler.
            // A kind that is neither Unreadable nor Document changes nothing.
            if (text.kind == JsonTextKind::Unreadable)
                throw std::runtime_error(text.problem);
            if (text.kind == JsonTextKind::Document)
                applyUiState(std::move(text.document));
        }
        catch (const std::exception& error)
        {
            // Like every project file: what could not be read is not replaced by defaults at exit.
            LOG_ERROR("ui_load_cvar_status", __LINE__, "Failed:%s; <%s> is kept as it is", error.what(), path.c_str());
            // Same full path as ui_save_cvar_status writes to, so both refer to one file.
            fileKeepUnreadable(dataFullPathStr(path));
        }
    }
    projectKeepUnreadableCopies("ui_state.json");
    addSaveCallback(ui_save_cvar_status);
}

void ui_save_cvar_status()
{
    // These keys have to match the ones applyUiState reads.
    const json state = {
        {"opengl", {{"debug", uiOpenglDebug}}},
        {"rendering", {{"bbox", wireframeBoundsMode}, {"main", compositeDebugView}}},
        {"windows",
         {{"gpu_queries", uiShowGpuQueries}, {"graph_processing", uiShowGraphProcessing}, {"logger", uiShowLogger}}},
    };
    const std::string path = dataFullPathStr(uiStatePath());
    std::string problem;
    const std::string previous = fileWriteKeptNote(path);
    // Kept is an accepted outcome like Ok; other results are logged.
    if (const FileWriteResult written = fileWriteReplace(path, state.dump(4), &problem);
        written != FileWriteResult::Ok && written != FileWriteResult::Kept)
        LOG_ERROR("ui_save_cvar_status", __LINE__, "Failed to write <%s>: %s%s", path.c_str(), problem.c_str(),
                  previous.c_str());
}

void ui_save_graph_status()
{
    if (startupOptions.mode != AppMode::Editor)
        return;
    Project* project = currentProject;
    LOG_INFO("ui_save_graph_status", __LINE__, "Save Graph Status:%s\\n", project->name.c_str());
    // Comes before SaveGraph so that the layout is recorded by the time the graph is written.
    if (nodeEditor)
        nodeEditor->PersistLayoutForGraph(project);
    SaveGraph(dataFullPathStr(project->GraphPath()));
    SaveResources(project->ResourcesPath());
    SaveGradients(globalProject->ResourcesPath());
}
