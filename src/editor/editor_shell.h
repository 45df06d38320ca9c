#pragma once
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ImFont;
struct RenderStepLabel;

// Paths dropped on the window, in drop order; the editor's next frame takes them.
extern std::vector<std::string> uiDroppedFiles;
extern ImFont* uiFont;
extern ImFont* uiSmallFont;

// Which editor windows are shown. The first three are kept per project in "ui_state.json".
extern bool uiShowLogger;
extern bool uiShowGpuQueries;
extern bool uiShowGraphProcessing;
extern bool uiShowHelp;
extern bool uiShowDeferred;
extern bool uiShowSequencer;
extern bool uiShowGradientManager;

extern const char* const kHelpText;

// Creates the editor's long-lived objects once the UI context and its back ends exist.
void uiSetup();
// Builds the editor UI of one frame, with the timeline's project current meanwhile; `inputTime` is when the
// window's input was last polled.
void uiFrame(double inputTime);
// The part of uiFrame after the UI library's new frame: every window in the editor's order.
void uiBuildFrame();
// Space, unless the keyboard belongs to a text field: pauses or resumes the clock and the music.
void uiPauseKey();

// HSV(kind / 10.75, 0.4, value) with alpha equal to its blue: the colour of a component kind.
ImVec4 uiKindColour(int32_t kind, float value);
// The kind colour of a render step's owner; none without an owner or when the owner is gone.
std::optional<ImVec4> uiRenderStepColour(const RenderStepLabel& step);
