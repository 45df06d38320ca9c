/*
 * Runs the common part of the geometry nodes: a node class describes its programs and steps in a
 * static row, and the frame here carries them out. Creation sets up class-wide programs and
 * per-node buffers, a rebuild makes the output object, and each render runs the row's steps from
 * the source into that output. Replaced objects and programs wait in retired lists until enough
 * frames have passed. The output's size lives in a GPU record, which comes back to the CPU through
 * staging buffers for the statistics text.
 */
#include "fx/geometry/geometry_node.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_only_allocator.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/factor_packing.h"
#include "graph/component_links.h"
#include "graph/graph_evaluation.h"
#include "renderer/effect_bindings.h"
#include "renderer/instance_buffer_set.h"
#include "scene/camera.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <optional>

namespace
{
// What a node class builds at its first creation and shares with every node of the class.
struct ClassShared
{
    // Entry i belongs to row->programs[i]; program() indexes both the same way.
    std::vector<ShaderProgram*> programs;
    GpuBufferHandle* accumulation = nullptr;
};
// The key is the row's address, so nodes that share one static row share one entry.
std::map<const GeometryNodeRow*, ClassShared> classShared;

// The flat square in the XZ plane that the gizmo outlines.
constexpr float kGizmoBounds[6] = {-1, 0, -1, 1, 0, 1};

// A null buffer is replaced by the fallback, so a binding made from this range has a buffer behind
// it.
BufferRange whole(GpuBufferHandle* buffer)
{
    if (!buffer)
        buffer = bufferFallback();
    return {buffer, uint32_t(buffer->size), 0};
}
} // namespace

std::string FormatGeometryInfo(const GeometryRecord& record)
{
    // The record is filled on the GPU, so the count is clamped to keep the loop inside
    // triangleCounts.
    const uint32_t surfaces = std::min(record.surfaceCount, kGeometryMaxSurfaces);
    uint64_t faces = 0;
    for (uint32_t s = 0; s < surfaces; ++s)
        faces += record.triangleCounts[s];
    const uint32_t mask = record.attributeMask;
    // The bit numbers are the attribute semantics: a mask of 10, binary 1010, answers Yes for
    // Normal (1) and UV0 (3) and No for the rest.
    auto yes = [mask](int bit) { return (mask >> bit) & 1 ? "Yes" : "No"; };
    return fmt::format(
        "Faces:   {0}\nVertices:{1}\nMemory:  {2:.3}MB For Mesh / {3:.3}MB Total\nUV0:     {4}\nUV1:     "
        "{5}\nAlbedo:  {6}\nNormal:  {7}\nCustom0: {8}\nCustom1: {9}",
        faces, record.vertexCount, float(record.meshPoolBytes) / 1000000.0f, float(record.totalPoolBytes) / 1000000.0f,
        yes(3), yes(4), yes(2), yes(1), yes(6), yes(7));
}

TransformParams geometryTransformParams(const Matrix& matrix, const Camera* camera)
{
    // Declared outside the branch because camera may point to it until the end of the function.
    // Without a camera, world, view and projection are identity.
    Camera origin;
    if (!camera)
    {
        mat4Identity(&origin.world);
        mat4Identity(&origin.view);
        mat4Identity(&origin.projection);
        camera = &origin;
    }
    TransformParams params = transformParamsFor(matrix, *camera);
    params.cameraWorld = camera->world;
    return params;
}

Matrix geometryNodePlaneMatrix(EngineComponent& node) { return BuildCvarTransform(&node); }

