/*
 * Sets up the editor's long-lived objects once and then builds its user interface frame by frame.
 * uiSetup has to run first: it loads the saved state and fonts, creates the state objects and
 * installs the hooks through which graph loading and rendering reach the editor. uiBuildFrame then
 * handles keys and dropped files, draws the menu and the windows in a fixed order, and puts back
 * the project that was current before. The uiShow flags tie the parts together, since menu items,
 * shortcuts and window close buttons write the same variables that decide what is drawn.
 */
#include "editor/editor_shell.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "editor/editor_state.h"
#include "editor/event_log.h"
#include "editor/gbuffer_preview.h"
#include "editor/gizmo_requests.h"
#include "editor/gpu_queries.h"
#include "editor/gradient_manager.h"
#include "editor/graph_node_toolbox.h"
#include "editor/layout_presets.h"
#include "editor/node_canvas.h"
#include "editor/node_configuration_editor.h"
#include "editor/node_editor.h"
#include "editor/renderer_window.h"
#include "editor/resource_manager.h"
#include "editor/shader_editor.h"
#include "editor/snippet_manager.h"
#include "editor/window_layout.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "graph/render_item.h"
#include "platform/file_dialog.h"
#include "renderer/composite.h"
#include "renderer/layer_scene.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_window.h"
#include "shaders/shader_program.h"

#include <GLFW/glfw3.h>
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
bool uiShowGradientManager = true;

const char* const kHelpText =
    "\n\n\tGeneral UI:\n\n\tUI Presets: F9, F10 and F11 toggle between presets.\n\tMain window will not move, only "
    "additional windows will change visibility/position.\n\n\tIn the scene preview, arrows allow for camera "
    "movement. Moving camera detaches it from the component.\n\tHolding Ctrl and clicking on the object should "
    "select it in the node graph (only the rendered object).\n\n\tSaving UI Setup: Shift+F9, Shift+F10 and "
    "Shift+F11 respectively.\n\n\tSequencer:\n\n\tCtrl-Left and Ctrl-Right move between keyframes.\n\tProject has "
    "to be active for this to work and mouse has to be over sequencer.\n\tWhen project is selected (no component) then "
    "all keyframes for active components (with white rect toggled) are iterated.\n\tWhen component is selected "
    "only keyframes for this component are used.\n\n\tMultiple keyframes can be (de)selected with Ctrl being "
    "pressed.\n\tMultiple keyframes can be moved using Shift key.\n\n\tSelecting project on the timeline and "
    "dragging it will not touch the keyframes.\n\tDragging with Shift pressed will also move the keyframes "
    "associated with the project.\n\n\t\t\t\t\t\t\n\t\t\t\t\t\t\n\t\t\t\t";

namespace
{
// The UI library stops on a missing font file; a missing file only costs the glyphs.
ImFont* addFontFile(ImFontAtlas* atlas, const char* file, float size, const ImFontConfig* config, const ImWchar* ranges)
{
    const std::string path = std::string(dataBasePath()) + file;
    if (!std::filesystem::exists(path))
    {
        LOG_WARN("uiSetup", __LINE__, "Font file <%s> not found", path.c_str());
        // uiSmallFont takes this result directly, so it can be null after setup.
        return nullptr;
    }
    return atlas->AddFontFromFileTTF(path.c_str(), size, config, ranges);
}

void loadFonts()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    uiFont = atlas->AddFontDefault();
    ImFontConfig merge;
    // MergeMode adds the icon glyphs to the font added just before, so the icon file has to be
    // loaded right after the default font and ahead of the small one.
    merge.MergeMode = true;
    merge.PixelSnapH = true;
    // Static because the atlas keeps the pointer and reads the range only when it is built; the
    // zero ends the list of pairs.
    static const ImWchar iconRange[] = {0xE005, 0xF8FF, 0};
    addFontFile(atlas, "fonts/ui/fa-solid-900.ttf", 13.0f, &merge, iconRange);
    uiSmallFont = addFontFile(atlas, "fonts/ui/ProggyTiny.ttf", 10.0f, nullptr, nullptr);
    atlas->Build();
}

