/*
 * Builds parametric meshes such as cubes, spheres and planes at two levels of detail and draws
 * them through a fixed set of material slots. The two Object instances last as long as the node;
 * RebuildMeshes only swaps the geometry inside them, so the pointer in the output list stays
 * valid. Process uploads changed buffers, adds the slots' records and queues an item that calls
 * Render. The Geometry pass prepares the draw arguments and submits the coarse or full mesh to the
 * ray-tracing partition, while the Deferred and Shadowmap passes draw the full one.
 */
#include "fx/scene/primitive_renderer.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "fx/scene/slot_surfaces.h"
#include "fx/scene/transform_nodes.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_manager.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/step_list.h"
#include "renderer/surface_drawing.h"
#include "renderer/transform_params.h"
#include "scene/camera.h"
#include "scene/geometry_information.h"
#include "scene/mesh_kernels.h"
#include "scene/object.h"
#include "scene/primitive_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>

namespace
{
// The values are positions in typeOptions below, so both lists must keep the same order: 9 has to
// be IcoSphere in each.
enum PrimitiveType : int32_t
{
    Torus = 0,
    Cube = 1,
    CubeSplitFaces = 2,
    Sphere = 3,
    PlaneXY = 4,
    DoublesidedPlaneXY = 5,
    PlaneXZ = 6,
    DoublesidedPlaneXZ = 7,
    TriangleCloud = 8,
    IcoSphere = 9,
    InfiniteGroundPlane = 10,
    CubeZSubdivided = 11,
};

const char* const typeOptions[] = {"Torus",
                                   "Cube",
                                   "Cube with Split Faces",
                                   "Sphere",
                                   "Plane XY",
                                   "Doublesided Plane XY",
                                   "Plane XZ",
                                   "Doublesided Plane XZ",
                                   "Triangle Cloud",
                                   "IcoSphere",
                                   "Infinite Ground Plane",
                                   "Cube (Z-Axis Separate Subdivision)",
                                   nullptr};

// Cached meshes are never changed: every use takes a clone.
std::unordered_map<uint64_t, GeometryInformation*> cubeCache;
std::unordered_map<uint32_t, GeometryInformation*> icosphereCache;

// Marks the buffer as changed, so that a later geometryHasDirtyBuffers check leads to an upload. A
// missing attribute is skipped.
void markAttributeDirty(GeometryInformation* geometry, const char* name)
{
    if (GpuBufferHandle* buffer = geometryFindAttributeBuffer(geometry, name))
        buffer->dirty = 1;
}

// Applies f to every vertex position.
template <typename F> void forEachPosition(GeometryInformation* geometry, F&& f)
{
    // Positions are read as three packed floats, 12 bytes a vertex, so vertex 5 starts at byte 60.
    // The callback edits them in place, and the buffer is marked dirty once at the end.
    uint8_t* data = geometryFindAttributeData(geometry, "VTXCoords");
    if (!data)
        return;
    for (uint32_t v = 0; v < geometry->vertexCount; ++v)
    {
        float* p = reinterpret_cast<float*>(data + size_t(v) * 3 * sizeof(float));
        f(p);
    }
    markAttributeDirty(geometry, "VTXCoords");
}

// Scaling the clone leaves the cached mesh at its own size for the next caller. A positive factor
// shared by the three axes keeps the normals' directions, so only the positions are rewritten.
GeometryInformation* scaledClone(const GeometryInformation* cached, float factor)
{
    GeometryInformation* clone = geometryClone(cached);
    forEachPosition(clone,
                    [factor](float* p)
                    {
                        for (int i = 0; i < 3; ++i)
                            p[i] *= factor;
                    });
    return clone;
}

// Gives a layout a number usable in a cache key: attributes with semantics 1 and 3 yield binary
// 1010, or 10. Two layouts with the same attributes get the same mask.
uint32_t layoutMask(const std::vector<VertexAttributeDesc>& layout)
{
    uint32_t mask = 0;
    for (const VertexAttributeDesc& attribute : layout)
        mask |= 1u << attribute.semantic;
    return mask;
}

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Int(&primitivefx::subdivisions1, "subdivisions 1", 10),
    Int(&primitivefx::subdivisions2, "subdivisions 2", 10),
    Float(&primitivefx::radius1, "radius 1", 10.0f, 0.01f, 100.0f),
    Float(&primitivefx::radius2, "radius 2", 10.0f, 0.01f, 100.0f),
    Float(&primitivefx::bevelSize, "bevel size", 0.01f, 0.0f, 1.0f),
    Vec3(&primitivefx::translation, "translation", {0, 0, 0}, Animatable),
    Vec3(&primitivefx::dimensions, "dimensions", {1, 1, 1}, Animatable),
    Bool(&primitivefx::flipFaces, "flip faces", false),
    Bool(&primitivefx::outputUV0, "output UV0", true),
    Bool(&primitivefx::outputNormal, "output Normal", true),
    Bool(&primitivefx::outputAlbedo, "output Albedo", true),
    Bool(&primitivefx::outputCustom0, "output Custom0", false),
    Enum(&primitivefx::type, "type", typeOptions, 0),
    Vec3(&primitivefx::scale, "scale", {1, 1, 1}, Animatable),
    Vec3(&primitivefx::rotation, "rotation", {0, 0, 0}, Animatable),
    Vec3(&primitivefx::position, "position", {0, 0, 0}, Animatable),
    Bool(&primitivefx::voxelize, "voxelize", false, Animatable),
    Bool(&primitivefx::reflect, "reflect", false),
    Bool(&primitivefx::shadowCast, "shadow cast", true, Animatable),
    Bool(&primitivefx::shadowReceive, "shadow receive", true, Animatable),
    Bool(&primitivefx::hidden, "hidden", false, Animatable),
    Bool(&primitivefx::transparent, "transparent", false),
    Bool(&primitivefx::simplifiedForReflections, "simplified for reflections", true),
    Bool(&primitivefx::wireframe, "Wireframe", false).in("Debug"),
    // Statistics are written, never saved.
    Text(&primitivefx::geometryStats, "Geometry", "", InfoOnly).in("Debug"),
};

