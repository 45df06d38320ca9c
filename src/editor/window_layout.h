#pragma once
#include <imgui.h>

#include <span>
#include <string>
#include <string_view>

// Without docking every window shown at the start gets a fixed first-use tile over the main viewport's work area;
// the tiles never overlap, so no window covers the Renderer's. Layout presets and "imgui.ini" still move them.
struct WindowTile
{
    const char* name;
    float left, top, right, bottom; // fractions of the work area
};

// The tiles for a main window of that size: a window smaller than 1920 x 1080 gets a compact set, laid out so that
// the windows whose rows have a fixed width in pixels still show them at 1280 x 720.
std::span<const WindowTile> uiWindowTiles(ImVec2 display);
// Before Begin: the window's tile as its first-use position and size. A window without a tile is logged
// once and left to the UI library.
void uiPlaceWindow(const char* name);
// Before Begin of a window shown on request (the help text, the render steps): it opens over the middle of the work
// area, at `fraction` of its size, or fitted to its contents when that is zero, and never larger than the area.
void uiPlaceRequestedWindow(ImVec2 fraction = ImVec2(0.0f, 0.0f));

// A layout is kept as arranged, with the size of the main window it was made in (a "[MainWindow][Editor]" entry that
// saved layouts carry); saved layouts hold the arrangement, never a fitted one. Registered once, before the UI library
// reads "imgui.ini".
void uiInstallLayoutSizeRecord();
// Why a layout text (a preset) would place no window as saved: empty, without a window entry that has both a place
// and a size, or cut short in the middle of a line; empty when it is usable.
std::string uiLayoutTextProblem(std::string_view text);
// Once a frame, after the main menu bar and before the other windows: an arrangement that reaches past the main
// window is shown fitted into it, for display only. Along such an axis every window keeps its place in proportion
// to the window the layout was made in; then each is moved wholly inside, in a window of any size. A window that
// grows back shows the arrangement as it was; a window the user moves or resizes meanwhile joins the arrangement
// where it would lie in it. A loaded entry that lies wholly beyond the window the layout was made in, or is larger
// than it, is brought inside it alone (to its first-use tile there), with a line naming it; the arrangement keeps it
// there.
void uiFitLayoutToWindow();
