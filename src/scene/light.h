#pragma once
#include "engine/api/render_state.h"
#include "scene/camera.h"

#include <vector>

struct TextureHandle;

enum LightType : int32_t
{
    LightTypeDirectional = 0,
    LightTypeSpot = 1,
    LightTypePoint = 2,
};

// A camera that emits light and may cast shadows. Only element 0 of the shadow arrays is used. What only the
// shaders read of a light (its colour, roughness modifier, ...) comes from its owner's rows.
class Light : public Camera
{
  public:
    Light();

    Matrix shadowMatrices[4] = {};
    TextureHandle* shadowMaps[4] = {};
    TextureHandle* reducedShadowMaps[4] = {};
    int32_t shadowMapCount = 1;
    LightType lightType = LightTypeDirectional;
    TextureHandle* projectedImage = nullptr;
    bool active = false;
    bool castShadows = false;
    bool volumetric = false;
    bool area = false;
    float orthoWidth = 0.0f;
    float orthoHeight = 0.0f;
    uint32_t shadowMapWidth = 0;
    uint32_t shadowMapHeight = 0;
    CullMode cullMode = CullMode::Back; // of shadow-map rendering
    float intensity = 0.0f;             // the frame lights only lights above zero
    std::string shadowExcludedTags;
    Light* faceLights[6] = {}; // cube-shadow faces of a point light; not owned
    EngineComponent* lightOwner = nullptr;
    std::vector<Light*> children; // the same face lights, in creation order
};

Light* lightCreateSpot(float fov, bool castShadows, uint32_t width, uint32_t height);
Light* lightCreatePoint(float range, bool cubeShadows, uint32_t width, uint32_t height);
Light* lightCreateDirectional(float orthoWidth, float orthoHeight, bool castShadows, uint32_t width, uint32_t height);