constexpr PinDescriptor kPins[] = {
    Input("target obj", {PinTypeObjectOrLight}, false),
    Input("inst", {PinTypeInstances}, false),
    Input("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true),
    Input("fm", {PinTypeModifierFactor}, true),
    Output("obj", PinTypeObjects),
};
} // namespace

const ComponentDescriptor primitivefx::descriptor = describeComponent<primitivefx>(
    {ComponentType::Primitive, "Primitive", ComponentKind::Geometry, "Renderer: Primitive"}, kCvars, kPins);
static const ComponentRegistration registration{&primitivefx::descriptor};

primitivefx::primitivefx(const std::string& name) : DeclaredComponent(name) { surfaceIds.fill(-1); }

// Both levels' meshes are built here, so they go with their objects.
primitivefx::~primitivefx()
{
    for (Object* level : {object, objectLevel1})
        objectDestroyWithGeometry(level);
    delete outputResource;
}

void primitivefx::OnDeclared()
{
    const Cvar* typeCvar = &type;
    // The types are copied into a vector because the condition is evaluated long after this call,
    // when the storage behind the initializer_list is gone. The cvar is captured by address, so
    // the condition follows later changes of the type.
    auto shownFor = [typeCvar](std::initializer_list<int32_t> types)
    {
        return CvarVisibilityCondition(
            [typeCvar, types = std::vector<int32_t>(types)]
            {
                const int32_t t = typeCvar->asInt();
                return std::find(types.begin(), types.end(), t) != types.end() ? Visible : Disabled;
            });
    };
    radius2.visibility = shownFor({Torus, TriangleCloud});
    subdivisions2.visibility = shownFor({Torus, CubeZSubdivided});
    bevelSize.visibility = shownFor({Cube});

    materialSlots.declare(this, kMaterialSlots);

    // Both objects have to exist before the output list and the slots are filled from them. Only
    // the full level is put on the output; the coarse one stays internal, for the partition.
    object = objectCreateFromGeometry(BuildMesh(0));
    objectLevel1 = objectCreateFromGeometry(BuildMesh(1));
    outputResource = new ObjectListResource(fmt::format("{0}/internal/output_obj", name));
    outputResource->objects = {object};
    allOutputs.front()->value = outputResource;

    materialSlots.growTo(kMaterialSlots, slotRootMaterial());
    // A new primitive's slots start from its surfaces' values.
    if (object && object->geometry)
        materialSlots.takeSurfaceValues(object->geometry->surfaces);
    ApplySurfaceMaterials();
    FormatStats();
}

bool primitivefx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = &scale;
    return true;
}

Matrix primitivefx::BuildTransform() const { return transformFromCvars(position, rotation, scale); }

