#include "fx/geometry/geometry_subdivide.h"

#include "core/event_sink.h"
#include "fx/geometry/modifier_factor_baking.h"
#include "graph/component_status.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <bit>

namespace
{
using namespace declare;
using F = geometrysubdividefx;
constexpr const char* kParams = "GeometrySubdivideParamsBuffer";

constexpr CvarDescriptor kCvars[] = {
    Bool(&F::exportFlag, "Export", false),
    ResourceName(&F::objectName, "Object", "", PinTypeObjects),
    Bool(&F::dense, "Dense Tesselation", false),
    Bool(&F::copyNormal, "Copy Normal", true),
    Bool(&F::copyAlbedo, "Copy Albedo", true),
    Bool(&F::copyUV0, "Copy UV0", true),
    Bool(&F::copyUV1, "Copy UV1", true),
    Bool(&F::copyCustom0, "Copy Custom0", true),
    Bool(&F::copyCustom1, "Copy Custom1", true),
    Bool(&F::copyAll, "Copy All Attributes", true),
    Bool(&F::exportFactor, "Export Factor As Custom0", false).fills(kParams, "subdivideExportFactor"),
    Text(&F::statistics, "Geometry", "", InfoOnly),
};

constexpr PinDescriptor kPins[] = {
    declare::Output("obj", PinTypeObjects),
    declare::Input("obj", {PinTypeObjects}, false),
    declare::Input("mf", {PinTypeModifierFactor}, true),
};

enum : uint8_t
{
    Prepare,
    Finalize,
    Render
};
constexpr GeometryProgram kPrograms[] = {{"MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS", true},
                                         {"MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", true},
                                         {"MAIN_SUBDIVIDE_GEOMETRY", true}};
constexpr uint8_t kSurfaceBindings = BindIndexBuffers | BindEdgeHashMap | BindModifiers;
constexpr GeometryStep kSteps[] = {
    {.program = Prepare, .perSurface = true, .groups = 2048, .bindings = kSurfaceBindings},
    {.program = Finalize, .scope = nullptr, .bindings = BindEdgeHashMap},
    {.allocate = true},
    {.program = Render,
     .scope = "Render",
     .perSurface = true,
     .groups = 2048,
     .bindings = kSurfaceBindings,
     .closingBarriers = 1},
};
constexpr size_t kFinalizeStep = 1;

constexpr const char* kShaderFile = "shaders/geometry/geometry_subdivide.comp";
constexpr const char* kDenseShaderFile = "shaders/geometry/geometry_subdivide_dense.comp";
// Frames between a change of the factor chain (or a reordering of its links) and the rebuild of the programs.
constexpr int32_t kRebuildDelay = 50;

// Each single copy switch and the semantic bit it sets.
constexpr struct
{
    Cvar F::*cvar;
    uint32_t bit;
} kCopyBits[] = {{&F::copyNormal, 1}, {&F::copyAlbedo, 2},  {&F::copyUV0, 3},
                 {&F::copyUV1, 4},    {&F::copyCustom0, 6}, {&F::copyCustom1, 7}};

} // namespace

const ComponentDescriptor geometrysubdividefx::descriptor = describeComponent<geometrysubdividefx>(
    {ComponentType::GeometrySubdivide, "GeometrySubdivide", ComponentKind::Geometry, "Geometry: Subdivide"}, kCvars,
    kPins);
static const ComponentRegistration registration{&geometrysubdividefx::descriptor};

const GeometryNodeRow geometrysubdividefx::row = {
    .className = "geometrysubdividefx",
    .shaderFile = kShaderFile,
    .paramsName = kParams,
    .programs = kPrograms,
    .steps = kSteps,
    .testsPrograms = true,
    .multiSurfaceWarning = "GeometrySubdivide: More than one surface in source geometry currently not handled",
};

geometrysubdividefx::~geometrysubdividefx()
{
    gpubufferRelease(edgeMap.keys);
    gpubufferRelease(edgeMap.values);
}