void GeometryNodeFrame::create(EngineComponent& owner, const GeometryNodeRow& nodeRow)
{
    row = &nodeRow;
    ClassShared& shared = classShared[row];
    // The first node of a class compiles the programs and later ones find the list filled. A
    // failed compile may leave a null entry, which keeps its place so that the indices still
    // match.
    if (shared.programs.empty())
        for (const GeometryProgram& program : row->programs)
        {
            ShaderDefines defines = {{program.entry, "main"}};
            if (program.threadsCount)
                defines["GPU_THREADS_COUNT"] = "131072";
            shared.programs.push_back(shaderCreateComputeProgram(row->shaderFile, defines));
        }
    if (row->accumulationBytes && !shared.accumulation)
        shared.accumulation = gpubufferCreateGPUOnly(row->accumulationName, row->accumulationBytes);
    resource = std::make_unique<ObjectListResource>(fmt::format("{0}/{1}/Object", row->className, owner.name));
    output = owner.allOutputs.front();
    // One staging buffer per frame slot, and at least one, so the CPU does not read a buffer that
    // a frame in flight is still writing.
    if (row->statistics)
        for (uint32_t slot = 0; slot < std::max(GFXAPI::GetDeviceContext().frameSlotCount, 1u); ++slot)
        {
            GpuBufferHandle* buffer = gpubufferCreateStaging("GeometryInformationReadbackBuffer", kGeometryRecordBytes);
            // A slot's first read comes before any copy into it.
            memset(gpubufferLookup(buffer->id).mapped, 0, kGeometryRecordBytes);
            readback.push_back(buffer);
        }
}

// The resource leaves the registry before its objects are retired. Own programs are swapped for
// null first, which puts them among the retired, so the forced release then frees objects and
// programs whatever their age.
void GeometryNodeFrame::destroy()
{
    publish(false);
    retire();
    for (size_t i = 0; i < ownPrograms.size(); ++i)
        replaceOwnProgram(i, nullptr);
    releaseRetired(true);
    for (GpuBufferHandle* buffer : readback)
        gpubufferRelease(buffer);
    readback.clear();
}

// A link takes precedence over the object name: a linked pin without a usable value gives null and
// does not fall back to the name.
const ObjectListResource* GeometryNodeFrame::sourceList(EngineComponent& owner) const
{
    const InputPin* input = owner.FindInput("obj");
    if (input && !input->connections.empty())
    {
        const int32_t id = input->connections.front();
        const Resource* value = nullptr;
        if (currentComponents)
            for (const EngineComponent* component : *currentComponents)
                for (const OutputPin* pin : component->allOutputs)
                    if (pin->id == id && !value)
                        value = pin->value;
        // Only an object list is a source; any other value on the link is ignored.
        return value && value->type == PinTypeObjects ? static_cast<const ObjectListResource*>(value) : nullptr;
    }
    if (currentRegistry)
        return static_cast<const ObjectListResource*>(get_by_name_type(objectCvar->string_value, PinTypeObjects));
    return nullptr;
}

Object* GeometryNodeFrame::sourceObject(EngineComponent& owner) const
{
    const ObjectListResource* list = sourceList(owner);
    return list && !list->objects.empty() ? list->objects.front() : nullptr;
}

// The name alone proves nothing, since another resource may be registered under it; the pointers
// must match too.
bool GeometryNodeFrame::published() const
{
    if (!currentRegistry)
        return false;
    const auto found = currentRegistry->resources.find(resource->name);
    return found != currentRegistry->resources.end() && found->second == resource.get();
}

void GeometryNodeFrame::publish(bool wanted)
{
    if (!currentRegistry || !resource)
        return;
    // An entry another resource holds under the name stays.
    if (wanted)
        registryInsert(resource->name, resource.get());
    else
        registryRemove(resource.get());
}

// Frames still in flight may use the old output, so it is stamped with the current frame number
// and kept. The cached pointers are cleared so nothing new is recorded with it.
void GeometryNodeFrame::retire()
{
    for (Object* old : objects)
        retired.push_back({old->geometry, old, renderFrameNumber});
    objects.clear();
    geometry = nullptr;
    object = nullptr;
}

void GeometryNodeFrame::releaseRetired(bool all)
{
    std::erase_if(retired,
                  [all](const Retired& r)
                  {
                      // An object retired in frame f goes once the frame number reaches f +
                      // kReleaseDelayFrames.
                      if (!all && renderFrameNumber - r.frame < kReleaseDelayFrames)
                          return false;
                      geometryDestroy(r.geometry);
                      delete r.object;
                      return true;
                  });
    retiredPrograms.release(all);
}

