/*
 * Checks the editor shell's frame without a project or graphics device: a fixture points the
 * shell's globals at its own log and snippet store, a headless ImGui context runs frames, and each
 * test then reads the globals or ImGui's window, tab and vertex data. Simulated input takes effect
 * only in the frames run after it, and measured sizes settle only after a few frames, so the order
 * of input, frames and checks matters. Because the shell works through global pointers and flags,
 * whatever a test installs must be taken out again before the objects behind it are destroyed.
 */
#include "core/clock.h"
#include "core/data_files.h"
#include "core/project.h"
#include "editor/editor_shell.h"
#include "editor/event_log.h"
#include "editor/gradient_manager.h"
#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "editor/snippet_manager.h"
#include "editor/texture_drawing.h"
#include "editor/window_layout.h"
#include "engine/api/grd_texture.h"
#include "graph/resource_registry.h"
#include "headless_ui.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_window.h"
#include "test_support.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// No project and no device: the shell's frame with the windows that need neither.
class EditorShellUi : public testing::Test
{
  protected:
    // The window flags and the clock are globals that outlive a test, so each test sets them to
    // known values here: three windows shown and two hidden, with the engine clock running.
    void SetUp() override
    {
        timeReset();
        engineClock.paused = 0;
        uiShowLogger = uiShowGpuQueries = uiShowDeferred = true;
        uiShowHelp = uiShowGraphProcessing = false;
        eventLogInstall(&log);
        snippetStore = &snippets;
        snippets.loaded = true;
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so neither global is left
        // pointing at a dead log or store.
        eventLogInstall(nullptr);
        snippetStore = nullptr;
    }

    // Holds the key over two frames, so a handler that acts in every held frame would act twice
    // and a toggle would end where it began. The last frame lets the release be seen before the
    // next press.
    void press(int key, const std::function<void()>& body)
    {
        ui.pressKey(key);
        ui.runFrames(2, body);
        ui.releaseKey(key);
        ui.runFrames(1, body);
    }

    // The resource tabs, each as wide as its name.
    void expectTwoWholeTabs()
    {
        // ImGui keeps its tab bars in a pool whose slots can be empty, hence the null check. The
        // count covers every bar in the context, so the callers must draw no tabs besides the two
        // of the resources.
        int tabs = 0;
        for (int index = 0; index < ui.context()->TabBars.GetMapSize(); ++index)
            if (const ImGuiTabBar* bar = ui.context()->TabBars.TryGetMapData(index))
                for (const ImGuiTabItem& tab : bar->Tabs)
                {
                    // ImGui narrows tabs when the bar is too short for them; a width below the
                    // content width means the name no longer fits.
                    EXPECT_GE(tab.Width, tab.ContentWidth) << "a tab's name is cut";
                    ++tabs;
                }
        EXPECT_EQ(tabs, 2);
    }

    // Every window shows all it holds, or scrolls sideways to it.
    void expectEveryControlInReach()
    {
        // Tooltips and popups come and go with the mouse and are not part of the tiled layout.
        const ImGuiWindowFlags transient = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup;
        for (const ImGuiWindow* window : ui.context()->Windows)
        {
            // WasActive is taken over from the previous frame when a new one starts, so at least
            // two frames must have run. "Debug##Default" is the fallback window ImGui makes for
            // widgets drawn outside any other.
            if (!window->WasActive || (window->Flags & transient) || std::string(window->Name) == "Debug##Default")
                continue;
            // One pixel is allowed for rounding. Wider content passes only with a horizontal
            // scroll bar: 400 pixels in 300 fail without one.
            EXPECT_TRUE(window->ContentSize.x <= window->ContentRegionRect.GetWidth() + 1.0f || window->ScrollbarX)
                << window->Name << " holds " << window->ContentSize.x << " pixels in "
                << window->ContentRegionRect.GetWidth();
        }
    }

    // A gradient in the Gradient Manager, owned by the global project.
    struct Gradients
    {
        // The registry, the project and the manager's state have to be in place before the add,
        // which takes no arguments and finds them through the globals.
        Gradients()
        {
            global.registry = &registry;
            globalProject = &global;
            gradientManagerState = &state;
            gradientManagerAdd();
        }
        // The body runs before the members are destroyed, so the globals are cleared while their
        // targets still exist.
        ~Gradients()
        {
            gradientManagerState = nullptr;
            globalProject = nullptr;
        }
        // Declared before the project that points to it, so it is destroyed after it.
        ResourceRegistry registry;
        Project global{"global"};
        GradientManagerState state;
    };

