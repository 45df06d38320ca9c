#pragma once
#include <cstdint>

// The "Renderer" window's options; made by uiSetup, kept for the run.
struct RendererWindowState
{
    bool dragging = false;           // a mouse drag of the camera is in progress
    bool transformWorldSpace = true; // gizmos work in world axes, else in local axes
    bool grid = false;               // the gizmo kit's grid under the first gizmo
    bool gizmos = true;              // also copied into the first scene player's show-gizmos flag
    bool zoom = false;               // the central half of the image at twice the size
    // Where the image was drawn last (x, y, width, height in screen pixels); zero without an image.
    float imageRect[4] = {};
};
extern RendererWindowState* rendererWindowState;

// The mouse-drag state of the window's click handler: mode 0 none, 1 left button held, 2 right button held,
// and the previous mouse position.
struct EditorClickState
{
    int32_t state = 0;
    float x = 0.0f;
    float y = 0.0f;
};
extern EditorClickState editorClickState;

// state 4 is a press (mode 1 for button 0, 2 for button 2, the position becomes the previous one), 3 a release.
void onEditorMouseClick(int32_t button, int32_t state, int32_t x, int32_t y);

// The rendered image of the current project with camera flight, transform gizmos and Ctrl-click picking.
void uiDrawRendererWindow();
// Arrow keys move the editor project's camera controller: 1 unit a frame, 5 with Shift.
void uiRendererCameraKeys();
// One step of a camera drag to the mouse position (screen pixels): turn with the left button, roll and lift
// with the right.
void uiRendererCameraMouse(int32_t x, int32_t y);
