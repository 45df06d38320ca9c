#pragma once
#include <cstdint>

struct SceneRenderSettings;
class RenderContext;
struct ShaderProgram;

// Set by the scene's Screen Space Reflections switch each frame; without it the composite reads a zero SSR target.
extern bool ssrEnabled;

// The composite view (0 the final image) of the project being rendered: the editor supplies it for the project
// it shows; without a source every project gets 0.
using CompositeViewSource = int32_t (*)();
void compositeSetViewSource(CompositeViewSource source);

// The composite program for this run: the full one with the editor (-ui), the simple one in the player.
ShaderProgram* compositeProgram();
// Composites the current frame of the current layer into its final composite texture and, when the settings'
// new-frame blend factor is below 1, resolves it against the history.
void DeferredComposite(const SceneRenderSettings* settings);
