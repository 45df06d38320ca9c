#include "fx/geometry/geometry_mirror.h"

#include <cstring>

namespace
{
using namespace declare;
using F = geometrymirrorfx;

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

const ComponentDescriptor geometrymirrorfx::descriptor =
    describeComponent<geometrymirrorfx>(ComponentType::GeometryMirror, kCvars, kGeometryNodePins);

const GeometryNodeRow geometrymirrorfx::row = {
    .className = "geometrymirrorfx",
    .shaderFile = "shaders/geometry/geometry_mirror.comp",
    .paramsName = "GeometryMirrorParamsBuffer",
    .programs = kPrograms,
    .steps = kSteps,
};

vec4 geometryMirrorPlane(const Matrix& m)
{
    const float n[3] = {m.m[1], m.m[5], m.m[9]};
    return {n[0], n[1], n[2], n[0] * m.m[3] + n[1] * m.m[7] + n[2] * m.m[11]};
}

GeometryParams geometrymirrorfx::Pack(const geometrymirrorfx&, const GeometryDispatch& dispatch)
{
    GeometryParams params;
    params.bytes = 32;
    const vec4 plane = geometryMirrorPlane(*dispatch.itemMatrix);
    memcpy(params.words, &plane, 16);
    // The output's storage is placed on the GPU: the CPU knows no capacity and no vertex count.
    params.words[4] = 0;
    params.words[5] = 0;
    params.words[6] = dispatch.surfaces;
    params.words[7] = dispatch.surface;
    return params;
}
