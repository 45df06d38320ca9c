// A window layout ("imgui.ini" or a preset) from outside: loaded into a window smaller than most layouts, at the
// start and then, when it is usable as a preset, over the windows it placed, and fitted into the window each time.
#include "editor/window_layout.h"
#include "fuzz_support.h"
#include "headless_ui.h"

#include <imgui.h>

#include <cstdint>
#include <string>

namespace
{
void frame(HeadlessUi& ui)
{
    ui.runFrames(1,
                 []
                 {
                     if (ImGui::BeginMainMenuBar())
                         ImGui::EndMainMenuBar();
                     uiFitLayoutToWindow();
                     for (const WindowTile& tile : uiWindowTiles(ImVec2(1920, 1080)))
                     {
                         uiPlaceWindow(tile.name);
                         ImGui::Begin(tile.name);
                         ImGui::End();
                     }
                 });
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeadlessUi ui(ImVec2(1280, 720));
    uiInstallLayoutSizeRecord();
    const std::string text(reinterpret_cast<const char*>(data), size);
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    frame(ui);
    if (uiLayoutTextProblem(text).empty())
    {
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
        frame(ui);
    }
    ImGui::SaveIniSettingsToMemory();
    return 0;
}