    EventLog log;
    SnippetStore snippets;
    // Declared last and so destroyed first, while the log and the snippets still exist. The two
    // tests of the smallest window override this size through DisplaySize.
    HeadlessUi ui{ImVec2(1920, 1080)};
};
} // namespace

// Three steps that build on each other: a press stops the engine time, a second one resumes it
// without a jump, and a third, made while a text field has the focus, must change only the text.
TEST_F(EditorShellUi, SpacePausesWithoutCountingThePausedTimeUnlessATextFieldHasTheKeyboard)
{
    press(GLFW_KEY_SPACE, uiBuildFrame);
    ASSERT_EQ(engineClock.paused, 1);
    const float atPause = engineTime(1.0f);
    // Noted while paused, so the difference after resuming is the shift made for the pause alone.
    const double base = engineClock.base;
    // Real time has to pass here: the engine time must hold still through it, and the pause then
    // lasts at least the 0.1 s by which the base must move.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(engineTime(1.0f), atPause);

    press(GLFW_KEY_SPACE, uiBuildFrame);
    ASSERT_EQ(engineClock.paused, 0);
    EXPECT_GE(engineClock.base - base, 0.1) << "the paused time is taken out of the engine time";

    char text[16] = {};
    ImVec2 field;
    // The field is drawn after the shell's frame, so when the shell looks at the keys it can know
    // of the field only through the focus gained in an earlier frame.
    const auto withField = [&]
    {
        uiBuildFrame();
        ImGui::Begin("Typing");
        ImGui::InputText("name", text, sizeof(text));
        field = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2, ImGui::GetItemRectMin().y + 5);
        ImGui::End();
    };
    // The first frame fills in the field's position, which the click needs.
    ui.runFrames(1, withField);
    ui.click(field, 0, withField);
    press(GLFW_KEY_SPACE, withField);
    // ImGui takes a key press and a typed character as separate inputs: the press above could
    // pause the clock, while this character is what lands in the text.
    ui.typeText(" ");
    ui.runFrames(1, withField);
    EXPECT_EQ(engineClock.paused, 0) << "the space went into the text field";
    EXPECT_STREQ(text, " ");
}

// At 0.5 fps a tap of Space falls between two frames, and a short hold can span one: each press pauses or
// resumes exactly once.
TEST_F(EditorShellUi, EachSpacePressAtHalfAFramePerSecondTogglesPauseOnce)
{
    int toggles = 0;
    const auto frame = [&]
    {
        const int32_t paused = engineClock.paused;
        uiBuildFrame();
        toggles += engineClock.paused != paused;
    };
    // Each frame stands for two seconds, so the 0.1 s waits below are far shorter than a frame.
    ui.setFrameSeconds(2.0);
    ui.runFrames(1, frame);
    // With 0, press and release both come before the next frame, and the tap must not be lost.
    // With 2, the second frame finds the key held for longer than ImGui's default repeat delay, so
    // a check that accepts repeats would toggle again.
    for (const int framesHeld : {0, 1, 2})
    {
        // The paused state carries over between rounds, so they pause, resume and pause in turn;
        // only the count starts afresh.
        toggles = 0;
        ui.pressKey(GLFW_KEY_SPACE);
        ui.runFrames(framesHeld, frame);
        ui.wait(0.1);
        ui.releaseKey(GLFW_KEY_SPACE);
        // Frames after the release show that neither it nor a late event toggles a second time.
        ui.runFrames(3, frame);
        EXPECT_EQ(toggles, 1) << "held over " << framesHeld << " frames";
    }
}

// The logger and the GPU queries start shown and the help hidden, so switching on and switching
// off are both covered. The second press, without Ctrl, must leave the flag as the first one set
// it.
TEST_F(EditorShellUi, CtrlKeysToggleTheirWindowsOnce)
{
    const struct
    {
        int key;
        bool* flag;
    } cases[] = {{GLFW_KEY_L, &uiShowLogger}, {GLFW_KEY_G, &uiShowGpuQueries}, {GLFW_KEY_H, &uiShowHelp}};
    for (const auto& c : cases)
    {
        const bool before = *c.flag;
        ui.pressKey(GLFW_KEY_LEFT_CONTROL);
        press(c.key, uiBuildFrame);
        ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
        EXPECT_EQ(*c.flag, !before) << "key " << c.key;
        press(c.key, uiBuildFrame);
        EXPECT_EQ(*c.flag, !before) << "without Ctrl, key " << c.key;
    }
}