GpuBlock geometrysubdividefx::Pack(const geometrysubdividefx& node, const GeometryDispatch& dispatch,
                                   const BlockLayoutInfo* layout)
{
    const bool finalize = dispatch.step == kFinalizeStep;
    int32_t mask = 1;
    for (const auto& [cvar, bit] : kCopyBits)
        if ((node.*cvar).isOn())
            mask |= 1 << bit;
    GpuBlock block(layout, kParams);
    // The output's storage is placed on the GPU: the CPU reserves no triangles for it.
    block.fill(node)
        .set("subdivideCpuTriangleCapacity", finalize ? -1 : 0)
        .set("subdivideSurfaceCount", int32_t(dispatch.surfaces))
        .set("subdivideSurface", finalize ? -1 : int32_t(dispatch.surface))
        .set("subdivideCopyMask", node.copyAll.isOn() ? -1 : mask);
    return block;
}

void geometrysubdividefx::OnDeclared()
{
    GeometryNode::OnDeclared();
    edgeMap.Init("MeshSubdivideEdgeHashMap");
    frame.edgeMap = &edgeMap;
    frame.modifierBindings = &modifiers.bindings;
}

void geometrysubdividefx::PreConfigure() { countdown = kRebuildDelay; }

void geometrysubdividefx::PostConfigure()
{
    GeometryNode::PostConfigure();
    // A configured node (loaded, added, pasted) is no burst of edits: its first frame is built with its chain.
    countdown = 1;
}

void geometrysubdividefx::OnInputChanged(int32_t inputPinId)
{
    GeometryNode::OnInputChanged(inputPinId);
    if (const InputPin* mf = FindInput("mf"); mf && mf->id == inputPinId)
        countdown = kRebuildDelay;
}

void geometrysubdividefx::VariableResourceModified(Cvar* cvar)
{
    GeometryNode::VariableResourceModified(cvar);
    // The programs of the other file are built in the next frame.
    if (cvar == &dense)
        countdown = 1;
}

void geometrysubdividefx::BeforePasses()
{
    // Room for three edges a triangle at two thirds load (a closed mesh has one and a half): clearing the map costs
    // as much as the source is big.
    if (const Object* source = frame.sourceObject(*this); source && source->geometry)
    {
        const uint64_t edges = 3ull * geometryTriangleCount(source->geometry);
        const int32_t slots =
            int32_t(std::clamp<uint64_t>(std::bit_ceil(edges + edges / 2), 1024, GPUHashMap::kOwnCapacity));
        if (slots != edgeMap.slotsInUse)
            edgeMap.Setup(slots);
    }
    edgeMap.Clear();
    gpubufferClear(frame.geometry->gpuRecord);
    // Before the program test: a chain whose programs failed to compile is built again when the countdown next
    // ends, instead of leaving the node without output until a reload.
    if (countdown > 0 && --countdown == 0)
        RebuildPrograms();
    if (modifiers.buildError)
        reportComponentStatus(this, 2, modifiers.buildErrorMessage);
}

void geometrysubdividefx::RebuildPrograms()
{
    eventSinkAddText("Rebuild shader. Inject vertex modifiers\n");
    BuildVertexModifierProgram(collectModifierChain(*FindInput("mf")), 0, modifiers);
    const char* file = dense.isOn() ? kDenseShaderFile : kShaderFile;
    for (uint8_t index : {Prepare, Render})
    {
        ShaderDefines defines = frame.program(index)->defines;
        defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] = modifiers.paramsBlock;
        defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = modifiers.transformBlock;
        frame.replaceOwnProgram(index, shaderCreateComputeProgram(file, defines));
    }
}

void geometrysubdividefx::AfterPasses()
{
    if (exportFactor.isOn())
        EvaluateAndStoreModifierFactor(frame.geometry, &modifiers);
}
