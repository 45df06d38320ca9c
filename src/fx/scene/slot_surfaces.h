#pragma once
#include "graph/mesh_material_params.h"
#include "graph/render_item.h"
#include "renderer/modifier_code.h"
#include "renderer/surface_drawing.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

class Camera;
class EngineComponent;
class InstanceBufferSet;
class Object;
struct GeometryInformation;
struct Surface;

// What the renderers that draw with one material slot per surface (primitives, imported meshes, ray-marched
// volumes, particle ribbons) share: the slots themselves, the surfaces' material records, the modifier code
// injected into the slots' programs, and the draws.

struct SlotRendererFlags
{
    bool voxelize = false;
    bool reflect = false;
    bool shadowCast = true;
    bool shadowReceive = true;
};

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

// Declares a renderer's branch "materials" holding one surface block itself, from its defaults, and gives the
// block a copy of the root material its programs are built from (none without that root), whose deferred
// program is watched for edits of its files.
void declareMaterialBlock(EngineComponent* owner, MeshMaterialParams& block, const char* rootMaterial,
                          bool showTerminateRaytracing);

// The transform gizmo of a renderer that draws the object with that transform, in the object's bounds, labelled
// with the component's name (Geometry pass).
void pushObjectGizmo(EngineComponent* component, Camera* camera, const Object& object, const Matrix& transform,
                     const Matrix& itemMatrix);

// The surface ids a renderer was given, without the unassigned (-1) entries.
std::vector<int32_t> assignedSurfaceIds(std::span<const int32_t> surfaceIds);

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
// component's branch "materials" (a sub-branch "Material {i}" each, or the branch itself for a single slot),
// their frame material entries, the modifier chains injected into their programs and the countdown to that
// injection. The slots' materials are private copies of root materials, made and freed here.
class MaterialSlots
{
  public:
    MaterialSlots() = default;
    MaterialSlots(const MaterialSlots&) = delete;
    MaterialSlots& operator=(const MaterialSlots&) = delete;
    ~MaterialSlots();

    // Makes the component's branch "materials", empty. The cvar tree keeps pointers to the slots' cvars, so the
    // slots never move: room for `capacity` of them is reserved here, and no more are ever made.
    void declare(EngineComponent* owner, size_t capacity);
    // One slot whose cvars sit in the branch "materials" itself (declareMaterialBlock), drawn with a copy of
    // `rootMaterial`; "terminate raytracing" is hidden.
    void declareSingle(EngineComponent* owner, const char* rootMaterial);
    // Adds slots with the surface defaults until there are `count`, each drawn with its own copy of
    // `rootMaterial` (none without that root), its cvars registered in "Material {index}". Slots past the
    // capacity are refused, logged: their surfaces are not drawn.
    void growTo(size_t count, const char* rootMaterial);
    // Slot `index` is drawn with a new copy of `rootMaterial` from now on. The slot's "material" row keeps the
    // material it was registered with (saved projects name it, and loading looks the name up in it): that one is
    // freed with the slots, any other replaced material at once.
    void replace(size_t index, const char* rootMaterial);
    // Each slot shows the surface of its index under that name; the slots past the surfaces stay, hidden and
    // unsaved.
    void label(std::span<Surface* const> surfaces);
    // Each slot with a surface of its index takes the surface's colours, shading factors and sidedness as its values;
    // without `replaceOwn`, only the values it holds none of its own for (none read from a file, none taken before).
    void takeSurfaceValues(std::span<Surface* const> surfaces, bool replaceOwn = true);
    // Hands each slot's material its override text, named after the owner.
    void handShaders();

    // The modifier chains are injected again at the next update, or once no further request has come for long
    // enough that a burst of edits (typing, linking) is over. A request replaces the one pending.
    void rebuildNow();
    // After a chain input changed: after the edits, or now while a record on it announces a text written back once
    // the typing stopped.
    void chainChanged(const InputPin& input);
    // After a slot cvar changed: an edited shader text rebuilds the programs after the edits, a new override,
    // flat switch or texture now; a new override or shader text reaches the slot's material at once. Typed text (the
    // slot's own, or a material node's that says so) is built once the edits stop; text written back once the typing
    // stopped (`settled`), a new reference and a material node's switch are built now.
    void settingModified(const Cvar* cvar, bool settled = false);

    // The first `count` slots' entries of this frame's material table, the draws' material indices.
    void appendRecords(size_t count, const SlotRendererFlags& flags);
    // Called every frame: while the owner has something to draw, counts down a pending rebuild and injects the
    // chains built from the values linked to "vm" and "fm" into the first `count` slots' programs, with the
    // owner's line to the event log. A chain that cannot be built is reported every frame until the next
    // injection, and one the device's per-stage limits refuse once; either way the slots keep the last chains
    // that worked. The slots' programs then evaluate the textures and flat shading their records hold this frame
    // (a change rebuilds them at their next use). True on the frame of an injection.
    bool updatePrograms(size_t count, const SlotRendererFlags& flags, bool drawable, const char* rebuildLine);
    // What every pass draw of the slots' surfaces starts from: the model seen by the camera (its inverse too:
    // modifiers move vertices in model space), the owner's tags and the render state on top of the stack.
    SurfaceDrawing drawing(Renderer::Pass pass, const Matrix& model, const Camera& camera,
                           GeometryInformation* geometry = nullptr, const InstanceBufferSet* instances = nullptr,
                           BufferRange drawArgs = {}) const;
    // Draws the first `count` surfaces with their slots' materials and the modifier chains' bindings.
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
    const MeshMaterialParams& front() const { return slots.front(); }
    auto begin() { return slots.begin(); }
    auto end() { return slots.end(); }

    SlotModifierChains modifiers;

  private:
    void injectModifiers(std::span<MeshMaterialParams> drawn, const SlotRendererFlags& flags);
    void applyModifiers(std::span<MeshMaterialParams> drawn, const SlotRendererFlags& flags);
    void settleModifiers(std::span<MeshMaterialParams> drawn, const SlotRendererFlags& flags);

    EngineComponent* owner = nullptr;
    CvarTreeNode* branch = nullptr;
    std::vector<MeshMaterialParams> slots;
    std::vector<int32_t> materialIndices;
    std::vector<Material*> rowMaterials;  // replaced, still named by their slot's "material" row
    int32_t rebuildCountdown = 0;         // frames until the next injection; 0: none pending
    std::vector<std::string> chainErrors; // of the last injection's chains, reported until the next
};

// Resets every surface id to -1, then, when the layer has an active ray tracer and a surface reflects or
// voxelizes: the transformation draw with slot 0's geometry-pass program and one instance per surface with
// triangles, whose ids go into surfaceIds (-1 for a surface the partition refused).
void submitSurfacesToPartition(const PartitionSubmission& submission, std::span<int32_t> surfaceIds);
