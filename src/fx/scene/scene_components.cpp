#include "fx/scene/scene_components.h"

#include "fx/scene/camera_node.h"
#include "fx/scene/light_node.h"
#include "fx/scene/material_node.h"
#include "fx/scene/mesh_renderer.h"
#include "fx/scene/multiplexer.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/raymarch_procedural.h"
#include "fx/scene/resource_nodes.h"
#include "fx/scene/scene_player.h"
#include "fx/scene/shadowmap_capture.h"
#include "fx/scene/transform_nodes.h"
#include "graph/component_registry.h"
#include "renderer/layer_scene.h"

void fxSceneRegisterComponents()
{
    componentRegistryRegister({&sceneplayerfx::descriptor, &lightcomponent::descriptor, &camerafx::descriptor,
                               &nullcomponent::descriptor, &multiplexercomponent::descriptor, &scenegroupfx::descriptor,
                               &primitivefx::descriptor, &meshrendererfx::descriptor, &materialnode::descriptor,
                               &resourceimagebufferfx::descriptor, &resourcetexturefx::descriptor,
                               &shadowmapcapturefx::descriptor, &raymarchproceduralfx::descriptor});
    // A layer without a scene player must not drive the camera of another project's player.
    layerSceneSetHooks({[] { currentScenePlayer = nullptr; }, updateSceneplayerCamera});
}