// Creates an output with as many surfaces as the source but no vertices known to the CPU. Without
// a source the output list becomes empty.
void GeometryNodeFrame::buildOutputObject(EngineComponent&, GeometryInformation* source)
{
    GeometryInformation* built = nullptr;
    if (source)
    {
        // A source's albedo is never carried into the output's layout.
        std::vector<VertexAttributeDesc> layout;
        for (const VertexAttributeDesc& desc : source->attributes)
            if (desc.semantic != 2)
                layout.push_back(desc);
        built = geometryCreateGPUAllocated(uint32_t(source->surfaces.size()), layout);
        geometryUpload(built);
    }
    adoptOutput(built);
}

void GeometryNodeFrame::adoptOutput(GeometryInformation* built)
{
    // Null here means no output at all, whereas a null entry passed to adoptOutputs becomes an
    // empty object that keeps its place in the list.
    adoptOutputs(built ? std::vector<GeometryInformation*>{built} : std::vector<GeometryInformation*>{});
}

// Swaps in a new set of outputs, which the node owns from here on. The old set is retired before
// the resource's list is overwritten, and listeners are told last, when the list and the registry
// entry agree.
void GeometryNodeFrame::adoptOutputs(const std::vector<GeometryInformation*>& built)
{
    releaseRetired(false);
    retire();
    for (GeometryInformation* g : built)
        objects.push_back(g ? objectCreateFromGeometry(g) : objectCreateEmpty());
    // The first output is the one that the steps, the record and the statistics work on.
    if (!objects.empty())
    {
        object = objects.front();
        geometry = object->geometry;
    }
    resource->objects = objects;
    publish(!objects.empty() && exportCvar->isOn());
    notifyOutputChanged(output->id);
}

void GeometryNodeFrame::rebuild(EngineComponent& owner)
{
    Object* source = sourceObject(owner);
    buildOutputObject(owner, source ? source->geometry : nullptr);
    // The output's vertices are known on the GPU only: it takes the source's bounds.
    if (object && source)
    {
        object->boundsMin = source->boundsMin;
        object->boundsMax = source->boundsMax;
    }
    output->value = resource.get();
}

void GeometryNodeFrame::rename(const std::string& componentName)
{
    // The key must be built like the one in create, since the resource is looked up by this name.
    const std::string key = fmt::format("{0}/{1}/Object", row->className, componentName);
    // Only a registered record moves in the registry; another record's entry under the old name stays.
    if (published())
        RenameOutputResource(resource.get(), key);
    else
        resource->name = key;
    notifyOutputChanged(output->id);
}

// A node's own program takes precedence; a missing or null one falls back to the class's shared
// program.
ShaderProgram* GeometryNodeFrame::program(size_t index) const
{
    if (index < ownPrograms.size() && ownPrograms[index])
        return ownPrograms[index];
    return classShared[row].programs[index];
}

// The old program may still be in use by earlier frames, so it goes through retiredPrograms.
// Passing null returns the slot to the shared program.
void GeometryNodeFrame::replaceOwnProgram(size_t index, ShaderProgram* built)
{
    if (index >= ownPrograms.size())
        ownPrograms.resize(index + 1, nullptr);
    retiredPrograms.replace(ownPrograms[index], built);
}

bool GeometryNodeFrame::programsReady() const
{
    for (size_t i = 0; i < row->programs.size(); ++i)
        if (const ShaderProgram* p = program(i); !p || p->errorFlags != 0)
            return false;
    return true;
}

