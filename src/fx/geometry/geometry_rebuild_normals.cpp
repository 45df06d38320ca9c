/*
 * Runs two compute passes over a source geometry to give the output new normals, keeping the
 * source's triangles. The code here is mostly data: a row names the programs, the steps and the
 * limits, and the shared node frame carries them out. The first step adds into the accumulation
 * buffer, one dispatch per source surface, and the second reads the sums for the whole output.
 * Their order in the table is therefore the order of the work.
 */
#include "fx/geometry/geometry_rebuild_normals.h"

namespace
{
using namespace declare;
using F = geometryrebuildnormalsfx;
constexpr const char* kParams = "GeometryRebuildNormalsParamsBuffer";

constexpr CvarDescriptor kCvars[] = {
    Bool(&F::exportFlag, "Export", false),
    ResourceName(&F::objectName, "Object", "", PinTypeObjects),
};

// Steps pick a program by its index here: the first step leaves `program` at 0 and the second sets
// 1, so reordering these entries would swap the passes.
constexpr GeometryProgram kPrograms[] = {{"MAIN_REBUILD_NORMALS_PREPARE_BUFFERS", true},
                                         {"MAIN_REBUILD_NORMALS", true}};
// Only the input indices are bound, since the output draws through the source's own and no index
// buffer is written.
constexpr GeometryStep kSteps[] = {
    {.perSurface = true,
     .groups = 2048,
     .bindings = BindInIndexBuffer | BindAllocatorInfo | BindAccumulation,
     .zeroAccumulationFirst = true},
    {.program = 1,
     .scope = "Render",
     .groups = 2048,
     .bindings = BindAllocatorInfo | BindAccumulation,
     .closingBarriers = 1},
};
} // namespace

const ComponentDescriptor geometryrebuildnormalsfx::descriptor =
    describeComponent<geometryrebuildnormalsfx>({ComponentType::GeometryRebuildNormals, "GeometryRebuildNormals",
                                                 ComponentKind::Geometry, "Geometry: Rebuild Normals"},
                                                kCvars, kGeometryNodePins);
static const ComponentRegistration registration{&geometryrebuildnormalsfx::descriptor};

// The accumulation limit follows from two fields: 64000000 / 12 gives room for 5333333 vertices,
// and a source with more is not served. Change the entry size together with the layout the
// programs use.
const GeometryNodeRow geometryrebuildnormalsfx::row = {
    .className = "geometryrebuildnormalsfx",
    .shaderFile = "shaders/geometry/geometry_rebuild_normals.comp",
    .paramsName = kParams,
    .programs = kPrograms,
    .steps = kSteps,
    .statistics = false,
    .uploadOutput = false,
    .testsPrograms = true,
    .sharesTopology = true,
    .accumulationName = "RebuildNormalsAccumulationBuffer",
    .accumulationBytes = 64000000,
    // Three 32-bit sums a vertex.
    .accumulationEntryBytes = 12,
    .multiSurfaceWarning = "GeometryRebuildNormals: More than one surface in source geometry currently not handled",
};

// Takes nothing from the node, as no cvar feeds the block. With three surfaces the per-surface
// step packs a count of 3 and the indices 0, 1 and 2 in turn.
GpuBlock geometryrebuildnormalsfx::Pack(const geometryrebuildnormalsfx&, const GeometryDispatch& dispatch,
                                        const BlockLayoutInfo* layout)
{
    // Only the Prepare program reads them: the Render pass covers all surfaces at once.
    GpuBlock block(layout, kParams);
    block.set("paramsSurfaceCount", int32_t(dispatch.surfaces)).set("paramsSurface", int32_t(dispatch.surface));
    return block;
}
