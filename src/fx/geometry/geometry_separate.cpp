/*
 * Splits a source mesh into pieces on the CPU and publishes it beside three modifier records that
 * consumers can link to. Two paths run side by side. A change of source or separation goes through
 * reseparate and Separate, which hand a new mesh to the node frame. The other cvars are packed
 * into the records' parameter buffers whenever Process runs, without touching the mesh. The
 * buffers are created in OnDeclared and handed to the records from PostConfigure on.
 */
#include "fx/geometry/geometry_separate.h"

#include "engine/api/gpu_buffer.h"
#include "fx/geometry/mesh_piece_separation.h"
#include "fx/instancing/factor_packing.h"
#include "scene/object.h"
#include "shaders/modifier_templates.h"
#include "shaders/shader_reflection.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace
{
using namespace declare;
using S = geometryseparatefx;

// The null ends the list. Counted from zero, the 1 given to both function cvars below is
// "Override".
const char* const kFunctions[] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};

// `.fills` names a record by its pin and the parameter in that record's block which the cvar
// supplies. Cvars without it, such as the separation, drive the mesh or the export instead.
constexpr CvarDescriptor kCvars[] = {
    Bool(&S::exportFlag, "Export", false).in("Object"),
    ResourceName(&S::objectName, "Object", "", PinTypeObjects).in("Object"),
    Int(&S::pieceSeparation, "Mesh Piece Separation (%%)", 0).in("Object"),
    Float(&S::unwrapFactor, "Unwrap Factor", 0.5f, 0, 100, Animatable)
        .in("Unwrap Modifier")
        .fills("vm", "unwrap_factor"),
    Float(&S::faceStretching, "Face Stretching", 1, 0, 5).in("Unwrap Modifier").fills("vm", "face_stretching"),
    Float(&S::unwrapSpacing, "Unwrap Spacing", 1, 0, 2).in("Unwrap Modifier").fills("vm", "unwrap_spacing"),
    Enum(&S::faceIdxFunction, "Modifier Function", kFunctions, 1)
        .in("FaceIdx Modifier Factor (mf1)")
        .fills("mf1", "function"),
    Enum(&S::unwrapFunction, "Modifier Function", kFunctions, 1)
        .in("Unwrap Factor Modifier Factor (mf2)")
        .fills("mf2", "function"),
};

constexpr PinDescriptor kPins[] = {
    Output("obj", PinTypeObjects),
    Output<&S::vm>("vm", PinTypeVertexModifier),
    Output<&S::mf1>("mf1", PinTypeModifierFactor),
    Output<&S::mf2>("mf2", PinTypeModifierFactor),
    Input("obj", {PinTypeObjects}, false),
};

// One published record: its pin (also the name its parameter block goes by in the rows), its kind, its name
// and buffer pattern.
struct RecordRow
{
    // A pointer to member, so that one loop can reach each record of a node as `this->*record`.
    ModifierCode S::*record;
    const char* pin;
    int32_t kind;
    const char* pattern; // {0} class, {1} the name given at creation
};
// The position in this table is the record index used throughout: the constructor takes rows 0, 1
// and 2, and `buffers` has one slot per row. A further row needs a larger `buffers` array as well.
const RecordRow kRecords[] = {
    {&S::vm, "vm", PinTypeVertexModifier, "{0}/VM/{1}"},
    {&S::mf1, "mf1", PinTypeModifierFactor, "{0}/MF1/{1}"},
    {&S::mf2, "mf2", PinTypeModifierFactor, "{0}/MF2/{1}"},
};

// Null when no template is registered for the pin. OnDeclared then creates no buffer, and Process
// passes over the record.
const BlockLayoutInfo* recordLayout(const RecordRow& row)
{
    const ModifierTemplate* templates = modifierTemplateFind("GeometrySeparate", row.pin);
    return templates ? modifierParamsLayout(*templates) : nullptr;
}

// The pattern is picked at run time, hence fmt::runtime. For a node named "a" the first row gives
// "geometryseparatefx/VM/a".
ModifierCode recordFor(const RecordRow& row, const std::string& name)
{
    return ModifierCode(row.kind, fmt::format(fmt::runtime(row.pattern), "geometryseparatefx", name));
}

// An int cvar's value as the int it stands for, held to the int range.
int32_t truncated(float value)
{
    // The negated test also catches NaN, for which every comparison is false; NaN becomes 0 and
    // anything too low becomes INT32_MIN.
    if (!(value > -2147483648.0f))
        return value != value ? 0 : INT32_MIN;
    // The bound is 2^31 because a float cannot hold INT32_MAX exactly, and converting an
    // out-of-range float is undefined. So 12.9 gives 12, -3.7 gives -3 and 3e9 gives INT32_MAX.
    return value < 2147483648.0f ? int32_t(value) : INT32_MAX;
}
} // namespace

const ComponentDescriptor geometryseparatefx::descriptor = describeComponent<geometryseparatefx>(
    {ComponentType::GeometrySeparate, "GeometrySeparate", ComponentKind::Geometry, "Geometry: Separate"}, kCvars,
    kPins);
