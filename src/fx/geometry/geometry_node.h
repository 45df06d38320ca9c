#pragma once
// The frame every GPU-built geometry node shares: the source object (a link on "obj", else the "Object" cvar),
// the output geometry built into the GPU-only pool every frame and published on "obj" (and, with "Export", in
// the project's registry), the render item whose Geometry-pass call runs the node's passes, the transform gizmo
// and the "Geometry" statistics text. A node type is a row: its programs, its passes, its parameter block and
// the few switches below; its class adds only its cvars and its block packer.
#include "engine/api/resource_binding.h"
#include "graph/component_descriptor.h"
#include "graph/gpu_block.h"
#include "graph/render_item.h"
#include "renderer/transform_params.h"
#include "scene/geometry_information.h"
#include "shaders/retired_programs.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class Object;
struct GPUHashMap;
class InstanceBufferSet;
struct GeometryInformation;
struct GpuBufferHandle;
struct ShaderProgram;

// What a block packer knows about the dispatch it packs for.
struct GeometryDispatch
{
    size_t step = 0;       // index into the row's steps
    uint32_t surface = 0;  // source surface i
    uint32_t surfaces = 0; // source surfaces
    const Matrix* itemMatrix = nullptr;
};

// One compute program of a node class, built once per class from the row's shader file.
struct GeometryProgram
{
    const char* entry;         // define set to "main"
    bool threadsCount = false; // "GPU_THREADS_COUNT" = "131072"
};

enum GeometryBinding : uint16_t
{
    BindIndexBuffers = 1,      // "InIndexBuffer" and "OutIndexBuffer" of surface i
    BindInIndexBuffer = 2,     // "InIndexBuffer" only
    BindAllocatorInfo = 4,     // "GPUOnlyMemoryAllocatorInfoBuffer": the program places the output itself
    BindAccumulation = 8,      // the class's accumulation buffer as "AccumulationBuffer"
    BindEdgeHashMap = 16,      // the node's hash map under the prefix "Edge"
    BindModifiers = 32,        // the parameter buffers of the node's injected factor chain
    BindInstances = 64,        // the node's instance set, without prefix
    BindTransform = 128,       // "TransformParamsBuffer" of the item's matrix and the camera
    BindDeformModifiers = 256, // the parameter buffers of a second chain, before the first's
};

// One step of a node's GPU work: a pass of one program (once, or once per source surface) or the allocation
// of the output's storage from the counts its record holds.
struct GeometryStep
{
    bool allocate = false;
    uint8_t program = 0;
    const char* scope = "Prepare"; // timing scope "{class}:{name}:{scope}"; none when null
    bool perSurface = false;
    uint32_t groups = 1; // work groups in x per dispatch
    uint16_t bindings = 0;
    bool clearRecordWhenBegun = false;  // zero the output record once the program has begun
    bool zeroAccumulationFirst = false; // fill the accumulation buffer with zero before the first dispatch
    uint8_t closingBarriers = 0;        // after the last dispatch
};

struct GeometryNodeRow
{
    const char* className;
    const char* shaderFile;
    const char* paramsName;
    std::span<const GeometryProgram> programs;
    std::span<const GeometryStep> steps;
    bool statistics = true;                 // the "Geometry" text, from the readback of the output record
    bool clearRecordFirst = false;          // zero the output record before any pass
    bool uploadOutput = true;               // upload the output geometry where dirty, beside the source
    bool testsPrograms = false;             // a failed program skips all the frame's GPU work
    bool sharesTopology = false;            // the output draws the source's triangles through the source's indices
    const char* accumulationName = nullptr; // a GPU-only buffer shared by the class, bound whole
    const char* accumulationBinding = "AccumulationBuffer";
    uint64_t accumulationBytes = 0;
    uint32_t accumulationEntryBytes = 0;       // per source vertex: more vertices than fit are not served
    const char* multiSurfaceWarning = nullptr; // logged every frame while the source has several surfaces
    const char* multiSurfaceLabel = "render_frame";
};

// "TransformParamsBuffer" of a geometry node: the renderers' block of the matrix and the camera, with the camera's
// world matrix; a null camera is one at the origin looking down its axes.
TransformParams geometryTransformParams(const Matrix& matrix, const Camera* camera);

// The statistics text of a geometry record.
std::string FormatGeometryInfo(const GeometryRecord& record);

struct GeometryNodeFrame
{
    // The factory's part: the programs and the shared buffer of the class on its first creation, the output
    // resource "{class}/{name}/Object".
    void create(EngineComponent& owner, const GeometryNodeRow& row);
    void destroy();
    // The object list on the input "obj" (a link, else the "Object" cvar), or null.
    const ObjectListResource* sourceList(EngineComponent& owner) const;
    Object* sourceObject(EngineComponent& owner) const;
    // Builds a new output on the source's geometry, or clears it without one; tells the consumers.
    void buildOutputObject(EngineComponent& owner, GeometryInformation* source);
    // Makes a geometry built elsewhere the output (published by "Export"), or clears the output with none; the
    // output it replaces is released three frames late. Tells the consumers.
    void adoptOutput(GeometryInformation* built);
    // The same for several outputs, one object each in the given order; a null entry gives an object without
    // geometry. An empty list clears the output.
    void adoptOutputs(const std::vector<GeometryInformation*>& built);
    // Releases the replaced outputs that no frame in flight can still read (all of them with `all`).
    void releaseRetired(bool all);
    void rebuild(EngineComponent& owner);
    void rename(const std::string& componentName);
    void render(EngineComponent& owner, const Camera* camera, const Matrix& itemMatrix, const Matrix& localMatrix);

