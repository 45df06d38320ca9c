#pragma once
#include <imgui.h>

#include <span>

// Without docking every window shown at the start gets a fixed first-use tile over the main viewport's work area;
// the tiles never overlap, so no window covers the Renderer's. Layout presets and "imgui.ini" still move them.
struct WindowTile
{
    const char* name;
    float left, top, right, bottom; // fractions of the work area
};

std::span<const WindowTile> uiWindowTiles();
// Before Begin: the window's tile as its first-use position and size. A window without a tile is logged
// once and left to the UI library.
void uiPlaceWindow(const char* name);
// Before Begin of a window shown on request (the help text, the render steps): it opens over the middle of the work
// area, at `fraction` of its size, or fitted to its contents when that is zero, and never larger than the area.
void uiPlaceRequestedWindow(ImVec2 fraction = ImVec2(0.0f, 0.0f));