void toggleOnCtrlKey(int key, bool& flag)
{
    // The false turns key repeat off, so holding the keys flips the flag once instead of
    // flickering the window.
    if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(key, false))
        flag = !flag;
}

void drawMainMenu()
{
    if (!ImGui::BeginMainMenuBar())
        return;
    if (ImGui::BeginMenu("Windows"))
    {
        // ImGui only displays the shortcut text and does not act on it; the toggles after the menu
        // do the work.
        ImGui::MenuItem("Logger", "CTRL+L", &uiShowLogger);
        ImGui::MenuItem("GPU Queries", "CTRL+G", &uiShowGpuQueries);
        ImGui::MenuItem("Graph Processing Debug", nullptr, &uiShowGraphProcessing);
        ImGui::MenuItem("Help Window", "CTRL+H", &uiShowHelp);
        ImGui::EndMenu();
    }
    // Outside the BeginMenu block, so the shortcuts also work while the menu is closed.
    toggleOnCtrlKey(GLFW_KEY_L, uiShowLogger);
    toggleOnCtrlKey(GLFW_KEY_G, uiShowGpuQueries);
    toggleOnCtrlKey(GLFW_KEY_H, uiShowHelp);
    ImGui::EndMainMenuBar();
}

// Later windows draw into the tabs; a tab that is not selected counts as collapsed.
void drawResourcesPanel()
{
    uiPlaceWindow("ResourcesPanel");
    // End is due whatever Begin returned, while EndTabBar and EndTabItem may only follow a begin
    // call that returned true.
    if (ImGui::Begin("ResourcesPanel") && ImGui::BeginTabBar("ResourcesPanelTabs"))
    {
        // Passing the flag gives the tab a close button; once closed, the tab is not submitted
        // again until the flag is set.
        if (uiShowGradientManager && ImGui::BeginTabItem("Gradient Manager", &uiShowGradientManager))
        {
            uiDrawGradientManager();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Resource Manager"))
        {
            uiDrawResourceManager();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
}

void drawGraphRenderPasses()
{
    if (!uiShowGraphProcessing)
        return;
    uiPlaceRequestedWindow(ImVec2(0.25f, 0.6f));
    if (ImGui::Begin("Graph Render Passes", &uiShowGraphProcessing))
    {
        ImGui::BeginChild("GraphRenderPasses");
        for (const RenderStepLabel& step : renderStepLabels)
        {
            const std::optional<ImVec4> colour = uiRenderStepColour(step);
            // Push and pop hang on the same optional, which keeps the style stack balanced for
            // steps without a colour.
            if (colour)
                ImGui::PushStyleColor(ImGuiCol_Text, *colour);
            ImGui::Text("%s", step.label.c_str());
            if (colour)
                ImGui::PopStyleColor();
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

void drawHelp()
{
    if (!uiShowHelp)
        return;
    uiPlaceRequestedWindow();
    // Opaque: the windows behind would show through the text.
    ImGui::SetNextWindowBgAlpha(1.0f);
    if (ImGui::Begin("Help", &uiShowHelp))
        ImGui::TextUnformatted(kHelpText);
    ImGui::End();
}
} // namespace

// Kind 0 with value 0.95 has hue 0: red is 0.95, green and blue are 0.95 * 0.6 = 0.57, and so
// alpha is 0.57 too. The hue wraps after a full turn, so kind 11 (11 / 10.75 = 1.023) lands at
// 0.023, close to kind 0.
ImVec4 uiKindColour(int32_t kind, float value)
{
    ImVec4 colour;
    ImGui::ColorConvertHSVtoRGB(float(kind) / 10.75f, 0.4f, value, colour.x, colour.y, colour.z);
    colour.w = colour.z;
    return colour;
}

std::optional<ImVec4> uiRenderStepColour(const RenderStepLabel& step)
{
    if (!step.owner)
        return std::nullopt;
    // The labels outlive this frame's edits: an owner the node editor has deleted since is not read.
    for (const Project* project : projectList)
        for (const EngineComponent* component : project->components)
            if (component == step.owner)
            {
                // A type without a registry row yields no colour, and the label is then drawn in
                // the normal text colour.
                const ComponentTypeInfo* row = componentRegistryAt(component->typeId);
                return row ? std::optional(uiKindColour(int32_t(row->kind), 0.95f)) : std::nullopt;
            }
    return std::nullopt;
}

void uiPauseKey()
{
    if (shaderEditorState && shaderEditorState->mouseOverText)
    {
        // ImGui applies this request to WantCaptureKeyboard on the next frame, so the early return
        // is what keeps the key from the playback in this one.
        ImGui::CaptureKeyboardFromApp(true);
        return;
    }
    // Once per press: a slow frame would take a short hold for a repeat.
    if (!ImGui::GetIO().WantCaptureKeyboard && ImGui::IsKeyPressed(GLFW_KEY_SPACE, false))
        playbackTogglePause();
}

void uiSetup()
{
    // Our renderer honours each command's vertex offset, so long lists keep 16-bit indices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    canvasContextCreate();
    uiInstallLayoutSizeRecord();
    // Reads currentProject, so a project has to be current before setup. It also registers its own
    // save callback, which the graph's callback on the next line then joins.
    ui_load_cvar_status();
    addSaveCallback(ui_save_graph_status);
    LOG_INFO("uiSetup", __LINE__, "Initialize UI Modules...");
    // Outside editor mode eventLog stays null, which is why uiBuildFrame tests it before drawing.
    if (startupOptions.mode == AppMode::Editor)
    {
        eventLogInstall(new EventLog());
        // Components reach the Renderer window's gizmos through this; the player installs nothing.
        renderSetTransformGizmoSink(uiPushActiveTransformationForComponentForSubcomponent);
    }
    nodeEditor = new NodeEditor();
    gradientManagerState = new GradientManagerState();
    shaderEditorState = new ShaderEditorState();
    snippetStore = new SnippetStore();
    rendererWindowState = new RendererWindowState();
    graphLoadedHook = uiApplyLoadedGraphLayout;
    compositeSetEditorProjectSource(uiCurrentProject);
    renderSetScenePreviewSink(uiPushScenePreviewForComponent);
    loadFonts();
    uiNormalDecodeProgram = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/decode_normals.fsh", {});
}

void uiBuildFrame()
{
    // The font stays pushed for the whole frame and is popped under the same test, so uiFont must
    // not change between null and non-null while the windows are drawn.
    if (uiFont)
        ImGui::PushFont(uiFont);
    uiLayoutPresetKeys();
    uiPauseKey();
    // Code that reads currentProject during the frame works on the project uiCurrentProject
    // returns, or on the remembered one if that is null. A return added further down would skip
    // the restoring call and leave the wrong project current.
    Project* remembered = currentProject;
    if (Project* shown = uiCurrentProject())
        projectMakeCurrent(shown);
    // A drop is the shown project's when it is dropped, not the one shown when the Resource Manager is next drawn.
    uiTakeDroppedFiles(uiDroppedFiles);

    drawMainMenu();
    uiFitLayoutToWindow();
    uiDrawGBufferPreview();
    drawResourcesPanel();
    // The windows, in this order: Event log, node editor, Node Configuration Editor, toolbox, Snippet
    // Manager, Graph Render Passes, Help, GPUQueries, Renderer, Shader Editor, Sequencer.
    if (uiShowLogger && eventLog)
        eventLog->Draw();
    uiDrawNodeEditorWindow();
    uiPlaceWindow("Node Configuration Editor");
    uiDrawNodeConfigurationEditor();
    uiDrawGraphNodeToolbox();
    uiDrawSnippetManager();
    drawGraphRenderPasses();
    drawHelp();
    if (uiShowGpuQueries)
    {
        uiPlaceWindow("GPUQueries");
        uiDrawGpuQueries(&uiShowGpuQueries);
    }
    uiPlaceWindow("Renderer");
    uiDrawRendererWindow();
    uiPlaceWindow("Shader Editor");
    uiDrawShaderEditor();
    uiPlaceWindow("Sequencer");
    SequencerWindow(&uiShowSequencer);
    // Still ahead of PopFont and the project's restoring, so it runs with the editor font and the
    // shown project.
    fileDialogDrawRequest();
    if (uiFont)
        ImGui::PopFont();
    projectMakeCurrent(remembered);
}
