#include "fx/scene/scene_components.h"

#include "fx/scene/scene_player.h"
#include "renderer/layer_scene.h"
#include "renderer/step_list.h"

void fxSceneInstallHooks()
{
    // A layer without a scene player must not drive the camera of another project's player.
    layerSceneSetHooks({[] { currentScenePlayer = nullptr; }, updateSceneplayerCamera});
    stepListSetSceneHook(enterScenePlayerSteps);
}
