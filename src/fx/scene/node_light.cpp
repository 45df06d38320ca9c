/*
 * Creates, places, replaces and frees the light entity behind a light node. A replacement is put
 * in the node's pointer and output record before consumers are notified, and the old light is
 * destroyed last, so a listener never follows a freed pointer during the switch. Placement copies
 * the node's settings onto the light and passes the near and far planes to its cube faces.
 */
#include "fx/scene/node_light.h"

#include "core/math.h"
#include "engine/api/texture_pool.h"
#include "scene/light.h"

namespace
{
constexpr int32_t kBoxShape = 0;
} // namespace

Light* createNodeLight(NodeLightShape shape, float fov, float range, bool shadows, uint32_t size)
{
    switch (shape)
    {
    case NodeLightShape::Spot:
        return lightCreateSpot(fov, shadows, size, size);
    case NodeLightShape::Directional:
        return lightCreateDirectional(10.0f, 10.0f, shadows, size, size);
    case NodeLightShape::Point:
        // Leaves the switch for the point light below, which also catches a value outside the
        // enum. Only that light uses range, and only the spot uses fov.
        break;
    }
    return lightCreatePoint(range, shadows, size, size);
}

void destroyNodeLight(Light* light)
{
    if (!light)
        return;
    for (Light* face : light->children)
        delete face;
    // A pooled shadow map goes back to the pool rather than staying marked in use.
    cachedTextureRelease(light->shadowMaps[0]);
    cachedTextureRelease(light->reducedShadowMaps[0]);
    delete light;
}

void replaceNodeLight(EngineComponent& owner, Light*& light, LightResource& record, Light* fresh)
{
    // On a node's first light old is null: nobody is notified, and destroyNodeLight returns at
    // once.
    Light* old = light;
    fresh->lightOwner = &owner;
    light = fresh;
    record.light = fresh;
    // Consumers drop the old entity when they hear of the new one; only then is it freed.
    if (old && !owner.allOutputs.empty())
        notifyOutputChanged(owner.allOutputs.front()->id);
    destroyNodeLight(old);
}

void placeNodeLight(Light& light, const Cvar& position, const Cvar& rotation, const Cvar& fov, const Cvar& culling,
                    const Cvar& dimensions, const Cvar& excludedTags, float zNear, float zFar)
{
    light.fov = fov.asFloat();
    light.position = position.asVec3();
    light.rotation = rotation.asVec3();
    light.shadowExcludedTags = excludedTags.string_value;
    // A setting of 0 or less culls nothing, 1 culls front faces and 2 back faces; 3 or more leaves
    // the light's current mode alone.
    const int32_t cull = culling.asInt();
    if (cull < 1)
        light.cullMode = CullMode::None;
    else if (cull == 1)
        light.cullMode = CullMode::Front;
    else if (cull == 2)
        light.cullMode = CullMode::Back;
    if (light.lightType == LightTypeDirectional)
    {
        const vec3 size = dimensions.asVec3();
        // Overrides the fov copied above, as a directional light is sized by its width and height;
        // the z of dimensions is not used.
        light.fov = 0.0f;
        light.orthoWidth = size.x;
        light.orthoHeight = size.y;
    }
    light.zNear = zNear;
    light.zFar = zFar;
    for (Light* face : light.faceLights)
        if (face)
        {
            face->zNear = zNear;
            face->zFar = zFar;
        }
}

void pushNodeLightBoxGizmo(EngineComponent* owner, const Light& light, const Matrix& local, const Matrix& itemMatrix,
                           const Cvar& dimensions)
{
    const float dx = dimensions.asVec3().x;
    const float dy = dimensions.asVec3().y;
    // Minimum corner first, then maximum. Dimensions of 10 by 6 with a far plane at 50 give -5,
    // -3, 0 and 5, 3, 50, so the box is centred across the light and starts at it.
    const float bounds[6] = {-dx / 2, -dy / 2, 0.0f, dx / 2, dy / 2, light.zFar};
    renderPushTransformGizmo(owner, -1, nullptr, local, itemMatrix, bounds, kBoxShape);
}
