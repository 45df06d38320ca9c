#include "editor/editor_shell.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "editor/editor_state.h"
#include "editor/event_log.h"
#include "editor/gradient_manager.h"
#include "editor/layout_presets.h"
#include "editor/node_canvas.h"
#include "editor/node_configuration_editor.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "editor/ui_renderer.h"
#include "graph/graph_file.h"
#include "renderer/composite.h"
#include "sequencer/sequence.h"

#include <backends/imgui_impl_glfw.h>
#include <filesystem>
#include <imgui.h>

std::vector<std::string> uiDroppedFiles;
ImFont* uiFont = nullptr;
ImFont* uiSmallFont = nullptr;
bool uiShowLogger = true;
bool uiShowGpuQueries = true;
bool uiShowGraphProcessing = false;
bool uiShowHelp = false;
bool uiShowDeferred = true;
bool uiShowSequencer = true;

namespace
{
// The UI library stops on a missing font file; a missing file only costs the glyphs.
ImFont* addFontFile(ImFontAtlas* atlas, const char* file, float size, const ImFontConfig* config, const ImWchar* ranges)
{
    const std::string path = std::string(dataBasePath()) + file;
    if (!std::filesystem::exists(path))
    {
        LOG_WARN("uiSetup", __LINE__, "Font file <%s> not found", path.c_str());
        return nullptr;
    }
    return atlas->AddFontFromFileTTF(path.c_str(), size, config, ranges);
}

void loadFonts()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    uiFont = atlas->AddFontDefault();
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.PixelSnapH = true;
    static const ImWchar iconRange[] = {0xE005, 0xF8FF, 0};
    addFontFile(atlas, "fonts/ui/fa-solid-900.ttf", 13.0f, &merge, iconRange);
    uiSmallFont = addFontFile(atlas, "fonts/ui/ProggyTiny.ttf", 10.0f, nullptr, nullptr);
    atlas->Build();
}
} // namespace

void uiSetup()
{
    // Our renderer honours each command's vertex offset, so long lists keep 16-bit indices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    canvasContextCreate();
    ui_load_cvar_status();
    addSaveCallback(ui_save_graph_status);
    LOG_INFO("uiSetup", __LINE__, "Initialize UI Modules...");
    if (startupOptions.mode == AppMode::Editor)
        eventLogInstall(new EventLog());
    nodeEditor = new NodeEditor();
    gradientManagerState = new GradientManagerState();
    shaderEditorState = new ShaderEditorState();
    graphLoadedHook = uiApplyGraphLayout;
    compositeSetEditorProjectSource(uiCurrentProject);
    loadFonts();
}

void uiFrame()
{
    uiLoadPendingLayoutPreset();
    uiRenderer.NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (uiFont)
        ImGui::PushFont(uiFont);
    uiLayoutPresetKeys();
    Project* remembered = currentProject;
    if (Project* shown = uiCurrentProject())
        projectMakeCurrent(shown);
    uiDrawNodeEditorWindow();
    ImGui::SetNextWindowPos(ImVec2(1430, 20), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(480, 640), ImGuiCond_FirstUseEver);
    uiDrawNodeConfigurationEditor();
    ImGui::SetNextWindowPos(ImVec2(880, 20), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(540, 640), ImGuiCond_FirstUseEver);
    uiDrawGradientManager();
    ImGui::SetNextWindowPos(ImVec2(1410, 670), ImGuiCond_FirstUseEver);
    uiDrawShaderEditor();

    if (uiFont)
        ImGui::PopFont();
    projectMakeCurrent(remembered);
}
