/*
 * Declares a geometry node that keeps settings and an output resource but dispatches no work,
 * since its row has no programs and no steps. OnDeclared creates the frame and gives its resource
 * a single null object, renames are passed on to that frame, and the destructor destroys it.
 * Process still queues one render item.
 */
#include "fx/geometry/geometry_trace_bounces.h"

namespace
{
using namespace declare;
using T = geometrytracebouncesfx;

constexpr CvarDescriptor kCvars[] = {
    Bool(&T::exportFlag, "Export", false),
    ResourceName(&T::sourceInstances, "Source Instances", "", PinTypeInstances),
    Int(&T::bounces, "Bounces", 4, Animatable),
    Float(&T::maxDistance, "Max Distance", 500, 1, 1000, Animatable),
};

constexpr PinDescriptor kPins[] = {
    Output("obj", PinTypeObjects),
    Input("inst", {PinTypeInstances}, false),
};
} // namespace

const ComponentDescriptor geometrytracebouncesfx::descriptor = describeComponent<geometrytracebouncesfx>(
    {ComponentType::GeometryTraceBounces, "GeometryTraceBounces", ComponentKind::Geometry, "Geometry: Trace Bounces"},
    kCvars, kPins);
static const ComponentRegistration registration{&geometrytracebouncesfx::descriptor};
const GeometryNodeRow geometrytracebouncesfx::row = {.className = "geometrytracebouncesfx",
                                                     .shaderFile = "",
                                                     .paramsName = "",
                                                     .programs = {},
                                                     .steps = {},
                                                     .statistics = false};

geometrytracebouncesfx::~geometrytracebouncesfx() { frame.destroy(); }

void geometrytracebouncesfx::OnDeclared()
{
    // The frame keeps a pointer to this node's own switch, set before create() so that the pointer
    // is in place when the frame is built.
    frame.exportCvar = &exportFlag;
    frame.create(*this, row);
    // One entry without an object; the resource is neither registered nor put on "obj".
    frame.resource->objects = {nullptr};
}

void geometrytracebouncesfx::Process(RenderList* list, Timestep)
{
    // The callback ignores its arguments, so the identity placement only completes the item.
    Matrix identity;
    mat4Identity(&identity);
    list->items.push_back(makeRenderItem([](Camera*, const Matrix*, Renderer::Pass, Timestep) {}, this, identity));
}

void geometrytracebouncesfx::OnRenamed() { frame.rename(name); }

// On demand exactly while "Export" is off.
bool geometrytracebouncesfx::IsOnDemand() { return !exportFlag.isOn(); }
