#pragma once
#include <string>
#include <vector>

struct ImFont;

// Paths dropped on the window, in drop order; the Resource Manager empties it.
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

// Creates the editor's long-lived objects once the UI context and its back ends exist.
void uiSetup();
// Builds the editor UI of one frame, with the timeline's project current meanwhile.
void uiFrame();
