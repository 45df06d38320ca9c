#pragma once
#include <span>

// Without docking every editor window gets a fixed first-use tile over the main viewport's work area; the
// tiles never overlap, so no window covers the Renderer's. Layout presets and "imgui.ini" still move them.
struct WindowTile
{
    const char* name;
    float left, top, right, bottom; // fractions of the work area
};

std::span<const WindowTile> uiWindowTiles();
// Before Begin: the window's tile as its first-use position and size. A window without a tile is logged
// once and left to the UI library.
void uiPlaceWindow(const char* name);
