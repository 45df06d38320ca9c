/*
 * Draws a mesh taken from an object list, giving its surfaces material slots whose settings can be
 * edited and stored. ResolveObject picks one object from the list by level of detail, and
 * RebuildMaterialCvars fits the slots to that object's surfaces. Process brings the shader
 * programs up to date, queues a render item and adds the slots' records; the item's callback then
 * runs Render for a given pass. In the Geometry pass Render builds the draw arguments and submits
 * surfaces to the ray-tracing partition, and the Deferred and Shadowmap passes draw with those
 * arguments. The object is borrowed: nothing here frees it, and Render looks it up again on entry.
 */
#include "fx/scene/mesh_renderer.h"

#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "fx/scene/slot_surfaces.h"
#include "fx/scene/transform_nodes.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "graph/graph_manager.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/object_skinning.h"
#include "renderer/step_list.h"
#include "renderer/transform_params.h"
#include "scene/camera.h"
#include "scene/geometry_information.h"
#include "scene/object.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Vec3(&meshrendererfx::scale, "scale", {1, 1, 1}, Animatable),
    Vec3(&meshrendererfx::rotation, "rotation", {0, 0, 0}, Animatable),
    Vec3(&meshrendererfx::position, "position", {0, 0, 0}, Animatable),
    Bool(&meshrendererfx::voxelize, "voxelize", false, Animatable),
    Bool(&meshrendererfx::reflect, "reflect", false, Animatable),
    Bool(&meshrendererfx::shadowCast, "shadow cast", true, Animatable),
    Bool(&meshrendererfx::shadowReceive, "shadow receive", true, Animatable),
    Bool(&meshrendererfx::hidden, "hidden", false, Animatable),
    Float(&meshrendererfx::animationTime, "animation time", 0.0f, 0.0f, 1000.0f),
    ResourceName(&meshrendererfx::objectName, "object", "", PinTypeObjects),
    Float(&meshrendererfx::lodForRendering, "lod for rendering", 0.0f, 0.0f, 8.0f),
    Float(&meshrendererfx::lodForReflections, "lod for reflections", 1.0f, 0.0f, 8.0f),
    Bool(&meshrendererfx::wireframe, "Wireframe", false).in("Debug"),
    Text(&meshrendererfx::geometryStats, "Geometry", "", InfoOnly).in("Debug"),
};

constexpr PinDescriptor kPins[] = {
    Input("obj", {PinTypeObjects}, false),      Input("target obj", {PinTypeObjectOrLight}, false),
    Input("inst", {PinTypeInstances}, false),   Input("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true),
    Input("fm", {PinTypeModifierFactor}, true),
};

// Root material handed to growTo, both for the initial four slots and for those a larger mesh asks
// for.
constexpr const char* kSlotMaterial = "flat";
} // namespace

const ComponentDescriptor meshrendererfx::descriptor = describeComponent<meshrendererfx>(
    {ComponentType::Meshrenderer, "Meshrenderer", ComponentKind::Geometry, "Renderer: Mesh"}, kCvars, kPins);
static const ComponentRegistration registration{&meshrendererfx::descriptor};

meshrendererfx::meshrendererfx(const std::string& name) : DeclaredComponent(name)
{
    // No surface is in a ray-tracing partition before the first frame.
    surfaceIds.fill(-1);
}

void meshrendererfx::OnDeclared()
{
    // The limit of 256 is also the length of surfaceIds, so slots and partition ids run out at the
    // same surface count.
    materialSlots.declare(this, kMaxSurfaces);
    InitMaterialSlots();
}

bool meshrendererfx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = &scale;
    return true;
}

Matrix meshrendererfx::BuildTransform() const { return transformFromCvars(position, rotation, scale); }

void meshrendererfx::InitMaterialSlots() { materialSlots.growTo(kInitialSlots, kSlotMaterial); }

// Asks for one slot per surface: a mesh with 9 surfaces calls for 9 slots where InitMaterialSlots
// asked for 4. Without an object or geometry the slots stay as they are.
void meshrendererfx::EnsureMaterialSlots()
{
    if (object && object->geometry)
        materialSlots.growTo(object->geometry->surfaces.size(), kSlotMaterial);
}