// The windows shown at the start tile the screen; those shown on request open inside it, over the others, the help
// text whole.
TEST_F(EditorShellUi, EveryShellWindowStartsInItsOwnTileBelowTheMenuBar)
{
    uiShowHelp = uiShowGraphProcessing = true;
    const Gradients gradients;
    ui.runFrames(3, uiBuildFrame);
    expectEveryControlInReach();
    // Pointers to windows owned by the context; they stay valid because no further frame is run in
    // this test.
    std::vector<ImGuiWindow*> tiled, requested;
    for (ImGuiWindow* window : ui.context()->Windows)
        if (window->WasActive && !(window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)) &&
            !(window->Flags & ImGuiWindowFlags_MenuBar) && std::string(window->Name) != "Debug##Default")
        {
            // Child windows lie inside their parents and the main menu bar's window carries the
            // MenuBar flag, so both were filtered out above; what is left should either tile the
            // screen or lie over the tiles.
            const bool onRequest =
                std::string(window->Name) == "Help" || std::string(window->Name) == "Graph Render Passes";
            (onRequest ? requested : tiled).push_back(window);
        }
    std::vector<std::string> names;
    for (ImGuiWindow* window : tiled)
        names.push_back(window->Name);
    // The names are compared in the context's own window order, so a missing, extra or reordered
    // window fails.
    EXPECT_EQ(names, (std::vector<std::string>{"Deferred", "ResourcesPanel", "Event log", "Node Configuration Editor",
                                               "Graph Node Toolbox", "Snippet Manager", "GPUQueries", "Renderer",
                                               "Sequencer"}));
    // Each pair is compared both ways and a window never with itself. Overlaps is strict, so tiles
    // may share an edge: one ending at x = 400 and one starting there pass.
    for (ImGuiWindow* a : tiled)
    {
        EXPECT_GE(a->Pos.y, 19.0f) << a->Name << " is below the menu bar";
        for (ImGuiWindow* b : tiled)
            EXPECT_FALSE(a != b && a->Rect().Overlaps(b->Rect())) << a->Name << " overlaps " << b->Name;
    }
    ASSERT_EQ(requested.size(), 2u);
    for (ImGuiWindow* window : requested)
    {
        SCOPED_TRACE(window->Name);
        EXPECT_TRUE(ImRect(0, 19, 1920, 1080).Contains(window->Rect()));
        EXPECT_GT(window->Size.x, 300.0f);
        EXPECT_GT(window->Size.y, 300.0f);
    }
    // The index relies on the window order; the name check keeps the help's size limits from being
    // applied to the other window.
    const ImGuiWindow* help = requested[1];
    ASSERT_EQ(std::string(help->Name), "Help");
    EXPECT_LE(help->ContentSize.x, help->ContentRegionRect.GetWidth()) << "a line of help is cut";
    EXPECT_LE(help->ContentSize.y, help->ContentRegionRect.GetHeight()) << "the help text scrolls";
}

