#pragma once

// Window layouts are the UI library's settings text in the working folder: "imgui.ini" and three presets
// saved with Shift+F9/F10/F11 and recalled with F9/F10/F11.

// At the start of a frame, before the UI frame begins: applies the preset asked for in the previous frame.
void uiLoadPendingLayoutPreset();
// Inside the UI frame: saves a preset, or asks for one to be loaded at the start of the next frame.
void uiLayoutPresetKeys();
