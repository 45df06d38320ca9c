/*
 * Times one headless frame of a text editor that holds 50 or 5,000 generated shader lines and an
 * error marker. The text and marker are set once; each iteration then moves the cursor and draws a
 * single frame.
 */
#include "headless_ui.h"
#include "platform/text_editor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
std::string glslLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "    vec3 colour" + std::to_string(i) + " = mix(a, b, float(i) * 0.25); // step\n";
    return text;
}

// One editor frame with the cursor moving, in a 500 x 400 window; the range argument is the line count.
void TextEditorFrame(benchmark::State& state)
{
    HeadlessUi ui;
    TextEditor editor;
    editor.SetText(glslLines(int(state.range(0))));
    editor.SetErrorMarkers({{3, "error"}});
    const auto frame = [&editor]
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 400));
        ImGui::Begin("Shader Editor");
        ImGui::BeginChild("##TextRenderer", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysHorizontalScrollbar);
        // This focuses the current window, so it has to stand between BeginChild and EndChild to
        // reach the child that holds the text.
        ImGui::SetWindowFocus();
        editor.Render();
        ImGui::EndChild();
        ImGui::End();
    };
    for (auto _ : state)
    {
        editor.MoveDown(1, false);
        ui.runFrames(1, frame);
    }
}
BENCHMARK(TextEditorFrame)->Arg(50)->Arg(5000);
} // namespace
