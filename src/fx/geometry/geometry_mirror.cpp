/*
 * Reflects the source mesh in a plane, using two compute passes with an allocation between them.
 * The first pass prepares the output's record, the allocator then places the storage, and the
 * second pass writes the mirrored surfaces. Pack derives the plane from the item's matrix for each
 * dispatch.
 */
#include "fx/geometry/geometry_mirror.h"

namespace
{
using namespace declare;
using F = geometrymirrorfx;
constexpr const char* kParams = "GeometryMirrorParamsBuffer";

// Stored and shown; the node always reflects.
const char* const kMirroringTypes[] = {"Reflect", "Refract (not implemented)", nullptr};

constexpr CvarDescriptor kCvars[] = {
    Enum(&F::mirroringType, "Mirroring Type", kMirroringTypes, 0),
    Bool(&F::exportFlag, "Export", false),
    Vec3(&F::position, "Position", {0, 0, 0}, Animatable),
    Vec3(&F::rotation, "Rotation", {0, 0, 0}, Animatable),
    ResourceName(&F::objectName, "Object", "", PinTypeObjects),
    Text(&F::statistics, "Geometry", "", InfoOnly),
};

constexpr GeometryProgram kPrograms[] = {{"MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS"}, {"MAIN_MIRROR_GEOMETRY"}};
// The order matters: the allocation works from the record that the first pass fills, and the
// second pass writes into the storage it assigns. The first step names no program and so uses
// entry 0.
constexpr GeometryStep kSteps[] = {
    {.perSurface = true, .groups = 128, .bindings = BindIndexBuffers, .clearRecordWhenBegun = true},
    {.allocate = true},
    {.program = 1,
     .scope = "Render",
     .perSurface = true,
     .groups = 128,
     .bindings = BindIndexBuffers,
     .closingBarriers = 1},
};
} // namespace

const ComponentDescriptor geometrymirrorfx::descriptor = describeComponent<geometrymirrorfx>(
    {ComponentType::GeometryMirror, "GeometryMirror", ComponentKind::Geometry, "Geometry: Mirror"}, kCvars,
    kGeometryNodePins);
static const ComponentRegistration registration{&geometrymirrorfx::descriptor};

const GeometryNodeRow geometrymirrorfx::row = {
    .className = "geometrymirrorfx",
    .shaderFile = "shaders/geometry/geometry_mirror.comp",
    .paramsName = kParams,
    .programs = kPrograms,
    .steps = kSteps,
};

// The matrix keeps its translation in elements 3, 7 and 11. Identity with a translation of (0, 2,
// 0) gives n = (0, 1, 0) and w = 1 x 2 = 2, the plane y = 2. The normal is not normalised here, so
// a scaled matrix would scale both n and w.
vec4 geometryMirrorPlane(const Matrix& m)
{
    const float n[3] = {m.m[1], m.m[5], m.m[9]};
    return {n[0], n[1], n[2], n[0] * m.m[3] + n[1] * m.m[7] + n[2] * m.m[11]};
}

GpuBlock geometrymirrorfx::Pack(const geometrymirrorfx&, const GeometryDispatch& dispatch,
                                const BlockLayoutInfo* layout)
{
    GpuBlock block(layout, kParams);
    // The output's storage is placed on the GPU: the CPU knows no capacity and no vertex count.
    block.set("mirrorPlane", geometryMirrorPlane(*dispatch.itemMatrix))
        .set("mirrorCpuTriangleCapacity", 0)
        .set("mirrorCpuVertexCount", 0)
        .set("mirrorSurfaceCount", int32_t(dispatch.surfaces))
        .set("mirrorSurface", int32_t(dispatch.surface));
    return block;
}
