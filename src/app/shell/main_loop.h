#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Project;
struct ImDrawData;
struct TextureHandle;

// Set by the window's close request, by ESC in the player and recorder, by an ending signal, and when the
// production ends.
extern bool appQuit;
// Shown instead of the production output while projects load.
extern TextureHandle* presentOverride;

// Start-up and warm-up ask between their steps: polls the window and sets appQuit once it was asked to close (or
// ESC was pressed in the player or recorder, or an ending signal came). True from then on.
bool appCloseRequested();
// Starts the worker pool that writes recorded frames and compiles shaders; the main loop starts it otherwise.
void taskPoolStart();
void mainLoop();
// What closing the program saves: every project's files through the save callbacks, then the editor's snippets
// when they changed.
void appRunExitSaves(const std::vector<Project*>& projects);
// Acquires a swapchain image and blits the whole image onto it; false when nothing can be presented.
bool presentBlit(TextureHandle* image);
// Draws the UI draw data into a swapchain image; false when nothing can be presented.
bool uiFrameRender(const ImDrawData* drawData);
// Ends the UI frame and draws it into the swapchain; false while the window is minimised.
bool uiPresentFrame();
void framePresent(int32_t frameCount);
// The swapchain image last drawn, top row first, as RGBA bytes of the swapchain's extent.
std::vector<uint8_t> readbackImage();
// Presents the loader image outside the main loop.
void eglutPostRedisplay();
bool isAppInForeground();