// Carries out one step of the row: either an allocation from the output's record, or one dispatch
// per surface or for the whole mesh. Bindings are built anew for each dispatch because the
// parameters and index buffers change with the surface.
void GeometryNodeFrame::runStep(EngineComponent& owner, size_t index, GeometryInformation* source,
                                const Matrix& itemMatrix)
{
    const GeometryStep& step = row->steps[index];
    // An earlier step must have written the wanted sizes into the record before the allocator
    // reads it.
    if (step.allocate)
    {
        GPUOnlyMemoryAllocator::Allocate({geometry->gpuRecord, kGeometryRecordBytes, 0});
        return;
    }
    const ClassShared& shared = classShared[row];
    RenderContext context;
    if (BeginRenderCompute(context, program(step.program)))
    {
        // The scope is held in an optional so that it lasts to the end of this block and closes
        // before EndRender.
        std::optional<GpuTimestampScope> timing;
        if (step.scope)
            timing.emplace(fmt::format("{0}:{1}:{2}", row->className, owner.name, step.scope), true);
        if (step.clearRecordWhenBegun)
            gpubufferClear(geometry->gpuRecord);
        // Filled once ahead of the loop, so that later surfaces keep what earlier ones wrote; the
        // barrier makes the zeros visible to the first dispatch.
        if (step.zeroAccumulationFirst)
        {
            gpubufferFill(context, shared.accumulation, 0, uint32_t(shared.accumulation->size), 0);
            BarrierBuffers(context, {whole(shared.accumulation)});
        }
        const uint32_t sourceSurfaces = uint32_t(source->surfaces.size());
        // The smaller count keeps surfaces[i] valid on both sides: three source surfaces and two
        // output surfaces give two dispatches. The parameters still receive the source's count,
        // here 3.
        const uint32_t dispatches =
            step.perSurface ? uint32_t(std::min(source->surfaces.size(), geometry->surfaces.size())) : 1;
        for (uint32_t i = 0; i < dispatches; ++i)
        {
            const GpuBlock params = pack(owner, {index, i, sourceSurfaces, &itemMatrix},
                                         shaderProgramBlockLayout(program(step.program), row->paramsName));
            BufferBindings bindings = fxBindMaterialAndLightBuffers();
            fxBindGeometryInformationPrefixed(source, bindings, "In");
            fxBindGeometryInformationPrefixed(geometry, bindings, "Out");
            // A program that reads no parameters declares no block, and gets none.
            if (params.size() > 0)
                bindings[row->paramsName] = bufferRangeOf(params);
            // In a step that is not per surface i stays 0, so asking for an index buffer there
            // needs a first surface to exist.
            if (step.bindings & (BindIndexBuffers | BindInIndexBuffer))
                bindings["InIndexBuffer"] = whole(source->surfaces[i]->indexBuffer);
            if (step.bindings & BindIndexBuffers)
                bindings["OutIndexBuffer"] = whole(geometry->surfaces[i]->indexBuffer);
            if (step.bindings & BindAllocatorInfo)
            {
                const auto [name, range] = GPUOnlyMemoryAllocator::InfoBinding();
                bindings[name] = range;
            }
            if (step.bindings & BindAccumulation)
                bindings[row->accumulationBinding] = whole(shared.accumulation);
            if ((step.bindings & BindEdgeHashMap) && edgeMap)
                fxBindHashMap(bindings, *edgeMap, "Edge");
            // Both lists go into the same map by name, so their names must differ; a repeated name
            // would keep the later range.
            if ((step.bindings & BindDeformModifiers) && deformModifierBindings)
                for (const auto& [name, range] : *deformModifierBindings)
                    bindings[name] = range;
            if ((step.bindings & BindModifiers) && modifierBindings)
                for (const auto& [name, range] : *modifierBindings)
                    bindings[name] = range;
            if ((step.bindings & BindInstances) && instances)
                instances->Bind(bindings, "");
            if (step.bindings & BindTransform)
                bindings["TransformParamsBuffer"] = bufferRangeFromData(&transform, sizeof(transform));
            BindBuffers(context, bindings);
            Dispatch(context, step.groups, 1, 1);
            // Each dispatch may read what the one before wrote, such as the record or the
            // accumulation buffer, so the barrier sits inside the loop.
            BarrierBoundResources(context);
        }
        for (uint8_t k = 0; k < step.closingBarriers; ++k)
            BarrierBoundResources(context);
    }
    EndRender(context);
}