void meshrendererfx::RebuildMaterialCvars(bool copySurfaceValues)
{
    EnsureMaterialSlots();
    // The empty list lets the steps below run with no surfaces when there is no object. Because it
    // is a named variable, both branches of the conditional are lvalues and the reference binds to
    // the geometry's own list; a temporary here would force a copy of it.
    const std::vector<Surface*> none;
    const std::vector<Surface*>& surfaces = object && object->geometry ? object->geometry->surfaces : none;
    if (copySurfaceValues)
    {
        // The slots now belong to another geometry: what was stored for the old one's surfaces no longer applies.
        materialSlots.takeSurfaceValues(surfaces);
        graphFileForgetStoredSettings(this);
    }
    else
    {
        // A value the graph does not store comes from the model, as when the node was pointed at it; a stored one
        // is loaded over it.
        materialSlots.takeSurfaceValues(surfaces, false);
    }
    materialSlots.label(surfaces);
    // Remembered so that VariableResourceModified can tell a newly typed name from the old name
    // whose mesh has vanished.
    slotsObject = objectName.string_value;
}

// Reached from Process through RebuildShader, so the usual case is the immediate return with an
// object already held. When a lookup finally succeeds, the steps follow the order of
// PostConfigure: slots first, then their shaders, then the rebuild that needs both.
void meshrendererfx::TakeUpObject()
{
    if (object)
        return;
    object = ResolveObject(lodForRendering.asInt());
    if (!object)
        return;
    RebuildMaterialCvars(false);
    materialSlots.handShaders();
    materialSlots.rebuildNow();
}

Object* meshrendererfx::ResolveObject(int32_t lod)
{
    // A level outside the list is clamped instead of failing: with three objects, level 5 gives
    // index 2 and level -1 gives index 0. The empty list is turned away first, since size() - 1
    // would wrap around on it.
    const size_t k = size_t(std::max(lod, 0));
    const ObjectListResource* list = nullptr;
    const InputPin* input = FindInput("obj");
    if (input && !input->connections.empty())
    {
        // Only an object list is drawn; any other value on the link is ignored.
        const Resource* value = findOutputValueById(input->connections.front());
        // A link takes full precedence over the "object" name. If its value is missing or of
        // another type the result is null, with no fallback to the name.
        list = value && value->type == PinTypeObjects ? dynamic_cast<const ObjectListResource*>(value) : nullptr;
    }
    else
        list = static_cast<const ObjectListResource*>(get_by_name_type(objectName.string_value, PinTypeObjects));
    if (!list || list->objects.empty())
        return nullptr;
    return list->objects[std::min(k, list->objects.size() - 1)];
}

// Also serves OnInputChanged when the "obj" link changes, so it has to work on a node already in
// use. The old pointer is dropped before the lookup, and the programs are rebuilt at once for
// whatever was found, even if that is nothing.
void meshrendererfx::PreConfigure()
{
    object = nullptr;
    InitMaterialSlots();
    object = ResolveObject(lodForRendering.asInt());
    RebuildMaterialCvars(false);
    materialSlots.rebuildNow();
}

// Looks the object up afresh instead of keeping the pointer from PreConfigure. The slots must fit
// its surfaces before handShaders runs, and rebuildNow comes last so that it builds from the
// shaders just handed over.
void meshrendererfx::PostConfigure()
{
    object = ResolveObject(lodForRendering.asInt());
    RebuildMaterialCvars(false);
    materialSlots.handShaders();
    materialSlots.rebuildNow();
}

void meshrendererfx::VariableResourceModified(Cvar* cvar)
{
    const InputPin* input = FindInput("obj");
    if (cvar == &objectName && input && input->connections.empty())
    {
        // A mesh picked (also the same one again) gives the slots its surfaces' values. The name it had that no longer
        // names a mesh is the mesh gone (deleted): the slots stay the user's, saved as a load without it keeps them.
        object = ResolveObject(lodForRendering.asInt());
        // Example: slots made for "tree" and a name still reading "tree" that finds nothing means
        // the mesh is gone, so the settings are kept. A change from "tree" to an unknown "rock"
        // does not count as gone, and the stored settings are forgotten. The test has to come
        // before RebuildMaterialCvars, which overwrites slotsObject.
        const bool gone = !object && objectName.string_value == slotsObject;
        if (gone)
            graphFileKeepSettings(this);
        RebuildMaterialCvars(!gone);
    }
    // Runs for every changed setting, the object name included, since the slots decide for
    // themselves whether the cvar concerns them.
    materialSlots.settingModified(cvar);
}

