/*
 * Records one compute pass that applies a joint palette to a geometry's vertices. The caller
 * supplies the geometry bindings, and a header and the matrices are packed into one parameter
 * buffer shared by all calls. That buffer and the program are created on the first call, so
 * skinningParamsBuffer returns null before it.
 */
#include "engine/api/gpu_skinning.h"

#include "core/log.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cstring>

namespace
{
ShaderProgram* skinningProgram = nullptr;
GpuBufferHandle* paramsBuffer = nullptr;
constexpr uint32_t kVerticesPerGroup = 32;

void makeSkinningObjects()
{
    // The buffer stands for both objects, so the program is created once too.
    if (paramsBuffer)
        return;
    skinningProgram = shaderCreateComputeProgram("shaders/materials/geom_apply_skinning.comp", {});
    paramsBuffer = gpubufferCreate("ApplySkinningParamsBuffer", kSkinningParamsBytes);
}
} // namespace

GpuBufferHandle* skinningParamsBuffer() { return paramsBuffer; }

void applySkinningPalette(const BufferBindings& geometry, uint32_t vertexCount, uint32_t cardCount, int32_t slot,
                          const std::vector<Matrix>& skinningMatrices)
{
    makeSkinningObjects();
    RenderContext context;
    if (!BeginRenderCompute(context, skinningProgram))
        return;

    uint32_t joints = uint32_t(skinningMatrices.size());
    if (joints > kSkinningMaxJoints)
    {
        LOG_WARN("applySkinningPalette", __LINE__, "%u joints, the palette holds %u: the others are not uploaded",
                 joints, kSkinningMaxJoints);
        joints = kSkinningMaxJoints;
    }
    // A slot outside the geometry's cards would write past its attribute buffers.
    const uint32_t lastCard = cardCount > 0 ? cardCount - 1 : 0;
    // Negative slots become 0 before the cast, which would otherwise turn them into huge values.
    // With 4 cards, slot 7 becomes 3 and slot -1 becomes 0.
    const SkinningParamsHeader header = {vertexCount, std::min(uint32_t(std::max(slot, 0)), lastCard), {}};
    uint8_t* shadow = paramsBuffer->shadow.get();
    memcpy(shadow, &header, sizeof(header));
    memcpy(shadow + sizeof(header), skinningMatrices.data(), 64ull * joints);
    // Uploads just the filled part; matrices beyond the joint count keep their earlier contents.
    gpubufferUpdateRange(context, paramsBuffer, 0, sizeof(header) + 64ull * joints, shadow);

    BufferBindings bindings = geometry;
    bindings["ApplySkinningParamsBuffer"] = {paramsBuffer, uint32_t(paramsBuffer->size), 0};
    BindBuffers(context, bindings);
    // Rounds up so that a partial group still runs: 33 vertices take 2 groups.
    Dispatch(context, (vertexCount + kVerticesPerGroup - 1) / kVerticesPerGroup, 1, 1);
    // Whatever draws or reads the skinned vertices next must see them.
    BarrierBoundResources(context);
    EndRender(context);
}
