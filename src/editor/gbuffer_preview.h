#pragma once
#include <imgui.h>

#include <cstdint>

struct DeferredRendererState;
struct ShaderProgram;
struct TextureHandle;

// The "Deferred" window: thumbnails of one layer's G-buffer and lighting targets.
constexpr int32_t kPreviewWidth = 768;
constexpr int32_t kPreviewHeight = 432;

// Made by uiSetup.
extern ShaderProgram* uiNormalDecodeProgram;

// Decodes the state's normal target into "UITexturePreview" (made on first use) and returns it; the pass is
// skipped while the program is not ready.
TextureHandle* uiDecodeNormals(DeferredRendererState* state);
// Step 8 of the frame; does nothing while the window is closed or the project renders no layer.
void uiDrawGBufferPreview();
