#pragma once
#include <cstdint>

// Kept in "ui_state.json" with the window flags of the editor shell.
extern bool uiOpenglDebug; // stored only; nothing reads it

// Reads "{0}/ui_state.json" of the current project, then registers ui_save_cvar_status as a save callback.
void ui_load_cvar_status();
// Save callback: writes the state into the current project's "{0}/ui_state.json".
void ui_save_cvar_status();
// Save callback, editor mode only: the current project's graph and resources, and the global gradients.
void ui_save_graph_status();
