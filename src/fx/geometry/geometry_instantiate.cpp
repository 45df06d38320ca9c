/*
 * Repeats the source mesh for the instances of a linked set, using two compute steps. CanRun looks
 * up the set before each run and leaves it in the frame, which binds it for both steps; the
 * finalize step then settles the output's size and place, and the render step writes the copies
 * surface by surface.
 */
#include "fx/geometry/geometry_instantiate.h"

#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;
using F = geometryinstantiatefx;
constexpr const char* kParams = "GeometryInstantiateParamsBuffer";

constexpr CvarDescriptor kCvars[] = {
    Bool(&F::exportFlag, "Export", false),
    // Saved with the node; it exports nothing.
    Bool(&F::exportFactor, "Export Factor As Custom0", false),
    ResourceName(&F::objectName, "Object", "", PinTypeObjects),
    Text(&F::statistics, "Geometry", "", InfoOnly),
};

constexpr PinDescriptor kPins[] = {
    declare::Output("obj", PinTypeObjects),
    declare::Input("obj", {PinTypeObjects}, false),
    declare::Input("inst", {PinTypeInstances}, false),
};

// The values index kPrograms and match the order of kSteps, which Pack relies on when it tests
// dispatch.step against 0.
enum : uint8_t
{
    Finalize,
    Render
};
constexpr GeometryProgram kPrograms[] = {{"MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", true},
                                         {"MAIN_INSTANTIATE_GEOMETRY_RENDER", true}};
constexpr uint16_t kBindings = BindInstances | BindTransform;
// The finalize entry sizes and places the output, then each surface's copies are written.
constexpr GeometryStep kSteps[] = {
    {.program = Finalize, .groups = 2048, .bindings = kBindings | BindAllocatorInfo},
    {.program = Render,
     .scope = "Render",
     .perSurface = true,
     .groups = 2048,
     .bindings = kBindings | BindIndexBuffers,
     .closingBarriers = 1},
};
} // namespace

const ComponentDescriptor geometryinstantiatefx::descriptor = describeComponent<geometryinstantiatefx>(
    {ComponentType::GeometryInstantiate, "GeometryInstantiate", ComponentKind::Geometry, "Geometry: Instantiate"},
    kCvars, kPins);
static const ComponentRegistration registration{&geometryinstantiatefx::descriptor};

const GeometryNodeRow geometryinstantiatefx::row = {
    .className = "geometryinstantiatefx",
    .shaderFile = "shaders/geometry/geometry_instantiate.comp",
    .paramsName = kParams,
    .programs = kPrograms,
    .steps = kSteps,
    .clearRecordFirst = true,
    .testsPrograms = true,
    .multiSurfaceWarning = "GeometryInstantiate: More than one surface in source geometry currently not handled",
    .multiSurfaceLabel = "geometryinstantiatefxrender_frame",
};

// Finalize runs once for the whole mesh and gets surface -1; a render dispatch gets its own
// surface index. For a source of two surfaces the values are -1, 0 and 1, each with a surface
// count of 2.
GpuBlock geometryinstantiatefx::Pack(const geometryinstantiatefx&, const GeometryDispatch& dispatch,
                                     const BlockLayoutInfo* layout)
{
    GpuBlock block(layout, kParams);
    block.set("instantiateSurfaceCount", int32_t(dispatch.surfaces))
        .set("instantiateSurface", dispatch.step == 0 ? -1 : int32_t(dispatch.surface));
    return block;
}

void geometryinstantiatefx::OnDeclared()
{
    // The base call comes first: it sets up the frame, and the shared program read next comes from
    // there. Reusing that program's defines keeps the entry point and thread count the same.
    GeometryNode::OnDeclared();
    // Each node compiles its own copy program.
    if (const ShaderProgram* shared = frame.program(Render))
        frame.replaceOwnProgram(Render, shaderCreateComputeProgram(row.shaderFile, shared->defines));
}

// Returning false makes the frame leave before it clears the record or runs a step, so the last
// output survives.
bool geometryinstantiatefx::CanRun()
{
    const InputPin* inst = FindInput("inst");
    const auto* value = inst && !inst->connections.empty()
                            ? dynamic_cast<const InstancesResource*>(findOutputValueById(inst->connections.front()))
                            : nullptr;
    // The set is looked up anew on each call, so a removed link, or one that carries some other
    // resource, resets it to null instead of leaving an old pointer.
    frame.instances = value ? value->set : nullptr;
    return frame.instances != nullptr;
}
