/*
 * Produces a copy of the source with extra vertex attributes in a single compute dispatch. Pack
 * turns the switches into a bit mask each time the step runs, and the frame shared by the geometry
 * nodes does the binding and dispatching.
 */
#include "fx/geometry/geometry_create_attribute.h"

namespace
{
using namespace declare;
using F = geometrycreateattributefx;
constexpr const char* kParams = "GeometryCreateAttributeParamsBuffer";

constexpr CvarDescriptor kCvars[] = {
    Bool(&F::exportFlag, "Export", false),
    Bool(&F::createNormal, "Create Normal", false),
    Bool(&F::createAlbedo, "Create Albedo", false),
    Bool(&F::createUV0, "Create UV0", false),
    Bool(&F::createUV1, "Create UV1", false),
    Bool(&F::createCustom0, "Create Custom0", false),
    Bool(&F::createCustom1, "Create Custom1", false),
    Bool(&F::copyPresent, "Copy Present Attributes", true).fills(kParams, "copyPresent"),
    ResourceName(&F::objectName, "Object", "", PinTypeObjects),
    Text(&F::statistics, "Geometry", "", InfoOnly),
};

// The entry leaves its second field at the default, so it is compiled without GPU_THREADS_COUNT.
constexpr GeometryProgram kPrograms[] = {{"MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE"}};
// One work group counts, places and fills the output.
constexpr GeometryStep kSteps[] = {{.bindings = BindAllocatorInfo}};

// Each switch and the semantic bit it sets.
constexpr struct
{
    Cvar F::*cvar;
    uint32_t bit;
} kCreateBits[] = {{&F::createNormal, 1}, {&F::createAlbedo, 2},  {&F::createUV0, 3},
                   {&F::createUV1, 4},    {&F::createCustom0, 6}, {&F::createCustom1, 7}};

} // namespace

const ComponentDescriptor geometrycreateattributefx::descriptor =
    describeComponent<geometrycreateattributefx>({ComponentType::GeometryCreateAttribute, "GeometryCreateAttribute",
                                                  ComponentKind::Geometry, "Geometry: Create Attribute"},
                                                 kCvars, kGeometryNodePins);
static const ComponentRegistration registration{&geometrycreateattributefx::descriptor};

// With sharesTopology the frame points the output's surfaces at the source's index buffers before
// the step runs, so the step itself asks for no index buffer binding.
const GeometryNodeRow geometrycreateattributefx::row = {
    .className = "geometrycreateattributefx",
    .shaderFile = "shaders/geometry/geometry_create_attribute.comp",
    .paramsName = kParams,
    .programs = kPrograms,
    .steps = kSteps,
    .clearRecordFirst = true,
    .sharesTopology = true,
};

GpuBlock geometrycreateattributefx::Pack(const geometrycreateattributefx& node, const GeometryDispatch&,
                                         const BlockLayoutInfo* layout)
{
    // Bit 0 is set whatever the switches say: all off gives 1, while Create Normal and Create
    // Custom1 together give 1 + 2 + 128 = 131.
    int32_t mask = 1;
    for (const auto& [cvar, bit] : kCreateBits)
        if ((node.*cvar).isOn())
            mask |= 1 << bit;
    GpuBlock block(layout, kParams);
    // The create switches travel in the mask; fill covers copyPresent, the one switch declared
    // with fills().
    block.fill(node).set("createMask", mask);
    return block;
}
