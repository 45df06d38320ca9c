/*
 * Builds spot, point and directional lights, whose shadow-map size also sets their aspect. Each
 * creator takes the common fields from newLight and then adds what its type needs. A point light
 * with cube shadows also gets six spot lights, listed both in children and in faceLights.
 */
#include "scene/light.h"

Light::Light() { kind = EntityKindLight; }

namespace
{
// A zero height would make the aspect infinite or NaN; zero instead lets the projection report it.
float aspectOf(uint32_t width, uint32_t height) { return height ? float(width) / float(height) : 0.0f; }

Light* newLight(LightType type, float fov, uint32_t width, uint32_t height, float zFar, const char* name)
{
    Light* light = new Light();
    light->lightType = type;
    light->fov = fov;
    light->aspect = aspectOf(width, height);
    light->zNear = 0.1f;
    light->zFar = zFar;
    light->active = true;
    light->shadowMapWidth = width;
    light->shadowMapHeight = height;
    light->name = name;
    return light;
}
} // namespace

Light* lightCreateSpot(float fov, bool castShadows, uint32_t width, uint32_t height)
{
    Light* light = newLight(LightTypeSpot, fov, width, height, 1000.0f, "LightSpot");
    light->castShadows = castShadows;
    return light;
}

Light* lightCreatePoint(float range, bool cubeShadows, uint32_t width, uint32_t height)
{
    Light* light = newLight(LightTypePoint, 90.0f, width, height, range, "LightPoint");
    // With cube shadows the parent starts inactive, and so do its six faces below; without them it
    // is active and has no children.
    light->active = !cubeShadows;
    if (!cubeShadows)
        return light;
    // The index here is also the index in faceLights, so reordering the rows changes which face a
    // slot holds.
    static const vec3 faceRotations[6] = {{0, -90, 0},   {0, 90, 0},    {90, 0, 180},
                                          {-90, 0, 180}, {180, 0, 180}, {0, 0, 0}};
    for (int i = 0; i < 6; ++i)
    {
        // Six views of 90 degrees close the full sphere when width equals height, which makes the
        // aspect 1.
        Light* face = lightCreateSpot(90.0f, true, width, height);
        face->active = false;
        face->rotation = faceRotations[i];
        light->children.push_back(face);
        light->faceLights[i] = face;
    }
    return light;
}

Light* lightCreateDirectional(float orthoWidth, float orthoHeight, bool castShadows, uint32_t width, uint32_t height)
{
    Light* light = newLight(LightTypeDirectional, 0.0f, width, height, 1000.0f, "Lightdirectional");
    light->castShadows = castShadows;
    light->orthoWidth = orthoWidth;
    light->orthoHeight = orthoHeight;
    return light;
}