    const GeometryNodeRow* row = nullptr;
    std::unique_ptr<ObjectListResource> resource;
    OutputPin* output = nullptr;
    Cvar* exportCvar = nullptr;
    Cvar* objectCvar = nullptr;
    Cvar* statisticsCvar = nullptr;
    GeometryInformation* geometry = nullptr; // the first output's
    Object* object = nullptr;
    std::vector<Object*> objects; // every output object, in order
    // The statistics copies, one per frame slot: a slot's copy is complete when the slot comes round again.
    std::vector<GpuBufferHandle*> readback;
    // The parameter block of one dispatch, packed into the layout the step's program declares.
    GpuBlock (*pack)(const EngineComponent& owner, const GeometryDispatch& dispatch,
                     const BlockLayoutInfo* layout) = nullptr;
    // Runs before the program test; a node that rebuilds its programs does it here, so that a failed build
    // can still be replaced when its countdown next ends.
    void (*beforePasses)(EngineComponent& owner) = nullptr;
    void (*afterPasses)(EngineComponent& owner) = nullptr;
    // Whether the frame's work runs at all, asked once the source and output exist; sets `instances` for a node
    // that binds them.
    bool (*canRun)(EngineComponent& owner) = nullptr;
    const InstanceBufferSet* instances = nullptr;
    // Programs a node builds for itself, by the row's program index; null entries take the class's program.
    std::vector<ShaderProgram*> ownPrograms;
    GPUHashMap* edgeMap = nullptr;
    const BufferBindings* modifierBindings = nullptr;
    const BufferBindings* deformModifierBindings = nullptr;

    ShaderProgram* program(size_t index) const;
    // Makes `built` the node's own program at `index`; the one it replaces is destroyed three frames late.
    void replaceOwnProgram(size_t index, ShaderProgram* built);

  private:
    bool published() const;
    void publish(bool wanted);
    void retire();
    bool programsReady() const;
    void runStep(EngineComponent& owner, size_t index, GeometryInformation* source, const Matrix& itemMatrix);
    void writeStatistics();

    struct Retired
    {
        GeometryInformation* geometry;
        Object* object;
        uint32_t frame;
    };
    std::vector<Retired> retired;
    RetiredPrograms retiredPrograms;
    bool servedWarning = false;
    GeometryRecord shownRecord; // the record the statistics text shows
    TransformParams transform{};
};

inline constexpr PinDescriptor kGeometryNodePins[] = {
    declare::Output("obj", PinTypeObjects),
    declare::Input("obj", {PinTypeObjects}, false),
};

// A geometry node type T, declared by its descriptor and its row. T gives `static const GeometryNodeRow row`,
// the cvars "Export", "Object" and, with statistics, "Geometry" (members exportFlag, objectName, statistics),
// "Position" and "Rotation" (position, rotation) for a plane node, and
// `static GpuBlock Pack(const T&, const GeometryDispatch&, const BlockLayoutInfo*)`.
template <class T> class GeometryNode : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;
    ~GeometryNode() override { frame.destroy(); }

    void OnDeclared() override
    {
        T* self = static_cast<T*>(this);
        frame.exportCvar = &self->exportFlag;
        frame.objectCvar = &self->objectName;
        if constexpr (requires { self->statistics; })
            frame.statisticsCvar = &self->statistics;
        frame.pack = [](const EngineComponent& owner, const GeometryDispatch& dispatch, const BlockLayoutInfo* layout)
        { return T::Pack(static_cast<const T&>(owner), dispatch, layout); };
        if constexpr (requires { self->BeforePasses(); })
            frame.beforePasses = [](EngineComponent& owner) { static_cast<T&>(owner).BeforePasses(); };
        if constexpr (requires { self->AfterPasses(); })
            frame.afterPasses = [](EngineComponent& owner) { static_cast<T&>(owner).AfterPasses(); };
        if constexpr (requires { self->CanRun(); })
            frame.canRun = [](EngineComponent& owner) { return static_cast<T&>(owner).CanRun(); };
        frame.create(*this, T::row);
    }
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override
    {
        if constexpr (requires(T * t) { t->position; })
        {
            T* self = static_cast<T*>(this);
            *position = &self->position;
            *rotation = &self->rotation;
            *scale = nullptr;
            return true;
        }
        return EngineComponent::GetTransformVariables(position, rotation, scale);
    }
    void Invalidate(int32_t inputPinId) override { OnInputChanged(inputPinId); }
    void Refresh(int32_t inputPinId) override { OnInputChanged(inputPinId); }
    void PostConfigure() override { frame.rebuild(*this); }
    void OnInputChanged(int32_t) override { frame.rebuild(*this); }
    void VariableResourceModified(Cvar* cvar) override
    {
        if (cvar == frame.objectCvar)
            frame.rebuild(*this);
    }
    void OnRenamed() override { frame.rename(this->name); }
    bool IsOnDemand() override { return !(frame.exportCvar->value.x > 0.5f); }

    void Process(RenderList* list, Timestep) override
    {
        const Matrix matrix = ItemMatrix();
        list->items.push_back(makeRenderItem(
            [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
            {
                if (pass == Renderer::Geometry)
                    frame.render(*this, camera, *itemMatrix, ItemMatrix());
            },
            this, matrix));
    }

    // The plane nodes' matrix from their cvars; the identity for the others.
    Matrix ItemMatrix();

    GeometryNodeFrame frame;
};

// T(Position) x R(Rotation) of a node with those cvars: the plane of a mirror, also the gizmo's matrix.
Matrix geometryNodePlaneMatrix(EngineComponent& node);

template <class T> Matrix GeometryNode<T>::ItemMatrix()
{
    if constexpr (requires(T * t) { t->position; })
        return geometryNodePlaneMatrix(*this);
    Matrix identity;
    mat4Identity(&identity);
    return identity;
}
