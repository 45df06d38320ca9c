/*
 * Writes a deformed version of the source mesh and, on request, an undeformed copy beside it, in
 * three compute steps. A prepare dispatch per surface flags vertices in a shared remapping buffer,
 * one finalize dispatch sizes and places the output, and a render dispatch per surface writes it.
 * Edits to the modifier chains set a countdown, and BeforePasses rebuilds the prepare and render
 * programs ahead of the steps. The live chains must match the programs in use, so a refused
 * rebuild puts the accepted chains back.
 */
#include "fx/geometry/geometry_copy_deform.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "graph/component_status.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>
#include <unordered_set>

namespace
{
using namespace declare;
using F = geometrycopydeformfx;
constexpr const char* kParams = "GeometryCopyDeformParamsBuffer";

constexpr CvarDescriptor kCvars[] = {
    Bool(&F::exportFlag, "Export", false),
    Bool(&F::createCopy, "Create Copy", true),
    Bool(&F::copyNormal, "Copy Normal", true),
    Bool(&F::copyAlbedo, "Copy Albedo", true),
    Bool(&F::copyUV0, "Copy UV0", true),
    Bool(&F::copyUV1, "Copy UV1", true),
    Bool(&F::copyCustom0, "Copy Custom0", true),
    Bool(&F::copyAll, "Copy All Attributes", true),
    Bool(&F::exportFactor, "Export Factor As Custom0", false).fills(kParams, "copyExportFactor"),
    ResourceName(&F::objectName, "Object", "", PinTypeObjects),
    Text(&F::statistics, "Geometry", "", InfoOnly),
};

constexpr PinDescriptor kPins[] = {
    declare::Output("obj", PinTypeObjects),
    declare::Input("obj", {PinTypeObjects}, false),
    declare::Input("vm copy", {PinTypeModifierFactor}, true),
    declare::Input("vm deform", {PinTypeVertexModifier, PinTypeModifierFactor}, true),
};

// The values index kPrograms and also equal the positions in kSteps, because Pack compares them
// with dispatch.step, which is a step index. Reordering one table alone would give a step the
// wrong surface number and copy flag.
enum : uint8_t
{
    Prepare,
    Finalize,
    Render
};
constexpr GeometryProgram kPrograms[] = {{"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS", true},
                                         {"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE", true},
                                         {"MAIN_COPY_DEFORM_GEOMETRY_RENDER", true}};
constexpr uint16_t kBindings = BindAccumulation | BindTransform | BindModifiers;
// The remapping buffer is zeroed once, before the first surface: each surface flags its own region of it, so
// that every surface renders with its own flags.
constexpr GeometryStep kSteps[] = {
    {.program = Prepare,
     .perSurface = true,
     .groups = 2048,
     .bindings = kBindings | BindIndexBuffers,
     .zeroAccumulationFirst = true},
    {.program = Finalize, .groups = 2048, .bindings = kBindings | BindAllocatorInfo},
    {.program = Render,
     .scope = "Render",
     .perSurface = true,
     .groups = 2048,
     .bindings = kBindings | BindIndexBuffers | BindDeformModifiers,
     .closingBarriers = 1},
};

constexpr const char* kShaderFile = "shaders/geometry/geometry_copy_deform.comp";
constexpr uint64_t kRemapBytes = 16000000;

// Each single copy switch and the semantic bit it sets.
constexpr struct
{
    Cvar F::*cvar;
    uint32_t bit;
} kCopyBits[] = {{&F::copyNormal, 1}, {&F::copyAlbedo, 2}, {&F::copyUV0, 3}, {&F::copyUV1, 4}, {&F::copyCustom0, 6}};

} // namespace

const ComponentDescriptor geometrycopydeformfx::descriptor = describeComponent<geometrycopydeformfx>(
    {ComponentType::GeometryCopyDeform, "GeometryCopyDeform", ComponentKind::Geometry, "Geometry: Copy/Deform"}, kCvars,
    kPins);