GeometryInformation* primitivefx::BuildMesh(int32_t level)
{
    // Positions are always present, since the later steps edit them, and the other attributes
    // depend on the output switches. They are added in a fixed order, so equal masks also mean
    // equal layouts.
    std::vector<VertexAttributeDesc> layout = {vtxCoordsDesc};
    if (outputAlbedo.isOn())
        layout.push_back(vtxAlbedoDesc);
    if (outputUV0.isOn())
        layout.push_back(vtxUV0Desc);
    if (outputNormal.isOn())
        layout.push_back(vtxNormalsDesc);
    if (outputCustom0.isOn())
        layout.push_back(vtxCustom0Desc);
    const uint32_t mask = layoutMask(layout);

    // Raises the setting to the floor, warns and clamps above the maximum, and otherwise drops the
    // fraction: 0 with a floor of 1 gives 1, and 7.9 gives 7. Comparing as floats before the
    // conversion keeps a huge value from overflowing the integer.
    auto subdivisions = [this](const Cvar& cvar, int32_t floor)
    {
        const float value = std::max(cvar.asFloat(), float(floor));
        if (value > float(kMaxSubdivisions))
        {
            LOG_WARN("primitivefx::BuildMesh", __LINE__, "%s of <%s> clamped to %d", cvar.name.c_str(), name.c_str(),
                     kMaxSubdivisions);
            return kMaxSubdivisions;
        }
        return int32_t(value);
    };
    const float r1 = radius1.asFloat();
    const float r2 = radius2.asFloat();
    int32_t n = subdivisions(subdivisions1, 1);
    // The coarse level keeps a quarter of the subdivisions and at least one: 10 becomes 2, and 3
    // becomes 1. Level 0 passes through unchanged.
    auto reduce = [level](int32_t count) { return level == 1 ? std::max(count / 4, 1) : count; };

    GeometryInformation* mesh = nullptr;
    switch (type.asInt())
    {
    case Torus:
    {
        // A ring needs at least three segments to enclose an area, hence the floor of 3 here and
        // again after halving: 10 and 4 become 5 and 3 at the coarse level.
        int32_t a = subdivisions(subdivisions1, 3), b = subdivisions(subdivisions2, 3);
        if (level == 1)
        {
            a = std::max(a / 2, 3);
            b = std::max(b / 2, 3);
        }
        mesh = primitiveTorus(layout, r1, r2, a, b);
        break;
    }
    case Cube:
        n = reduce(n);
        // Only the full level is bevelled, and only with a bevel above zero. The bevelled cube is
        // built anew each time, as its shape depends on sizes that the cache key does not hold.
        if (level == 0 && bevelSize.asFloat() > 0.0f)
            mesh = primitiveBevelledCube(layout, 2 * r1, bevelSize.asFloat(), n);
        else
        {
            // The subdivision count takes the low 20 bits and the attribute mask the bits above:
            // mask 14 with 10 subdivisions gives 14680074. The radius is left out because the
            // cached cube has size 1 and the clone is scaled; radius 10 makes it 20 across.
            GeometryInformation*& cached = cubeCache[(uint64_t(mask) << 20) | uint64_t(n)];
            if (!cached)
                cached = primitiveCube(layout, 1.0f, n);
            mesh = scaledClone(cached, 2 * r1);
        }
        break;
    case PlaneXY:
    case DoublesidedPlaneXY:
    case PlaneXZ:
    case DoublesidedPlaneXZ:
    {
        const int32_t t = type.asInt();
        mesh = primitivePlane(layout, 2 * r1, reduce(n), t == DoublesidedPlaneXY || t == DoublesidedPlaneXZ,
                              t == PlaneXZ || t == DoublesidedPlaneXZ);
        break;
    }
    case TriangleCloud:
        // Takes neither the layout nor a reduced count, so the output switches do not affect it
        // and both levels ask for the same number of subdivisions.
        mesh = primitiveTriangleCloud(2 * r1, r2, n);
        break;
    case IcoSphere:
    {
        // This depth is clamped to 8 on its own because each step of subdivision multiplies the
        // triangles. The default setting of 10 therefore gives 8 for the full level and 6 for the
        // coarse one; a depth of 1 gives 0 for the coarse one.
        int32_t d = std::clamp(subdivisions1.asInt(), 0, 8);
        if (level == 1)
            d = std::max(d - 2, 0);
        GeometryInformation*& cached = icosphereCache[(mask << 20) | uint32_t(d)];
        if (!cached)
        {
            // The shape is only an intermediate: it is converted to geometry in the wanted layout
            // and then freed, and the cache keeps the geometry.
            MeshShape* shape = createSubdividedSphere(d);
            cached = meshShapeToGeometry(layout, shape);
            meshFree(shape);
        }
        mesh = scaledClone(cached, 2 * r1);
        break;
    }
    case InfiniteGroundPlane:
        mesh = primitiveInfiniteGroundPlane(std::max(r1, 0.0f));
        break;
    case CubeZSubdivided:
        mesh = primitiveCubeZSubdivided(layout, 2 * r1, reduce(n), reduce(subdivisions(subdivisions2, 1)));
        break;
    default:
        // CubeSplitFaces has no case of its own and is built here, as is a type number outside the
        // enum.
        mesh = primitiveCubeSplitFaces(layout, 2 * r1, reduce(n));
        break;
    }
    if (!mesh)
        return nullptr;

    // The offset is added before the stretch, so it is stretched too: a coordinate of 1 with
    // translation 2 and dimension 3 ends at 9, not 5. This edits the vertices themselves, apart
    // from the node's position and scale, which act through BuildTransform.
    const vec4 t = translation.value;
    const vec4 d = dimensions.value;
    forEachPosition(mesh,
                    [t, d](float* p)
                    {
                        p[0] = (p[0] + t.x) * d.x;
                        p[1] = (p[1] + t.y) * d.y;
                        p[2] = (p[2] + t.z) * d.z;
                    });
    if (flipFaces.isOn())
        for (Surface* surface : mesh->surfaces)
        {
            if (!surface)
                continue;
            // Swapping the first and third index reverses the winding, so triangle 0, 1, 2 becomes
            // 2, 1, 0 and faces the other way. The index buffer then has to be marked dirty for
            // the new order to be uploaded.
            for (uint32_t i = 0; i < surface->triangleCount; ++i)
            {
                uint32_t* triangle = surfaceTrianglePtr(surface, i);
                std::swap(triangle[0], triangle[2]);
            }
            if (surface->indexBuffer)
                surface->indexBuffer->dirty = 1;
        }
    return mesh;
}

