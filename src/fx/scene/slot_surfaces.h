#pragma once
#include "graph/mesh_material_params.h"
#include "graph/render_item.h"
#include "renderer/modifier_code.h"
#include "renderer/surface_drawing.h"

#include <algorithm>
#include <span>
#include <vector>

class Camera;
class EngineComponent;
class InstanceBufferSet;
class Object;
struct GeometryInformation;
struct Surface;

// What the renderers that draw a geometry with one material slot per surface (primitives, imported meshes,
// ray-marched volumes) share: the slots themselves, the surfaces' material records, the modifier code injected
// into the slots' programs, and the draws.

struct SlotRendererFlags
{
    bool voxelize = false;
    bool reflect = false;
    bool shadowCast = true;
    bool shadowReceive = true;
};

SurfaceMaterialRecord slotSurfaceRecord(const MeshMaterialParams& slot, uint64_t owner, const SlotRendererFlags& flags);

// The set carried by the value linked to the component's "inst" input; null when none or not instances.
InstanceBufferSet* linkedInstanceSet(EngineComponent* component);

// The chains a renderer injects into its slots' programs ("vm" into the vertex stage, "fm" into the fragment
// stage) and the last pair its programs were built with.
struct SlotModifierChains
{
    VertexModifierProgram vertex;
    VertexModifierProgram factor;
    VertexModifierProgram acceptedVertex;
    VertexModifierProgram acceptedFactor;
};

// Sets the chains' blocks on the slots' programs; a material whose texts change is rebuilt on its next use.
void applySlotModifiers(EngineComponent* component, std::span<MeshMaterialParams> slots, const SlotRendererFlags& flags,
                        const SlotModifierChains& chains);
// Builds the programs from the values linked to "vm" and "fm" (the factor buffers numbered on after the vertex
// ones, so that no block name means two buffers in one program), sets their code blocks on the slots' deferred
// and shadow programs and has the materials rebuilt.
void injectSlotModifiers(EngineComponent* component, std::span<MeshMaterialParams> slots,
                         const SlotRendererFlags& flags, SlotModifierChains& chains);
// Called every frame: sends the chains' build errors to the status listeners while they stand; a build that
// the device's per-stage limits refused is reported and the slots go back to the chains they were last built
// with, so the renderer keeps drawing with its last good programs.
void settleSlotModifiers(EngineComponent* component, std::span<MeshMaterialParams> slots,
                         const SlotRendererFlags& flags, SlotModifierChains& chains);

// The transform gizmo of a renderer that draws the object with that transform, in the object's bounds, labelled
// with the component's name (Geometry pass).
void pushObjectGizmo(EngineComponent* component, Camera* camera, const Object& object, const Matrix& transform,
                     const Matrix& itemMatrix);

// The surface ids a renderer was given, without the unassigned (-1) entries.
std::vector<int32_t> assignedSurfaceIds(std::span<const int32_t> surfaceIds);

// Draws the first slots.size() surfaces of the drawing's geometry with their slots' materials.
void drawSlotSurfaces(SurfaceDrawing& drawing, std::span<MeshMaterialParams> slots,
                      std::span<const int32_t> materialIndices, const SlotModifierChains& chains);

// What a renderer hands the active ray tracer's partition in its Geometry-pass work.
struct PartitionSubmission
{
    EngineComponent* component = nullptr;
    const char* family = "";  // the label's first part: "MeshRenderer", "PrimitiveFX"
    Object* object = nullptr; // the object whose geometry is submitted
    std::span<MeshMaterialParams> slots;
    std::span<const int32_t> materialIndices;
    InstanceBufferSet* instances = nullptr;
    const SlotModifierChains* modifiers = nullptr; // both chains: slot 0's program holds both
    const Matrix* model = nullptr;
    const Camera* camera = nullptr;
    SlotRendererFlags flags;
    // Without a transformation program the surfaces are still registered (their vertices stay those of the
    // renderers before), unless the renderer skips them then.
    bool surfacesNeedTransformation = true;
};

// The material slots of a renderer that draws a geometry with one slot per surface: their cvars in the
// component's branch "materials" (a sub-branch "Material {i}" each), their frame material entries and the
// modifier chains injected into their programs.
class MaterialSlots
{
  public:
    MaterialSlots() = default;
    MaterialSlots(const MaterialSlots&) = delete;
    MaterialSlots& operator=(const MaterialSlots&) = delete;
    // The slots' materials are the owner's own copies.
    ~MaterialSlots();

    // Makes the component's branch "materials", empty. The cvar tree keeps pointers to the slots' cvars, so the
    // slots never move: room for `capacity` of them is reserved here.
    void declare(EngineComponent* owner, size_t capacity);
    // A slot with the surface defaults, drawn with `material`, its cvars registered in "Material {index}".
    void add(Material* material);
    // Slot `index` is drawn with `replacement` from now on. The slot's "material" row keeps the material it was
    // registered with (saved projects name it, and loading looks the name up in it): that one is freed with the
    // slots, any other replaced material at once.
    void replace(size_t index, Material* replacement);
    // Each slot shows the surface of its index under that name; the slots past the surfaces stay, hidden and
    // unsaved.
    void label(std::span<Surface* const> surfaces);
    // Each slot with a surface of its index takes the surface's colours and shading factors as its values.
    void takeSurfaceValues(std::span<Surface* const> surfaces);
    // Hands each slot's material its override text, named after the owner.
    void handShaders();
    // After a slot cvar changed: an edited shader text rebuilds the programs after a pause (typing goes on), a
    // new override, flat switch or texture at once.
    void settingModified(const Cvar* cvar);
    // The first `count` slots' entries of this frame's material table, the draws' material indices.
    void appendRecords(size_t count, const SlotRendererFlags& flags);
    // Called every frame: injects the modifier chains once the rebuild countdown runs out while a geometry is
    // drawn, with the renderer's line to the event log, and settles the chains (settleSlotModifiers).
    void updatePrograms(size_t count, const SlotRendererFlags& flags, bool hasGeometry, const char* rebuildLine);
    // Draws the first `count` surfaces with their slots' materials.
    void draw(SurfaceDrawing& drawing, size_t count);

    std::span<MeshMaterialParams> first(size_t count) { return std::span(slots.data(), std::min(count, slots.size())); }
    std::span<const int32_t> indices(size_t count) const
    {
        return std::span(materialIndices.data(), std::min(count, materialIndices.size()));
    }
    size_t size() const { return slots.size(); }
    bool empty() const { return slots.empty(); }
    MeshMaterialParams& operator[](size_t i) { return slots[i]; }
    const MeshMaterialParams& operator[](size_t i) const { return slots[i]; }
    MeshMaterialParams& front() { return slots.front(); }
    auto begin() { return slots.begin(); }
    auto end() { return slots.end(); }

    int32_t rebuildCountdown = 0;
    SlotModifierChains modifiers;

  private:
    EngineComponent* owner = nullptr;
    CvarTreeNode* branch = nullptr;
    std::vector<MeshMaterialParams> slots;
    std::vector<int32_t> materialIndices;
    std::vector<Material*> rowMaterials; // replaced, still named by their slot's "material" row
};

// Resets every surface id to -1, then, when the layer has an active ray tracer and a surface reflects or
// voxelizes: the transformation draw with slot 0's geometry-pass program and one instance per surface with
// triangles, whose ids go into surfaceIds (-1 for a surface the partition refused).
void submitSurfacesToPartition(const PartitionSubmission& submission, std::span<int32_t> surfaceIds);