void meshrendererfx::VariableTextSettled(Cvar* cvar) { materialSlots.settingModified(cvar, true); }

bool meshrendererfx::VariableResourceReplaced(Cvar* cvar, Resource*, Resource*)
{
    LOG_INFO("meshrendererfx::VariableResourceReplaced", __LINE__, "Resource modified. Rebuilding materials");
    const InputPin* input = FindInput("obj");
    if (cvar == &objectName && input && input->connections.empty())
    {
        object = ResolveObject(lodForRendering.asInt());
        RebuildMaterialCvars(false);
    }
    // Only a replaced slot shader is passed on; a replaced object was dealt with above through the
    // slots' surface values.
    for (const MeshMaterialParams& slot : materialSlots)
        if (cvar == &slot.shader)
            materialSlots.settingModified(cvar);
    return true;
}

void meshrendererfx::OnInputChanged(int32_t inputPinId)
{
    if (const InputPin* input = FindInput("obj"); input && input->id == inputPinId)
    {
        // A different object can mean different surfaces, so the slots are refitted before
        // consumers are told. The pin has then been dealt with, and the modifier check below is
        // skipped.
        PreConfigure();
        if (!allOutputs.empty())
            notifyOutputChanged(allOutputs.front()->id);
        return;
    }
    for (const char* name : {"vm", "fm"})
        if (const InputPin* input = FindInput(name); input && input->id == inputPinId)
            materialSlots.chainChanged(*input);
}

void meshrendererfx::Invalidate(int32_t inputPinId) { OnInputChanged(inputPinId); }

void meshrendererfx::Refresh(int32_t inputPinId) { OnInputChanged(inputPinId); }

std::vector<int32_t> meshrendererfx::GetSurfaceIds() { return assignedSurfaceIds(surfaceIds); }

size_t meshrendererfx::drawnSurfaceCount() const
{
    // Takes the smaller count so that neither list is indexed past its end: 6 surfaces with 4
    // slots draw 4, and 2 surfaces with 4 slots draw 2. No object gives 0.
    const size_t surfaces = object && object->geometry ? object->geometry->surfaces.size() : 0;
    return std::min(surfaces, materialSlots.size());
}