static const ComponentRegistration registration{&geometrycopydeformfx::descriptor};

const GeometryNodeRow geometrycopydeformfx::row = {
    .className = "geometrycopydeformfx",
    .shaderFile = kShaderFile,
    .paramsName = kParams,
    .programs = kPrograms,
    .steps = kSteps,
    .clearRecordFirst = true,
    .testsPrograms = true,
    .accumulationName = "Geometry::CopyDeform::VertexRemapping",
    .accumulationBinding = "VertexCopyFlagBuffer",
    .accumulationBytes = kRemapBytes,
    .multiSurfaceWarning = "GeometryCopyDeform: More than one surface in source geometry currently not handled",
    .multiSurfaceLabel = "geometrycopydeformfxrender_frame",
};

GpuBlock geometrycopydeformfx::Pack(const geometrycopydeformfx& node, const GeometryDispatch& dispatch,
                                    const BlockLayoutInfo* layout)
{
    // Bit 0 is set in every mask and each switch adds its own bit: Copy Normal and Copy UV0 give 1
    // + 2 + 8 = 11. Copy All Attributes replaces the result by -1, which has every bit set.
    int32_t mask = 1;
    for (const auto& [cvar, bit] : kCopyBits)
        if ((node.*cvar).isOn())
            mask |= 1 << bit;
    // Prepare and finalize get the flag as soon as the copy chain has bindings, even with Create
    // Copy off; the render step follows the switch alone.
    const bool flagged =
        dispatch.step == Render ? node.createCopy.isOn() : !node.copy.bindings.empty() || node.createCopy.isOn();
    GpuBlock block(layout, kParams);
    block.fill(node)
        .set("copySurfaceCount", int32_t(dispatch.surfaces))
        .set("copySurface", dispatch.step == Finalize ? -1 : int32_t(dispatch.surface))
        .set("copyMask", node.copyAll.isOn() ? -1 : mask)
        .set("copyFlag", flagged ? 1 : 0);
    return block;
}

// The frame keeps pointers to the members' binding lists, not copies, so assigning to deform or
// copy later reaches the next dispatch with no further step.
void geometrycopydeformfx::OnDeclared()
{
    GeometryNode::OnDeclared();
    frame.modifierBindings = &copy.bindings;
    frame.deformModifierBindings = &deform.bindings;
}

void geometrycopydeformfx::PreConfigure() { countdown = 1; }

// A countdown of 1 makes the next BeforePasses rebuild the programs; changes that arrive before
// then share that one rebuild.
void geometrycopydeformfx::PostConfigure()
{
    GeometryNode::PostConfigure();
    countdown = 1;
}

void geometrycopydeformfx::OnInputChanged(int32_t inputPinId)
{
    GeometryNode::OnInputChanged(inputPinId);
    for (const char* chain : {"vm deform", "vm copy"})
        if (const InputPin* input = FindInput(chain); input && input->id == inputPinId)
            countdown = 1;
}

// Runs once the frame's render has found a source object with geometry, which is why the source is
// dereferenced untested below. Rebuilding before the programs are tested lets this same frame use
// the new chains.
void geometrycopydeformfx::BeforePasses()
{
    if (countdown > 0 && --countdown == 0)
        RebuildPrograms();
    for (const VertexModifierProgram* chain : {&deform, &copy})
        if (chain->buildError)
            reportComponentStatus(this, 2, chain->buildErrorMessage);
    // Each surface flags its vertices in its own region after the counters.
    const Object* source = frame.sourceObject(*this);
    // A mesh without surfaces counts as one region. The buffer holds 4000000 words, so one surface
    // allows 4000000 - 256 = 3999744 vertices; with two, each region still spans all vertices and
    // the limit halves to 1999872.
    const uint64_t words = kCopyDeformCounterWords + uint64_t(source->geometry->vertexCount) *
                                                         std::max<size_t>(source->geometry->surfaces.size(), 1);
    const bool over = words * 4 > kRemapBytes;
    if (over && !remapWarned)
        LOG_WARN("render_frame", __LINE__, "<%s>: the source has too many vertices to copy; the copy is left out",
                 name.c_str());
    // Keeping the last result gives one warning when the limit is crossed, and another only after
    // the source has fitted in between.
    remapWarned = over;
}