// The help names each preset key alone and with Shift, as the shell handles them, over a background that hides the
// windows behind it; its menu item shows its shortcut like the other toggles with a key.
TEST_F(EditorShellUi, TheHelpNamesThePresetKeysOpaqueAndItsMenuItemShowsCtrlH)
{
    const std::string help = kHelpText;
    // Moves on by one character after each match and is case-sensitive.
    auto count = [&help](const std::string& needle)
    {
        size_t n = 0;
        for (size_t at = help.find(needle); at != std::string::npos; at = help.find(needle, at + 1))
            ++n;
        return n;
    };
    for (const char* key : {"F9", "F10", "F11"})
    {
        EXPECT_EQ(count(std::string("Shift+") + key), 1u) << key;
        // The plain name is also found inside the Shift form: "F9" alone and "Shift+F9" give 2 for
        // "F9" and 1 for "Shift+F9".
        EXPECT_EQ(count(key), 2u) << key << " alone and with Shift";
    }
    EXPECT_EQ(count("Alt"), 0u);
    EXPECT_EQ(count("componentsd"), 0u);

    uiShowHelp = true;
    ui.runFrames(3, uiBuildFrame);
    const ImGuiWindow* window = ImGui::FindWindowByName("Help");
    ASSERT_TRUE(window && window->WasActive);
    const ImU32 background = ImGui::ColorConvertFloat4ToU32(ui.context()->Style.Colors[ImGuiCol_WindowBg]);
    // Masks out the alpha byte, so background vertices are found by colour whatever their opacity,
    // and the opacity is then checked on its own.
    const ImU32 rgb = ~(ImU32(0xff) << IM_COL32_A_SHIFT);
    size_t backgroundVertices = 0;
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer)
        if ((vertex.col & rgb) == (background & rgb))
        {
            ++backgroundVertices;
            EXPECT_EQ(vertex.col >> IM_COL32_A_SHIFT, 255u) << "the windows behind show through";
        }
    // A filled rectangle has four corners; without this a help window with no background at all
    // would pass the loop.
    EXPECT_GE(backgroundVertices, 4u);

    // The "Windows" menu, open: the rightmost glyph of each item's row. Items with a shortcut reach past the
    // longest label ("Graph Processing Debug", which has none).
    ui.click(ImVec2(ImGui::CalcTextSize("Windows").x / 2 + 8.0f, 9.0f), 0, uiBuildFrame);
    ui.runFrames(1, uiBuildFrame);
    // The name ImGui gives to the popup of a first-level menu.
    const ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(menu && menu->WasActive);
    // Maps a vertex height to a menu row. With a line of 13 and a spacing of 4 the pitch is 17,
    // and a glyph corner 30 pixels below the start gives (30 - 6.5) / 17 = 1.38, rounded to row 1.
    const float line = ImGui::GetTextLineHeight(), pitch = line + ui.context()->Style.ItemSpacing.y;
    // Solid shapes are drawn with the texture coordinate of the font atlas's white pixel, glyphs
    // with their own, which tells text from everything else.
    const ImVec2 white = ui.context()->IO.Fonts->TexUvWhitePixel;
    std::vector<float> rightmost(4, 0.0f);
    for (const ImDrawVert& vertex : menu->DrawList->VtxBuffer)
    {
        if (vertex.uv.x == white.x && vertex.uv.y == white.y)
            continue; // a frame, a check mark: not text
        const float row = std::round((vertex.pos.y - menu->DC.CursorStartPos.y - line / 2) / pitch);
        if (row >= 0 && row < 4)
            rightmost[size_t(row)] = std::max(rightmost[size_t(row)], vertex.pos.x);
    }
    // Row 2 is the item without a shortcut. ImGui puts shortcuts in a column right of the longest
    // label, so the other rows must reach further by at least the width of "CTRL".
    for (size_t row : {0u, 1u, 3u})
        EXPECT_GT(rightmost[row], rightmost[2] + ImGui::CalcTextSize("CTRL").x) << "menu item " << row;
}

// At the first start a shader's reload line shows whole in the event log, and the resource tabs keep their names.
TEST_F(EditorShellUi, TheFirstStartTilesShowAReloadLineAndTheResourceTabsWhole)
{
    log.AddLog("Shader reloaded successfully: shaders/materials/0texture.vsh shaders/materials/0texture.fsh\n");
    ui.runFrames(3, uiBuildFrame);
    const ImGuiWindow* lines = nullptr;
    // ImGui names a child window after its parent followed by its own name and an id, so only the
    // start of the name can be matched.
    for (const ImGuiWindow* window : ui.context()->Windows)
        if (std::string_view(window->Name).starts_with("Event log/scrolling"))
            lines = window;
    ASSERT_NE(lines, nullptr);
    // A horizontal scroll range of zero means that nothing in the window is wider than its view.
    EXPECT_EQ(lines->ScrollMax.x, 0.0f) << "the line runs past the window";
    expectTwoWholeTabs();
}

