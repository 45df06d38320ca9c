// The GLSL text editor over outside shader text: the bytes up to the first NUL are the text, each byte after it
// one editing step; the editor lays out a frame after every few steps.
#include "fuzz_support.h"
#include "headless_ui.h"
#include "platform/text_editor.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
constexpr size_t kPastedTextBudget = size_t(1) << 16;

size_t textBytes(const TextEditor& editor)
{
    size_t bytes = 0;
    for (const std::string& line : editor.GetLines())
        bytes += line.size() + 1;
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HeadlessUi ui(ImVec2(640, 480));
    // Every input starts from an empty clipboard: what earlier inputs cut must not make this one slow.
    ImGui::SetClipboardText("");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    TextEditor editor;
    editor.SetText(input.substr(0, split));
    editor.SetErrorMarkers({{1, "first"}, {3, "third"}});
    const auto frame = [&editor]
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("text");
        ImGui::SetWindowFocus();
        editor.Render();
        ImGui::End();
    };
    ui.runFrames(1, frame);
    const std::string steps = split == std::string::npos ? std::string() : input.substr(split + 1);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const uint8_t step = uint8_t(steps[i]);
        const bool select = step & 0x80;
        switch (step & 0x0F)
        {
        case 0:
            editor.MoveLeft(select);
            break;
        case 1:
            editor.MoveRight(select);
            break;
        case 2:
            editor.MoveUp(1 + (step >> 4 & 7), select);
            break;
        case 3:
            editor.MoveDown(1 + (step >> 4 & 7), select);
            break;
        case 4:
            editor.MoveHome(select);
            break;
        case 5:
            editor.MoveEnd(select);
            break;
        case 6:
            editor.Backspace();
            break;
        case 7:
            editor.Delete();
            break;
        case 8:
            editor.InsertText("\n");
            break;
        case 9:
            editor.InsertText(std::string(1, char(0x20 + (step >> 4))));
            break;
        case 10:
            editor.Cut();
            break;
        case 11:
            // Cutting everything and pasting it twice doubles the text: a few steps would ask for gigabytes.
            if (textBytes(editor) < kPastedTextBudget)
                editor.Paste();
            break;
        case 12:
            editor.SelectAll();
            break;
        case 13:
            editor.SetCursorPosition({int32_t(step >> 4) - 2, int32_t(step >> 2) - 9});
            break;
        default:
            ui.runFrames(1, frame);
            break;
        }
        const TextEditor::Coordinates at = editor.GetCursorPosition();
        if (at.line < 0 || size_t(at.line) >= editor.GetLines().size() || at.column < 0 ||
            size_t(at.column) > editor.GetLines()[at.line].size())
            abort();
    }
    ui.runFrames(1, frame);
    return 0;
}