// Compiles both chains, then replaces the render and prepare programs together or not at all. The
// finalize program takes no chain code and stays the class's shared one.
void geometrycopydeformfx::RebuildPrograms()
{
    eventSinkAddText("Rebuild shader. Inject vertex deform modifiers\n");
    BuildVertexModifierProgram(collectModifierChain(*FindInput("vm deform")), 0, deform);
    eventSinkAddText("Rebuild shader. Inject vertex copy modifiers\n");
    // The copy chain's buffer names continue after the deform chain's.
    BuildVertexModifierProgram(collectModifierChain(*FindInput("vm copy")), int32_t(deform.bindings.size()), copy);
    std::vector<std::pair<uint8_t, ShaderProgram*>> built;
    // The render program binds all that the prepare program binds: built first, it alone meets a refusal.
    for (uint8_t index : {Render, Prepare})
    {
        ShaderDefines defines = {{kPrograms[index].entry, "main"}, {"GPU_THREADS_COUNT", "131072"}};
        if (index == Render)
        {
            defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] = deform.paramsBlock;
            defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = deform.transformBlock;
        }
        if (!copy.transformBlock.empty())
        {
            defines["INLINE_COPY_MODIFIERS_PARAMS_BLOCK"] = copy.paramsBlock;
            defines["INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = copy.transformBlock;
        }
        ShaderProgram* program = shaderCreateComputeProgram(kShaderFile, defines);
        // Only this error rejects the chains. A program with another error is installed, and
        // programsReady then keeps the steps from running.
        if (program && (program->errorFlags & kShaderOverStageLimits))
        {
            // These programs have not been dispatched yet, so they are destroyed at once instead
            // of being retired.
            shaderDestroyProgram(program);
            for (const auto& [builtIndex, builtProgram] : built)
                shaderDestroyProgram(builtProgram);
            RefuseChains();
            return;
        }
        built.emplace_back(index, program);
    }
    for (const auto& [index, program] : built)
        frame.replaceOwnProgram(index, program);
    acceptedDeform = deform;
    acceptedCopy = copy;
}

// Expects the rejected chains still in deform and copy, since the message and the test below read
// them.
void geometrycopydeformfx::RefuseChains()
{
    reportComponentStatus(this, 2,
                          fmt::format("The modifier chains ({0} deform, {1} copy buffers) need more than a shader "
                                      "stage may bind; the previous chains stay",
                                      deform.bindings.size(), copy.bindings.size()));
    // A modifier of the previous chains that is linked no more may have taken its buffer with it: the node then
    // runs the programs without chains.
    std::unordered_set<const GpuBufferHandle*> linked;
    for (const VertexModifierProgram* chain : {&deform, &copy})
        for (const auto& [name, range] : chain->bindings)
            linked.insert(range.buffer);
    // If the accepted chains bind buffers A and B and the new ones A and C, B is missing and the
    // accepted programs cannot stay. With no accepted bindings the test holds at once.
    bool stillLinked = true;
    for (const VertexModifierProgram* chain : {&acceptedDeform, &acceptedCopy})
        for (const auto& [name, range] : chain->bindings)
            stillLinked = stillLinked && linked.contains(range.buffer);
    if (!stillLinked)
    {
        // A null own program makes the frame fall back to the class's shared one, compiled without
        // chain code, so the accepted chains are emptied with it.
        acceptedDeform = acceptedCopy = {};
        for (uint8_t index : {Render, Prepare})
            frame.replaceOwnProgram(index, nullptr);
    }
    // The frame binds from these two, so they have to describe the running programs again.
    deform = acceptedDeform;
    copy = acceptedCopy;
}