void meshrendererfx::Process(RenderList* list, Timestep)
{
    // The item is queued even without an object, because Render does its own lookup. RebuildShader
    // has to precede the object test below: through TakeUpObject it may fill in an object that was
    // null when the frame began. The callback captures this node by pointer, so the node must
    // outlive the queued item.
    const Matrix transform = BuildTransform();
    RebuildShader();
    list->items.push_back(makeRenderItem([this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
                                         { Render(camera, itemMatrix, pass); },
                                         this, transform));
    if (!object || !object->geometry)
        return;
    // Changed buffers are uploaded before the slots' records are added, and so before the queued
    // item draws them.
    if (geometryHasDirtyBuffers(object->geometry))
        geometryUpload(object->geometry);
    materialSlots.appendRecords(drawnSurfaceCount(), slotFlags());
}

SlotRendererFlags meshrendererfx::slotFlags() const
{
    return {voxelize.isOn(), reflect.isOn(), shadowCast.isOn(), shadowReceive.isOn()};
}

void meshrendererfx::RebuildShader()
{
    // A mesh that came (back) since: dropped in, loaded again.
    TakeUpObject();
    materialSlots.updatePrograms(drawnSurfaceCount(), slotFlags(), object && object->geometry,
                                 "Rebuild shader. Inject modifiers\n");
}

void meshrendererfx::formatStats()
{
    const GeometryInformation* geometry = object->geometry;
    const uint32_t mask = geometryBuildRecord(geometry).attributeMask;
    uint64_t faces = 0;
    for (size_t i = 0; i < std::min<size_t>(geometry->surfaces.size(), kGeometryMaxSurfaces); ++i)
        faces += geometry->surfaces[i]->triangleCount;
    // Formatted only when what it shows changes: the frame path allocates nothing otherwise.
    const uint64_t key = (faces << 40) ^ (uint64_t(geometry->vertexCount) << 8) ^ mask;
    // The key packs the mask from bit 0, the vertex count from bit 8 and the faces from bit 40.
    // Two faces, 4 vertices and mask 6 give (2 << 40) ^ 1024 ^ 6. The initial UINT64_MAX makes the
    // first call format its text.
    if (key == statsKey)
        return;
    statsKey = key;
    // Tests one attribute bit: with mask 10, which is binary 1010, bits 1 and 3 answer "Yes", so
    // Normal and UV0 are listed as present.
    auto yes = [mask](int bit) { return (mask >> bit) & 1 ? "Yes" : "No"; };
    geometryStats.string_value =
        fmt::format("Faces:   {0}\nVertices:{1}\nUV0:     {2}\nUV1:     {3}\nAlbedo:  {4}\nNormal:  {5}\nCustom0: "
                    "{6}\nCustom1: {7}",
                    faces, geometry->vertexCount, yes(3), yes(4), yes(2), yes(1), yes(6), yes(7));
}

void meshrendererfx::Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass)
{
    // Looked up again for each pass, so a changed level or a replaced list takes effect without a
    // rebuild, and a pointer from an earlier frame is not drawn.
    object = ResolveObject(lodForRendering.asInt());
    if (!object || !object->geometry)
        return;
    InstanceBufferSet* instances = linkedInstanceSet(this);
    if (pass == Renderer::Geometry)
    {
        applySkinning(object, 0, animationTime.asFloat());
        formatStats();
        // Kept in a member because the Deferred and Shadowmap branches of later calls pass the
        // same range on to the drawing. It has to be built from the geometry and instances that
        // those passes use.
        drawArgs = buildSurfaceDrawArgs(*object->geometry, instances);
        pushObjectGizmo(this, camera, *object, BuildTransform(), *itemMatrix);
        if (!camera)
            return;
        const size_t drawn = drawnSurfaceCount();
        // Reflections may see a coarser level of the object.
        Object* reflected = lodForReflections.asFloat() > 0.0f ? ResolveObject(lodForReflections.asInt()) : nullptr;
        // With the default reflection level of 1, a list of two objects submits the second here
        // while level 0 is drawn on screen. A list of one clamps back to that one, and a level of
        // 0 or a reflected object without geometry uses the drawn object.
        Object* partitionObject = reflected && reflected->geometry ? reflected : object;
        submitSurfacesToPartition({this, "MeshRenderer", partitionObject, materialSlots.first(drawn),
                                   materialSlots.indices(drawn), instances, &materialSlots.modifiers, itemMatrix,
                                   camera, slotFlags(), true},
                                  surfaceIds);
        return;
    }
    // A hidden mesh still casts its shadow.
    if ((pass != Renderer::Deferred && pass != Renderer::Shadowmap) ||
        (pass == Renderer::Shadowmap && !shadowCast.isOn()) || (pass == Renderer::Deferred && hidden.isOn()) || !camera)
        return;
    // The label is formatted only if a marker or a timestamp will use it, which spares the string
    // work in an ordinary frame.
    const bool marked = GpuMarkersAvailable();
    const std::string label =
        marked || gpuProfilingEnabled ? fmt::format("MeshRenderer:{0}:{1}", name, passName(pass)) : std::string();
    // Held in an optional so that the scope exists only while profiling, yet lives until Render
    // returns. Declared inside the if, it would end before the draw calls it is meant to time.
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(label, true);
    if (marked)
        GpuMarkerBegin(label.c_str());
    SurfaceDrawing drawing = materialSlots.drawing(pass, *itemMatrix, *camera, object->geometry, instances, drawArgs);
    drawing.mode = wireframe.isOn() ? PrimitiveWireframe : PrimitiveTriangles;
    drawing.skipInvisible = true;
    materialSlots.draw(drawing, drawnSurfaceCount());
    if (marked)
        GpuMarkerEnd();
}