static const ComponentRegistration registration{&geometryseparatefx::descriptor};
// No programs and no statistics: the mesh is built on the CPU.
const GeometryNodeRow geometryseparatefx::row = {.className = "geometryseparatefx",
                                                 .shaderFile = "",
                                                 .paramsName = "",
                                                 .programs = {},
                                                 .steps = {},
                                                 .statistics = false};

geometryseparatefx::geometryseparatefx(const std::string& name)
    : DeclaredComponent(name), vm(recordFor(kRecords[0], name)), mf1(recordFor(kRecords[1], name)),
      mf2(recordFor(kRecords[2], name))
{
}

// The node owns the record buffers; the records only point at them.
geometryseparatefx::~geometryseparatefx()
{
    frame.destroy();
    for (GpuBufferHandle* buffer : buffers)
        gpubufferRelease(buffer);
}

// The frame's packer and pass hooks stay null, which suits a row without steps.
void geometryseparatefx::OnDeclared()
{
    frame.exportCvar = &exportFlag;
    frame.objectCvar = &objectName;
    frame.create(*this, row);
    // A uniform block reads its whole rounded size. Records carry no buffer until the node is configured.
    for (size_t i = 0; i < std::size(kRecords); ++i)
        if (const BlockLayoutInfo* layout = recordLayout(kRecords[i]))
            buffers[i] =
                gpubufferCreate((this->*kRecords[i].record).name, modifierFactorBufferSize(uint16_t(layout->size)));
}

GpuBlock geometryseparatefx::RecordParams(size_t record) const
{
    GpuBlock block(recordLayout(kRecords[record]), kRecords[record].pin);
    // Only the function cvar names "mf2" in its `.fills`. The unwrap factor and spacing are
    // declared for "vm", so the factor record has to be given them separately below.
    block.fill(*this);
    // The factor record moves by the unwrap modifier's own factor and spacing.
    if (kRecords[record].record == &S::mf2)
        block.set("unwrap_factor", unwrapFactor.asFloat()).set("unwrap_spacing", unwrapSpacing.asFloat());
    return block;
}

// Called from PostConfigure and again at the end of each Process. A record without a template
// keeps its code as it was.
void geometryseparatefx::attachRecords()
{
    for (size_t i = 0; i < std::size(kRecords); ++i)
    {
        ModifierCode& record = this->*kRecords[i].record;
        record.paramsBuffer = buffers[i];
        if (const ModifierTemplate* templates = modifierTemplateFind("GeometrySeparate", kRecords[i].pin))
        {
            record.codeTemplate = templates->code(0);
            record.paramsTemplate = templates->params;
        }
    }
}

void geometryseparatefx::Separate(geometryseparatefx* component, GeometryInformation* source)
{
    GeometryInformation* separated = nullptr;
    // Without a source the pointer stays null, and adoptOutput takes that as a request to clear
    // the output. The percentage loses its fraction first: 25.8 separates as 25.
    if (source)
        separated = separationBuildGeometry(
            source, separationFaceValues(separationFacesOf(source), truncated(component->pieceSeparation.asFloat())));
    component->frame.adoptOutput(separated);
}

// Looks the source up anew on each call, so callers need not say what changed. The output pin gets
// the frame's resource even when the output was cleared.
void geometryseparatefx::reseparate()
{
    Object* source = frame.sourceObject(*this);
    Separate(this, source ? source->geometry : nullptr);
    frame.output->value = frame.resource.get();
}

// This and the next two handlers ignore the pin number, since "obj" is the only input.
void geometryseparatefx::Invalidate(int32_t) { reseparate(); }

void geometryseparatefx::Refresh(int32_t) { reseparate(); }

void geometryseparatefx::OnInputChanged(int32_t) { reseparate(); }

void geometryseparatefx::PostConfigure()
{
    // Comes before reseparate, which tells the consumers, so that they find the records already
    // holding their buffers and templates.
    attachRecords();
    reseparate();
}

// Adds no render item, as there are no GPU passes to run; it only refreshes the parameters.
void geometryseparatefx::Process(RenderList*, Timestep)
{
    for (size_t i = 0; i < std::size(kRecords); ++i)
    {
        if (!buffers[i])
            continue;
        const GpuBlock block = RecordParams(i);
        uint8_t* shadow = buffers[i]->shadow.get();
        // The buffer's size is derived from the layout's and may differ from the block's, so the
        // copy stops at the smaller. The upload then covers the full buffer, with any tail as the
        // shadow holds it.
        memcpy(shadow, block.data(), std::min<size_t>(block.size(), buffers[i]->size));
        gpubufferWrite(buffers[i], 0, buffers[i]->size, shadow);
    }
    attachRecords();
}

void geometryseparatefx::VariableResourceModified(Cvar* cvar)
{
    // The unwrap cvars and the modifier functions reach the GPU through Process; they never rebuild the mesh.
    if (cvar == &objectName || cvar == &pieceSeparation)
        reseparate();
}

// The old and new resources go unused because reseparate resolves the object itself.
bool geometryseparatefx::VariableResourceReplaced(Cvar* cvar, Resource*, Resource*)
{
    if (cvar == &objectName)
        reseparate();
    return true;
}

// Only the frame is renamed here; the records keep the names they were given at creation.
void geometryseparatefx::OnRenamed() { frame.rename(name); }

bool geometryseparatefx::IsOnDemand() { return !exportFlag.isOn(); }