void primitivefx::FormatStats()
{
    if (!object || !object->geometry)
        return;
    auto counts = [](const GeometryInformation* geometry)
    {
        // A null surface counts as zero triangles.
        uint32_t faces = 0;
        for (const Surface* surface : geometry->surfaces)
            faces += surface ? surface->triangleCount : 0;
        return std::pair{faces, geometry->vertexCount};
    };
    const auto [faces, vertices] = counts(object->geometry);
    std::string text = fmt::format("L0:Faces:{0} Vertices:{1}", faces, vertices);
    // The coarse level is listed only while it is used and exists.
    if (simplifiedForReflections.isOn() && objectLevel1 && objectLevel1->geometry)
    {
        const auto [faces1, vertices1] = counts(objectLevel1->geometry);
        text += fmt::format("\nL1:Faces:{0} Vertices:{1}", faces1, vertices1);
    }
    geometryStats.string_value = text;
}

// The infinite plane needs a root material of its own, so a change of type may call for other slot
// materials; AssignDefaultMaterials makes that switch.
const char* primitivefx::slotRootMaterial() const
{
    return type.asInt() == InfiniteGroundPlane ? "flat_infinite_plane" : "flat";
}

void primitivefx::ApplySurfaceMaterials()
{
    if (object && object->geometry)
        materialSlots.label(object->geometry->surfaces);
}

void primitivefx::AssignDefaultMaterials()
{
    if (!object || !object->geometry || materialSlots.empty())
        return;
    // The first slot stands for the rest: only if it still has the default of the other kind are
    // the slots replaced. Changing a "flat" cube to the ground plane switches them to
    // "flat_infinite_plane", and changing back restores "flat", while a first slot with another
    // material leaves the whole set alone.
    const Material* first = materialSlots.front().material;
    const std::string current = first ? first->name : std::string();
    const bool ground = type.asInt() == InfiniteGroundPlane;
    if ((ground && current == "flat") || (!ground && current == "flat_infinite_plane"))
        for (size_t i = 0; i < materialSlots.size(); ++i)
            materialSlots.replace(i, slotRootMaterial());
}