void GeometryNodeFrame::writeStatistics()
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    // The read must come before the new copy into the same slot. With two slots, the text shown in
    // one frame describes the output of two frames earlier.
    GpuBufferHandle* slot = readback[device.frameSlot % readback.size()];
    // This slot's copy was made when the slot last came round: its fence has been waited for since.
    GeometryRecord record;
    memcpy(&record, gpubufferLookup(slot->id).mapped, sizeof(record));
    // The text is formatted again only when the record's bytes change; an empty text forces the
    // first one.
    if (statisticsCvar->string_value.empty() || memcmp(&record, &shownRecord, sizeof(record)) != 0)
    {
        shownRecord = record;
        statisticsCvar->string_value = FormatGeometryInfo(record);
    }
    RenderContext copy;
    if (BeginRenderTransfer(copy))
        gpubufferCopyRange(copy, geometry->gpuRecord, kGeometryRecordBytes, slot);
    EndRender(copy);
}

// Runs the node for one frame. The early returns come before anything touches the record, so the
// output keeps its last contents when the source is missing or canRun declines.
void GeometryNodeFrame::render(EngineComponent& owner, const Camera* camera, const Matrix& itemMatrix,
                               const Matrix& localMatrix)
{
    releaseRetired(false);
    Object* sourceObj = sourceObject(owner);
    if (!geometry || !sourceObj || !sourceObj->geometry)
        return;
    if (canRun && !canRun(owner))
        return;
    // Set before the steps because runStep binds this member for those that ask for a transform.
    transform = geometryTransformParams(itemMatrix, camera);
    GeometryInformation* source = sourceObj->geometry;
    GpuMarkerBegin(fmt::format("{0}:Generate", owner.name).c_str());
    // Comes before the program test, since the hook may replace programs that the test has to
    // judge.
    if (beforePasses)
        beforePasses(owner);
    if (row->testsPrograms && !programsReady())
    {
        // Last frame's record would place the output where this frame's pool holds other meshes: draw nothing.
        gpubufferClear(geometry->gpuRecord);
        GpuMarkerEnd();
        return;
    }
    // Pending CPU edits of the source must reach the GPU before a step binds its buffers.
    if (geometryHasDirtyBuffers(source))
        geometryUpload(source);
    if (row->uploadOutput && geometryHasDirtyBuffers(geometry))
        geometryUpload(geometry);
    if (row->multiSurfaceWarning && source->surfaces.size() > 1)
        LOG_WARN(row->multiSurfaceLabel, __LINE__, "%s", row->multiSurfaceWarning);
    if (row->accumulationEntryBytes && !source->storageOnGpu)
    {
        // A buffer of 1000 bytes with 8-byte entries would serve 125 vertices. Sources stored on
        // the GPU are left out of the test, and the flag limits the warning to one per crossing.
        const uint64_t served = row->accumulationBytes / row->accumulationEntryBytes;
        const bool over = source->vertexCount > served;
        if (over && !servedWarning)
            LOG_WARN("render_frame", __LINE__, "<%s>: the source has %u vertices, more than the %llu it can serve",
                     owner.name.c_str(), source->vertexCount, (unsigned long long)served);
        servedWarning = over;
    }
    // Done on each render so that the output follows the source's current index buffers. An output
    // surface with no source buffer to share points at the allocator's data buffer.
    if (row->sharesTopology)
        for (size_t i = 0; i < geometry->surfaces.size(); ++i)
        {
            GpuBufferHandle* indices = i < source->surfaces.size() ? source->surfaces[i]->indexBuffer : nullptr;
            geometry->surfaces[i]->indexBuffer = indices ? indices : GPUOnlyMemoryAllocator::data;
        }
    if (row->clearRecordFirst)
        gpubufferClear(geometry->gpuRecord);
    // The steps run in the row's order, each relying on what the earlier ones left in the record
    // and the shared buffer.
    for (size_t i = 0; i < row->steps.size(); ++i)
        runStep(owner, i, source, itemMatrix);
    if (afterPasses)
        afterPasses(owner);
    GpuMarkerEnd();
    renderPushTransformGizmo(&owner, -1, nullptr, localMatrix, itemMatrix, kGizmoBounds, 0);
    // Comes after the steps, so the copy it records picks up the record they have just written.
    if (row->statistics)
        writeStatistics();
}
