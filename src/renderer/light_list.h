#pragma once
#include "core/math.h"
#include "engine/api/gpu_buffer.h"

#include <cstdint>
#include <vector>

class Light;
class RenderContext;

constexpr uint32_t kLightRecordCount = 16;
// Elements of the lighting programs' "LightShadowmapSamplers".
constexpr uint32_t kLightShadowmapElements = 8;

// One light as the shaders read it ("LightPropertiesBuffer" element, scalar layout, 720 bytes).
struct LightRecord
{
    float colour[4];
    float direction[3];
    float position[3];
    float axisY[3];
    float axisX[3];
    float areaSize[2];
    uint32_t lightingExclusionMask;
    float intensity;
    float range;
    float cosHalfAngle;
    float roughnessModifier;
    uint32_t area;
    uint32_t flags;
    int32_t projectorSlot;
    float projectedImageIntensity;
    int32_t reducedShadowmapSlot;
    int32_t shadowmapSlots[4];
    float reserved[4];
    Matrix view;
    Matrix shadowMatrices[4];
    Matrix shadowViewMatrices[4];
};
static_assert(sizeof(LightRecord) == 720);

enum LightRecordFlags : uint32_t
{
    LightFlagDirectional = 1u << 0,
    LightFlagSpot = 1u << 1,
    LightFlagPoint = 1u << 2,
    LightFlagCastsShadows = 1u << 3,
    LightFlagProjectedImage = 1u << 4,
    LightFlagArea = 1u << 5,
    LightFlagVolumetric = 1u << 6,
    LightFlagLocal = 1u << 7, // spot and point lights
};

// The frame's lights in scene order, and one record per light slot (always 16; unused ones are zero).
extern std::vector<Light*> deferredLightList;
extern std::vector<LightRecord> deferredLightRecords;
// The uploaded records, bound as "LightPropertiesBuffer".
extern BufferRange deferredLightBuffer;

// Rebuilds the list and the records from the lights that are active or cast shadows, and uploads them.
void deferredBuildLightList(const std::vector<Light*>& lights);
// Empties the list and forgets the uploaded range.
void deferredResetLightList();
// The lights' shadow maps, reduced shadow maps and projected images at the array elements their records name:
// "LightShadowmapSamplers", "LightShadowmapCmpSamplers" and "LightProjectorSamplers", whichever the program
// declares. Elements beyond the declared arrays are left to the fallbacks.
void BindLightSamplers(RenderContext& context, const std::vector<Light*>& lights);
