/*
 * Poses a glTF skeleton on the CPU and passes its skinning matrices to the GPU. Nodes reset to
 * rest, are animated, become world matrices through propagateJointMatrices and then take the
 * inverse bind matrices, all in the same local field, so the order is fixed.
 */
#include "renderer/object_skinning.h"

#include "engine/api/gpu_skinning.h"
#include "renderer/effect_bindings.h"
#include "scene/gltf_scene.h"
#include "scene/object.h"

#include <vector>

void propagateJointMatrices(GltfNode* node)
{
    for (GltfNode* child : node->children)
    {
        mat4MulSafe(&child->local, &child->local, &node->local);
        propagateJointMatrices(child);
    }
}

void applySkinning(Object* object, int32_t slot, float time)
{
    GltfScene* scene = object ? object->gltfScene : nullptr;
    if (!scene || scene->skins.empty() || scene->animations.empty() || !object->geometry)
        return;
    // The previous call left world or skinning matrices in local; nodes the animation does not
    // write would accumulate them.
    for (GltfNode* node : scene->nodes)
        node->local = node->rest;
    animationEvaluate(scene->animations.front(), time);
    for (GltfNode* root : scene->roots)
        propagateJointMatrices(root);

    const GltfSkin* skin = scene->skins.front();
    scene->jointPalette.resize(skin->joints.size());
    // Reused between calls: skinning runs every frame.
    static std::vector<Matrix> skinning;
    skinning.resize(skin->joints.size());
    for (size_t j = 0; j < skin->joints.size(); ++j)
    {
        GltfNode* joint = skin->joints[j];
        if (!joint)
        {
            mat4Identity(&skinning[j]);
            continue;
        }
        // The product lands in the second argument: the palette keeps the world matrix while local
        // becomes the skinning matrix.
        scene->jointPalette[j] = joint->local;
        mat4MulSafe(&skin->inverseBindMatrices[j], &joint->local, &scene->jointPalette[j]);
        skinning[j] = joint->local;
    }
    BufferBindings bindings;
    fxBindGeometryInformation(bindings, object->geometry);
    applySkinningPalette(bindings, object->geometry->vertexCount, uint32_t(object->geometry->cardCount), slot,
                         skinning);
}