// At the smallest window the switches allow, the Sequencer's tile keeps four rows of bars and keys in view below its
// tool bar, with or without the music's controls on it.
TEST_F(EditorShellUi, AtTheSmallestWindowTheSequencerShowsFourRowsBelowItsToolBar)
{
    Project project("shown");
    projectList = {&project};
    projectMakeCurrent(&project);
    ui.context()->IO.DisplaySize = ImVec2(1280, 720);
    for (const bool music : {false, true})
    {
        SCOPED_TRACE(music ? "with music" : "without music");
        audio_loaded = music;
        ui.runFrames(3,
                     []
                     {
                         // An empty menu bar takes up its strip at the top, so the Sequencer is
                         // placed as in the full frame.
                         if (ImGui::BeginMainMenuBar())
                             ImGui::EndMainMenuBar();
                         // Comes before SequencerWindow, since ImGui takes a window's place for
                         // the window begun next.
                         uiPlaceWindow("Sequencer");
                         SequencerWindow(&uiShowSequencer);
                     });
        const ImGuiWindow* sequencer = ImGui::FindWindowByName("Sequencer");
        ASSERT_NE(sequencer, nullptr);
        const ImGuiWindow* rows = nullptr;
        for (const ImGuiWindow* window : ui.context()->Windows)
            if (window->ParentWindow == sequencer)
                rows = window;
        ASSERT_NE(rows, nullptr);
        EXPECT_GE(rows->Size.y, 4 * 20.0f);
        // A child window can be tall enough and still be cut off by its parent, so its lower edge
        // is checked too.
        EXPECT_LE(rows->Rect().Max.y, sequencer->InnerClipRect.Max.y) << "the rows are below the window's edge";
    }
    // The fixture does not reset these globals, and the project dies with this test.
    audio_loaded = false;
    projectMakeCurrent(nullptr);
    projectList.clear();
    sequenceReset();
}

TEST_F(EditorShellUi, ATextureThatDoesNotExistYetDrawsNothing)
{
    TextureHandle uncreated; // id 0: its pass has not made it yet
    int before = -1, after = -1;
    ui.runFrames(1,
                 [&]
                 {
                     ImGui::Begin("Thumbnails");
                     ImDrawList* list = ImGui::GetWindowDrawList();
                     // Begin has already put the window's own background into the list, so the
                     // sizes are compared with each other and not with zero.
                     before = list->VtxBuffer.Size;
                     uiDrawTexture(list, nullptr, {0, 0}, {10, 10}, {0, 1}, {1, 0});
                     uiDrawTexture(list, &uncreated, {0, 0}, {10, 10}, {0, 1}, {1, 0});
                     after = list->VtxBuffer.Size;
                     ImGui::End();
                 });
    EXPECT_EQ(after, before);
}

TEST_F(EditorShellUi, ADroppedFileIsTakenInItsFrameWhicheverTabIsShown)
{
    ScopedTempDir dir;
    writeTextFile(dir.path / "assets/models/tree.gltf", "{}");
    dataSetBasePath("assets/");
    ResourceRegistry registry;
    Project project("p");
    project.registry = &registry;
    projectMakeCurrent(&project);
    // The node editor draws the current project's graph.
    canvasContextCreate();
    NodeEditor editor;
    nodeEditor = &editor;
    // A failed ASSERT leaves the test at once, so the cleanup sits in a destructor. Declared after
    // the editor, the project and the registry, it runs before they are destroyed.
    struct Restore
    {
        ~Restore()
        {
            nodeEditor = nullptr;
            canvasContextDestroy();
            projectMakeCurrent(nullptr);
        }
    } restore;
    ui.runFrames(2, uiBuildFrame);
    ImGuiWindow* panel = ImGui::FindWindowByName("ResourcesPanel");
    ASSERT_NE(panel, nullptr);
    ImGuiTabBar* bar = ui.context()->TabBars.GetByKey(panel->GetID("ResourcesPanelTabs"));
    ASSERT_NE(bar, nullptr);
    const ImGuiTabItem* front = ImGui::TabBarFindTabByID(bar, bar->SelectedTabId);
    ASSERT_NE(front, nullptr);
    // Fixes the starting point: the drop below has to be taken while the gradients are in front.
    ASSERT_STREQ(bar->GetTabName(front), "Gradient Manager");

    uiDroppedFiles = {(dir.path / "assets/models/tree.gltf").string()};
    // A single frame must both empty the list and create the resource.
    ui.runFrames(1, uiBuildFrame);
    EXPECT_TRUE(uiDroppedFiles.empty());
    auto* scene = dynamic_cast<SceneUriResource*>(get_by_name_type("tree.gltf", PinTypeSceneUri));
    ASSERT_NE(scene, nullptr);
    // The dropped path is absolute, while the resource keeps it relative to the asset folder:
    // ".../assets/models/tree.gltf" becomes "models/tree.gltf".
    EXPECT_EQ(scene->path, "models/tree.gltf");
}