void primitivefx::RebuildMeshes()
{
    for (auto [target, level] : {std::pair{object, 0}, std::pair{objectLevel1, 1}})
    {
        // The old geometry is freed before its successor is built, and the pointer is overwritten
        // straight afterwards. BuildMesh can return null, which is why users of the geometry test
        // it first.
        if (target->geometry)
            geometryDestroy(target->geometry);
        target->geometry = BuildMesh(level);
    }
    if (object->geometry)
    {
        // Filled as minimum x, y, z and then maximum x, y, z. Only the full level's bounds are
        // refreshed.
        float bounds[6];
        geometryComputeBounds(object->geometry, bounds);
        object->boundsMin = {bounds[0], bounds[1], bounds[2]};
        object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    }
}

void primitivefx::PreConfigure() { eventSinkAddText("Rebuild program initiated\n"); }

void primitivefx::PostConfigure()
{
    // The meshes come first, because the labels, default materials and statistics are read from
    // the new geometry. The shaders are handed over after a possible change of material, and the
    // programs are rebuilt last.
    RebuildMeshes();
    ApplySurfaceMaterials();
    AssignDefaultMaterials();
    FormatStats();
    materialSlots.handShaders();
    materialSlots.rebuildNow();
}

void primitivefx::VariableResourceModified(Cvar* cvar)
{
    // The settings BuildMesh reads. A new one that affects the mesh has to be added here as well,
    // or editing it would leave the old mesh in place until the next rebuild.
    const Cvar* shape[] = {&type,         &radius1,      &radius2,      &subdivisions1, &subdivisions2,
                           &translation,  &dimensions,   &bevelSize,    &flipFaces,     &outputUV0,
                           &outputNormal, &outputAlbedo, &outputCustom0};
    if (std::find(std::begin(shape), std::end(shape), cvar) != std::end(shape))
    {
        RebuildMeshes();
        if (cvar == &type)
        {
            ApplySurfaceMaterials();
            AssignDefaultMaterials();
        }
        FormatStats();
        // These two can be animated and only move vertices, leaving counts and layout alone, so
        // consumers are not notified on each change. They still hold the same Object, whose
        // geometry has been replaced.
        if (cvar != &dimensions && cvar != &translation)
            notifyOutputChanged(allOutputs.front()->id);
    }
    materialSlots.settingModified(cvar);
}

void primitivefx::VariableTextSettled(Cvar* cvar) { materialSlots.settingModified(cvar, true); }

void primitivefx::OnInputChanged(int32_t inputPinId)
{
    for (const char* name : {"vm", "fm"})
        if (InputPin* input = FindInput(name); input && input->id == inputPinId)
        {
            eventSinkAddText("Rebuild program initiated\n");
            materialSlots.chainChanged(*input);
        }
}

void primitivefx::Invalidate(int32_t inputPinId)
{
    // Unlike a plain input change, which only passes the new chain to the slots, this also
    // rebuilds the programs at once.
    OnInputChanged(inputPinId);
    materialSlots.rebuildNow();
}

void primitivefx::Refresh(int32_t inputPinId) { Invalidate(inputPinId); }

std::vector<int32_t> primitivefx::GetSurfaceIds() { return assignedSurfaceIds(surfaceIds); }

uint32_t primitivefx::drawnSurfaceCount() const
{
    // The smaller count keeps both the surface list and the slot list within bounds; without
    // geometry it is 0.
    const size_t surfaces = object && object->geometry ? object->geometry->surfaces.size() : 0;
    return uint32_t(std::min(surfaces, materialSlots.size()));
}

SlotRendererFlags primitivefx::slotFlags() const
{
    return {voxelize.isOn(), reflect.isOn(), shadowCast.isOn(), shadowReceive.isOn()};
}

