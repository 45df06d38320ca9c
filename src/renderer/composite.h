#pragma once
#include <cstdint>

struct BlockLayoutInfo;
class GpuBlock;
struct SceneRenderSettings;
class RenderContext;
struct ShaderProgram;

// Set by the scene's Screen Space Reflections switch each frame; without it the composite reads a zero SSR target.
extern bool ssrEnabled;

class Project;

// The project the editor shows: only its frames show the editor's composite view (compositeDebugView); every
// other project, and every project without an editor, gets the final image.
using CompositeProjectSource = Project* (*)();
void compositeSetEditorProjectSource(CompositeProjectSource source);

// The composite program for this run: the full one with the editor (-ui), the simple one in the player.
ShaderProgram* compositeProgram();
// The program that composites a frame with these settings: in the player, one built without the inputs that
// leave this frame unchanged (targets holding their clear value, the scene fog without blend); else
// compositeProgram().
ShaderProgram* compositeProgramFor(const SceneRenderSettings& settings);
inline constexpr const char* kCompositeParamsBlock = "CompositeParamsBuffer";
// The composite's own parameters: the view it shows (0 the composite itself) and the width of the ray-traced
// images over the G-buffer's.
GpuBlock compositeParams(const BlockLayoutInfo* layout, int32_t view, float raytraceScale);
// Composites the current frame of the current layer into its final composite texture and, when the settings'
// new-frame blend factor is below 1, resolves it against the history.
void DeferredComposite(const SceneRenderSettings* settings);
