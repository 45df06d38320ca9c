#pragma once
#include "core/math.h"
#include "engine/api/gpu_buffer.h"
#include "graph/gpu_block.h"

#include <cstdint>
#include <vector>

class Light;
class RenderContext;

constexpr uint32_t kLightRecordCount = 16;
// Elements of the lighting programs' "LightShadowmapSamplers".
constexpr uint32_t kLightShadowmapElements = 8;

// The lighting programs' block of light records, and the struct of one record: a light node's rows fill the
// struct's members by name (`.fills(kLightRecord, "colour")`); the list sets what it derives from the light.
constexpr const char* kLightRecordsBlock = "LightPropertiesBuffer";
constexpr const char* kLightRecord = "LightPropertiesGPU";

// Forms of light rows, converted on the way into the record.
enum LightRecordForm : uint8_t
{
    LightFormTagMask = 1,  // a text of tags to their mask
    LightFormPlane = 2,    // a size's first two components
    LightFormHalfCone = 3, // a cone's full angle in degrees to the cosine of its half
};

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

// What the list decides for a light: its record's flags and the sampler elements of its maps and image (0 where
// it has none, as the shaders read an unused slot).
struct LightSlots
{
    uint32_t flags = 0;
    int32_t shadowmap = 0;
    int32_t reducedShadowmap = 0;
    int32_t projector = 0;
};

// The frame's lights in scene order, and their slots (always 16; unused ones are zero).
extern std::vector<Light*> deferredLightList;
extern std::vector<LightSlots> deferredLightSlots;
// The uploaded records, bound as kLightRecordsBlock.
extern BufferRange deferredLightBuffer;

// Slots are handed out in list order: a light's shadow map, then its reduced map. Projected images count on their
// own, so that two projectors never share an element. One entry per record, past the lights zero.
std::vector<LightSlots> lightSlotsAssign(const std::vector<Light*>& lights);
// The record of one light, packed by name into `element` (one element of the block's "lights"): the settings from
// the rows of the light's owner (none without one), the rest derived from the light and its slots.
GpuBlock lightRecordPack(const BlockLayoutInfo* element, const Light& light, const LightSlots& slots);
// The records of the first 16 lights placed into `layout`, kLightRecordsBlock as a program declares it.
GpuBlock lightRecordsPack(const BlockLayoutInfo* layout, const std::vector<Light*>& lights,
                          const std::vector<LightSlots>& slots);
// The block as the lighting programs' shared declaration lays it out; null when that does not compile.
const BlockLayoutInfo* lightRecordsLayout();

// Rebuilds the list and the records from the lights that are active or cast shadows, and uploads them.
void deferredBuildLightList(const std::vector<Light*>& lights);
// Empties the list and forgets the uploaded range.
void deferredResetLightList();
// The lights' shadow maps, reduced shadow maps and projected images at the array elements their records name:
// "LightShadowmapSamplers", "LightShadowmapCmpSamplers" and "LightProjectorSamplers", whichever the program
// declares. Elements beyond the declared arrays are left to the fallbacks.
void BindLightSamplers(RenderContext& context, const std::vector<Light*>& lights);