void primitivefx::Process(RenderList* list, Timestep)
{
    // A primitive with no parent in the scene hierarchy queues nothing, and neither does one
    // without a mesh.
    if (!sceneHierarchyParent(this) || !object || !object->geometry)
        return;
    if (geometryHasDirtyBuffers(object->geometry))
        geometryUpload(object->geometry);
    // Surfaces beyond the slots are not drawn. The flag limits the warning to one per node, as
    // this test runs on every Process call.
    if (object->geometry->surfaces.size() > materialSlots.size() && !surfaceOverflowReported)
    {
        surfaceOverflowReported = true;
        LOG_WARN("primitivefx::Process", __LINE__, "<%s> has %zu surfaces; only the first %zu have material slots",
                 name.c_str(), object->geometry->surfaces.size(), materialSlots.size());
    }
    materialSlots.appendRecords(drawnSurfaceCount(), slotFlags());

    const Matrix transform = BuildTransform();
    RebuildShader();
    RenderItem item = makeRenderItem([this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
                                     { Render(camera, itemMatrix, pass); },
                                     this, transform);
    // Transparent primitives are queued as kind 2 and the others as kind 1.
    item.kind = transparent.isOn() ? 2 : 1;
    list->items.push_back(std::move(item));
}

void primitivefx::RebuildShader()
{
    materialSlots.updatePrograms(drawnSurfaceCount(), slotFlags(), object && object->geometry,
                                 "Rebuild shader. Inject vertex modifiers\n");
}

void primitivefx::Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass)
{
    if (!object || !object->geometry)
        return;
    InstanceBufferSet* instances = linkedInstanceSet(this);
    const bool marked = GpuMarkersAvailable();
    if (marked)
        GpuMarkerBegin(fmt::format("PrimitiveFX:{0}:{1}", name, passName(pass)).c_str());
    if (pass == Renderer::Geometry)
    {
        // Kept in a member for the Deferred and Shadowmap passes, which hand the same range to
        // their drawing.
        drawArgs = buildSurfaceDrawArgs(*object->geometry, instances);
        pushObjectGizmo(this, camera, *object, BuildTransform(), *itemMatrix);
        submitToPartition(camera, *itemMatrix, instances);
    }
    else if (pass == Renderer::Deferred || pass == Renderer::Shadowmap)
        renderSurfaces(camera, *itemMatrix, pass, instances);
    // renderSurfaces has early returns of its own, which is why it is a separate function: control
    // still comes back here, and the marker opened above is closed.
    if (marked)
        GpuMarkerEnd();
}

void primitivefx::renderSurfaces(Camera* camera, const Matrix& itemMatrix, Renderer::Pass pass,
                                 InstanceBufferSet* instances)
{
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(fmt::format("PrimitiveFX:{0}:{1}", name, passName(pass)), true);
    // A hidden primitive still casts its shadow.
    if ((pass == Renderer::Shadowmap && !shadowCast.isOn()) || (pass == Renderer::Deferred && hidden.isOn()) || !camera)
        return;
    SurfaceDrawing drawing = materialSlots.drawing(pass, itemMatrix, *camera, object->geometry, instances, drawArgs);
    // With depth clamping, parts of the plane beyond the near or far plane are kept at the limit
    // depth instead of being clipped away, so the ground does not end at the far plane.
    if (type.asInt() == InfiniteGroundPlane)
        drawing.state.depthClamp = 1;
    drawing.mode = wireframe.isOn() ? PrimitiveWireframe : PrimitiveTriangles;
    materialSlots.draw(drawing, drawnSurfaceCount());
}

void primitivefx::submitToPartition(Camera* camera, const Matrix& itemMatrix, InstanceBufferSet* instances)
{
    // The coarse mesh stands in for the full one by default; with the setting off, the partition
    // gets the mesh that is drawn on screen.
    Object* partitionObject = simplifiedForReflections.isOn() && objectLevel1 ? objectLevel1 : object;
    // The infinite ground plane follows the camera: it has no place in the grid.
    const bool ground = type.asInt() == InfiniteGroundPlane;
    SlotRendererFlags flags = slotFlags();
    flags.voxelize = flags.voxelize && !ground;
    flags.reflect = flags.reflect && !ground;
    if (!camera || !partitionObject || !partitionObject->geometry)
    {
        // Resets the ids so that GetSurfaceIds does not report surfaces from an earlier
        // submission.
        surfaceIds.fill(-1);
        return;
    }
    // Process uploads only the full level, so the coarse mesh gets its upload here, before it is
    // submitted.
    if (geometryHasDirtyBuffers(partitionObject->geometry))
        geometryUpload(partitionObject->geometry);
    const size_t drawn = drawnSurfaceCount();
    // Passes the adjusted flags rather than slotFlags(), so the ground plane is submitted with
    // voxelize and reflect off whatever its settings say.
    submitSurfacesToPartition({this, "PrimitiveFX", partitionObject, materialSlots.first(drawn),
                               materialSlots.indices(drawn), instances, &materialSlots.modifiers, &itemMatrix, camera,
                               flags, false},
                              surfaceIds);
}