// At half a frame a second, a quick click on a resource tab (pressed right after the mouse arrives, released 60 ms
// later) selects it, wherever the mouse came from.
TEST_F(EditorShellUi, AQuickClickSelectsAResourceTabAtAnyFrameRate)
{
    ui.setFrameSeconds(2.0);
    ui.runFrames(3, uiBuildFrame);
    const ImGuiWindow* panel = ImGui::FindWindowByName("ResourcesPanel");
    ASSERT_NE(panel, nullptr);
    // Gives the same id as the panel's GetID, which cannot be called through a const pointer.
    const ImGuiID barId = ImHashStr("ResourcesPanelTabs", 0, panel->ID);
    const ImGuiTabBar* bar = ui.context()->TabBars.GetByKey(barId);
    ASSERT_TRUE(bar && bar->Tabs.Size == 2);
    const auto centre = [&](int index)
    {
        const ImGuiTabItem& tab = bar->Tabs[index];
        return ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width / 2, bar->BarRect.GetCenter().y);
    };
    const ImVec2 tabs[2] = {centre(0), centre(1)};
    const ImVec2 elsewhere(panel->Rect().GetCenter().x, panel->Rect().Max.y - 10);
    int selected = bar->SelectedTabId == bar->Tabs[0].ID ? 0 : 1;
    // Two clicks from each starting point, each on the tab not selected, so both tabs are reached
    // from every start, including the one the mouse already rests on.
    for (const ImVec2 from : {tabs[0], tabs[1], elsewhere, ImVec2(960, 300)})
        for (int click = 0; click < 2; ++click)
        {
            const int target = 1 - selected;
            SCOPED_TRACE(testing::Message() << "from " << from.x << "," << from.y << " to tab " << target);
            ui.moveMouse(from);
            // Lets the mouse settle at its starting point, so the move to the tab is new to the
            // next frame.
            ui.runFrames(2, uiBuildFrame);
            ui.wait(0.3);
            ui.moveMouse(tabs[target]);
            // Move, press and release take 0.07 s of a two-second frame, so the tab has had no
            // frame in which to notice the mouse before it is pressed.
            ui.wait(0.01);
            ui.pressButton(0);
            ui.wait(0.06);
            ui.releaseButton(0);
            ui.runFrames(3, uiBuildFrame);
            // Ends the test on a miss, since the next target is derived from the tab selected
            // here.
            ASSERT_EQ(bar->SelectedTabId, bar->Tabs[target].ID);
            selected = target;
        }
}

// At the smallest window the switches allow, every window of the first-start tiles keeps its controls in reach
// (within its width, or behind a horizontal scroll bar), the resource tabs keep their names whole, and the
// resources, the Shader Editor and the event log each show several lines.
TEST_F(EditorShellUi, AtTheSmallestWindowEveryControlIsInReachAndTheTextWindowsShowSeveralLines)
{
    ShaderEditorState shader;
    std::string text;
    for (int line = 0; line < 30; ++line)
        text += "vec4 colour" + std::to_string(line) + " = texture(sTexture, uv);\n";
    shader.editor.SetText(text);
    shaderEditorState = &shader;
    for (int line = 0; line < 30; ++line)
        log.AddLog("line %d\n", line);
    const Gradients gradients;
    ui.context()->IO.DisplaySize = ImVec2(1280, 720);
    ui.runFrames(3, uiBuildFrame);
    // Cleared before any check can end the test, because the state is a local. The windows drawn
    // remain in the context to be measured.
    shaderEditorState = nullptr;

    expectEveryControlInReach();
    expectTwoWholeTabs();

    const float line = ImGui::GetTextLineHeightWithSpacing();
    const auto shown = [&](std::string_view prefix)
    {
        for (const ImGuiWindow* window : ui.context()->Windows)
            if (std::string_view(window->Name).starts_with(prefix))
                return window->InnerRect.GetHeight() / line;
        // A window that was not found counts as no lines and fails the checks below.
        return 0.0f;
    };
    EXPECT_GE(shown("Event log/scrolling"), 5.0f) << "lines of the event log";
    EXPECT_GE(shown("Shader Editor/##TextRenderer"), 5.0f) << "lines of the Shader Editor";
    const ImGuiWindow* panel = ImGui::FindWindowByName("ResourcesPanel");
    ASSERT_NE(panel, nullptr);
    const ImGuiTabBar* bar = ui.context()->TabBars.GetByKey(ImHashStr("ResourcesPanelTabs", 0, panel->ID));
    ASSERT_NE(bar, nullptr);
    // Only the height under the tab bar counts, measured in rows of framed controls, which are
    // taller than plain text lines.
    EXPECT_GE((panel->InnerRect.Max.y - bar->BarRect.Max.y) / ImGui::GetFrameHeightWithSpacing(), 5.0f)
        << "rows of the resources";
}
