/*
 * Draws each particle of the linked containers as a ribbon strung through its recorded positions.
 * PreConfigure sums the containers' capacities and sizes one GPU ring for them all; in the
 * Geometry pass Snapshot copies the live positions into the ring's current slot, and Render draws
 * from the ring. Containers lie side by side within a slot, each starting where the capacities
 * before it end, so Snapshot and Render must walk them in the same order and add up the same
 * capacities. Process refreshes the shaders and queues the one item that drives both. Without a
 * usable ring, ring.positions is null and neither does anything.
 */
#include "fx/particles/particle_ribbon_renderer.h"

#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/pipeline_cache.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_renderers.h"
#include "graph/component_status.h"
#include "graph/graph_manager.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/modifier_code.h"
#include "renderer/step_list.h"
#include "renderer/surface_drawing.h"
#include "scene/camera.h"
#include "shaders/shader_program.h"
#include "system/vulkan/vulkan_device.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>

namespace
{
using namespace declare;
using R = particlerendererribbonfx;

// One name ties together the cvars that fill the block, the layout looked up in the material's
// program and the key the buffer is bound under, so all three have to change together.
constexpr const char* kRenderBlock = "RibbonRenderParamsBuffer";

// Entries with a member pointer are read by the code here. "thickness" has none and reaches the
// shader only through the block, while "render as strips (debug)" does both.
constexpr CvarDescriptor kCvars[] = {
    Int(&R::segments, "segments", 16),
    Float(&R::samplingTime, "sampling time", 1.0f / 30.0f, 0.01f, 0.5f),
    Float("thickness", 1, 0, 5, Animatable).fills(kRenderBlock, "ribbon_thickness"),
    Bool(&R::transparent, "transparent", false),
    Bool(&R::conservativeRaster, "conservative raster", false),
    Bool(&R::shadowCasting, "shadow casting", true),
    Bool(&R::shadowReceiving, "shadow receiving", true),
    Bool(&R::renderAsStrips, "render as strips (debug)", true).fills(kRenderBlock, "ribbon_strips"),
    Bool(&R::externalUpdate, "external update", false),
    Bool(&R::wireframe, "wireframe", false),
};

// OnInputChanged finds both pins again by these names, and LinkedContainers finds "particles", so
// a renamed pin has to be renamed there too.
constexpr PinDescriptor kPins[] = {
    Input("particles", {PinTypeParticles}, false),
    Input("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true),
};

constexpr const char* kSnapshotShader = "shaders/particles/ribbon_renderer_new_frame.comp";
constexpr const char* kSnapshotBlock = "ParticleSnapshotParamsBuffer";
constexpr const char* kTransparentDefine = "RIBBON_MATERIAL_TRANSPARENT";
// Particles one compute group covers when the dispatch is sized; it has to agree with the local
// size the shader declares.
constexpr uint32_t kSnapshotGroupSize = 64;

// The narrowing to 32 bits loses nothing for the ring: positions stay within kRibbonRingMaxBytes,
// and the states take 8 bytes a particle against at least 24 for positions.
BufferRange wholeOf(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

// Loaded with the first ribbon renderer and kept for the run.
ShaderProgram* snapshotProgram()
{
    static ShaderProgram* program = shaderCreateComputeProgram(kSnapshotShader, {});
    return program;
}

bool conservativeRasterOffered()
{
    // A missing device counts as not offering the extension, so the caller falls back to plain
    // rasterisation.
    const VulkanDevice* device = GFXAPI::GetDeviceContext().vulkanDevice;
    return device && device->IsExtensionEnabled(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME);
}

// Said once a run: what the device cannot do is not the user's to fix.
void logOnce(bool& logged, int line, const char* message)
{
    // The caller owns the flag. Render keeps its flags in function statics, so all ribbon
    // renderers share them and the second one stays quiet.
    if (!logged)
        LOG_WARN("particlerendererribbonfx::Render", line, "%s", message);
    logged = true;
}
} // namespace

const ComponentDescriptor particlerendererribbonfx::descriptor =
    describeComponent<particlerendererribbonfx>({ComponentType::ParticleRendererRibbon, "ParticleRendererRibbon",
                                                 ComponentKind::Particles, "Particle Renderer: Ribbon"},
                                                kCvars, kPins);
static const ComponentRegistration registration{&particlerendererribbonfx::descriptor};

particlerendererribbonfx::particlerendererribbonfx(const std::string& name)
    : DeclaredComponent<particlerendererribbonfx>(name)
{
    // The result is dropped on purpose: asking here creates the program now instead of during the
    // first Snapshot.
    snapshotProgram();
}

particlerendererribbonfx::~particlerendererribbonfx() { releaseRing(); }

void particlerendererribbonfx::OnDeclared()
{
    // BuildShaders, RenderParams and Render all reach the material through the first slot, so the
    // slot has to be declared before any of them runs.
    materialSlots.declareSingle(this, "flat_ribbon_particle");
    materialSlots.rebuildNow();
}

bool particlerendererribbonfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = *rotation = *scale = nullptr;
    // Answers with three null cvars: the ribbons have no transform of their own and take their
    // place from the recorded particle positions.
    return true;
}

std::vector<particlecontainerfx*> particlerendererribbonfx::LinkedContainers()
{
    return linkedParticleContainers(this, *FindInput("particles"));
}

// Nulls each handle after releasing it, so a second call does nothing. The counters and sizes in
// the ring stay as they were; AllocateSnapshots resets those itself.
void particlerendererribbonfx::releaseRing()
{
    for (GpuBufferHandle** buffer : {&ring.positions, &ring.states, &ring.indices})
    {
        if (*buffer)
            gpubufferRelease(*buffer);
        *buffer = nullptr;
    }
}

// Every call drops the recorded history and starts again at slot 0. For 1000 particles and 16
// segments it makes 192000 bytes of positions, 8000 of states and 5760 indices.
void particlerendererribbonfx::AllocateSnapshots(int32_t n, int32_t asked)
{
    // Release comes before the reset: a fresh ring holds null handles, and the old buffers could
    // no longer be reached.
    releaseRing();
    ring = RibbonSnapshotRing{};
    const uint64_t limit = std::min(kRibbonRingMaxBytes, gpuCapacities.storageBufferRange);
    const RibbonRingSize size = ribbonRingSize(n, asked, limit);
    // Set even when the ring turns out unusable, because Process names this count in its error
    // message.
    ring.particles = std::max(n, 1);
    // A new attempt may fail for a new reason, so it gets its own message.
    ringUnusableReported = false;
    if (!size.usable)
        return;
    if (size.clamped)
        LOG_WARN("particlerendererribbonfx::AllocateSnapshots", __LINE__,
                 "%s: %d snapshots of %d particles do not fit %llu bytes; the ring keeps %d", name.c_str(), asked, n,
                 static_cast<unsigned long long>(limit), size.segments);
    // Built from the segments that were kept, not those asked for, since Render derives its index
    // count from ring.segments.
    const std::vector<uint32_t> indices = ribbonIndices(size.segments);
    const uint64_t indexBytes = indices.size() * sizeof(uint32_t);
    ring.positions = gpubufferCreateGPUOnly("SnapshotPositions", size.positionBytes);
    ring.states = gpubufferCreateGPUOnly("SnapshotStates", size.stateBytes);
    ring.indices = gpubufferCreateIndex("Indices", indexBytes);
    memcpy(ring.indices->shadow.get(), indices.data(), indexBytes);
    gpubufferWrite(ring.indices, 0, indexBytes, indices.data());
    // Stays 0 until the buffers exist; with 0 segments currentSlot() gives 0 and
    // ribbonIndexCount() gives no indices.
    ring.segments = size.segments;
}

void particlerendererribbonfx::PreConfigure()
{
    // Summed in 64 bits so that several large containers cannot overflow, then clamped to 1 to
    // INT32_MAX. With nothing linked, the ring is still made, for one particle.
    int64_t sum = 0;
    for (const particlecontainerfx* container : LinkedContainers())
        sum += container->buffers.capacity;
    AllocateSnapshots(int32_t(std::clamp<int64_t>(sum, 1, INT32_MAX)), ribbonSegmentsFor(segments.asFloat()));
    materialSlots.rebuildNow();
}

void particlerendererribbonfx::PostConfigure()
{
    // Sizes the ring again from the capacities the containers report at this point, and only then
    // hands over the shaders of the rebuilt slot.
    PreConfigure();
    materialSlots.handShaders();
}

void particlerendererribbonfx::OnInputChanged(int32_t inputPinId)
{
    // A change on "vm" takes the same path because PreConfigure also rebuilds the material slot.
    // Either change empties the ring, so the ribbons start growing anew.
    for (const char* input : {"particles", "vm"})
        if (FindInput(input)->id == inputPinId)
            PreConfigure();
}

void particlerendererribbonfx::VariableResourceModified(Cvar* cvar)
{
    // Only "segments" changes the size of the ring, so only it costs the recorded history.
    // Settings such as the sampling time are read afresh on each snapshot or draw and need no work
    // here.
    if (cvar == &segments)
        PreConfigure();
    else if (cvar == &transparent)
        materialSlots.rebuildNow();
    else
        materialSlots.settingModified(cvar);
}

void particlerendererribbonfx::VariableTextSettled(Cvar* cvar) { materialSlots.settingModified(cvar, true); }

SlotRendererFlags particlerendererribbonfx::flags() const
{
    // Voxelization and reflection are fixed off for ribbons; only the two shadow settings follow
    // the user's cvars.
    return {.voxelize = false,
            .reflect = false,
            .shadowCast = shadowCasting.isOn(),
            .shadowReceive = shadowReceiving.isOn()};
}

void particlerendererribbonfx::Process(RenderList* list, Timestep)
{
    materialSlots.appendRecords(1, flags());
    BuildShaders();
    Matrix identity;
    mat4Identity(&identity);
    // Containers are linked but there are no buffers: AllocateSnapshots found no room for two
    // slots. The log gets this once per allocation, the component status each time Process runs.
    if (!ring.positions && !LinkedContainers().empty())
    {
        if (!ringUnusableReported)
            LOG_ERROR("particlerendererribbonfx::AllocateSnapshots", __LINE__,
                      "%s: not even two snapshots of %d particles fit a storage buffer", name.c_str(), ring.particles);
        ringUnusableReported = true;
        reportComponentStatus(this, 2, "The particles are too many for a ribbon ring of two snapshots");
    }
    // The callback captures this component by pointer, so the component has to outlive the render
    // list that holds the item.
    RenderItem item = makeRenderItem(
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, Timestep timestep)
        {
            // Tied to a single pass because each call adds the frame's time to the ring; a
            // snapshot in every pass would count it several times. With external update on,
            // whoever drives the ring calls Snapshot instead.
            if (pass == Renderer::Geometry && !externalUpdate.isOn())
                Snapshot(timestep, false);
            Render(camera, matrix, pass);
        },
        this, identity);
    // The same numbers as ParticleRendererRow::itemKind: 2 for the additive particles framebuffer,
    // 1 for the G-buffer.
    item.kind = Transparent() ? 2 : 1;
    list->items.push_back(std::move(item));
}

void particlerendererribbonfx::BuildShaders()
{
    Material* own = material();
    // Below this, own is dereferenced without another check, so the code relies on updatePrograms
    // answering false when told there is no material.
    if (!materialSlots.updatePrograms(1, flags(), own != nullptr, "Rebuild shader. Inject modifiers\n"))
        return;
    // Only the shadow program learns of transparency: transparent ribbons never draw there.
    if (ShaderProgram* shadow = own->shadowProgram)
    {
        // The rebuild is asked for only when the define really changes. Process comes through here
        // each time, and an unconditional request would rebuild the shadow program over and over.
        const bool had = shadow->defines.count(kTransparentDefine) > 0;
        if (Transparent())
            shadow->defines.insert_or_assign(kTransparentDefine, std::string("1"));
        else
            shadow->defines.erase(kTransparentDefine);
        if (had != Transparent())
            own->rebuildCountdown = 1;
    }
}

// Between new slots the current slot is overwritten on each call, so the head of the ribbon
// follows the particle while the older slots stay as recorded.
void particlerendererribbonfx::Snapshot(Timestep timestep, bool force)
{
    if (ring.particles == 0 || !ring.positions)
        return;
    // Advanced once, ahead of the loop, so that all containers write into the same slot.
    const bool newSlot = ring.advance(timestep.delta, samplingTime.asFloat(), force);
    // Slots are laid end to end: with 1000 particles per slot, slot 3 begins at element 3000.
    int64_t first = int64_t(ring.particles) * ring.currentSlot();
    const bool marked = GpuMarkersAvailable();
    for (particlecontainerfx* container : LinkedContainers())
    {
        // The scope has to live to the end of the iteration to time the whole snapshot, and exists
        // only while profiling; hence the optional.
        std::optional<GpuTimestampScope> timing;
        if (gpuProfilingEnabled)
            timing.emplace(fmt::format("{0}:{1}:Snapshot", "particlerendererribbonfx", name), true);
        const int32_t capacity = container->buffers.capacity;
        if (marked)
            GpuMarkerBegin(fmt::format("{0}:{1}:ParticleSnapshot", "particlerendererribbonfx", name).c_str());
        RenderContext context;
        if (capacity > 0 && BeginRenderCompute(context, snapshotProgram()))
        {
            // The positions go into the slot as a plain copy (as far as the ring reaches); the program keeps the
            // ring states.
            const int64_t ringElements = int64_t(ring.positions->size / kRibbonPositionBytes);
            // A container's capacity may have changed since the ring was made, so the copy stops
            // at the buffer's end. With 16000 elements and first at 15000, a capacity of 1500
            // copies 1000; a first beyond the end copies none.
            const int64_t copied = std::clamp<int64_t>(ringElements - first, 0, capacity);
            gpubufferCopyRegion(context, container->buffers.positions, 0, ring.positions,
                                uint64_t(first) * kRibbonPositionBytes, uint64_t(copied) * kRibbonPositionBytes);
            BufferBindings bindings = fxBindMaterialAndLightBuffers();
            fxBindParticleBuffers(bindings, container->buffers);
            bindings["RibbonStatesData"] = wholeOf(ring.states);
            bindings["RibbonPositionsData"] = wholeOf(ring.positions);
            const GpuBlock params = SnapshotParams(context.program, int32_t(first), capacity, newSlot);
            bindings[params.name()] = bufferRangeOf(params);
            BindBuffers(context, bindings);
            const DispatchGroups groups = dispatchGroupsFor(uint64_t(capacity), kSnapshotGroupSize);
            Dispatch(context, groups.x, groups.y, 1);
            // The draws read the positions and states written here, so those writes have to be
            // finished and visible first.
            BarrierBoundResources(context);
        }
        EndRender(context);
        if (marked)
            GpuMarkerEnd();
        // Moves on even if nothing was dispatched, which keeps later containers at the offsets
        // Render computes for them.
        first += capacity;
    }
}

GpuBlock particlerendererribbonfx::SnapshotParams(const ShaderProgram* program, int32_t firstElement, int32_t count,
                                                  bool newSlot)
{
    GpuBlock block(shaderProgramBlockLayout(program, kSnapshotBlock), kSnapshotBlock);
    block.set("snapshot_first_element", firstElement)
        .set("snapshot_count", count)
        .set("snapshot_new_slot", int32_t(newSlot ? 1 : 0));
    return block;
}

GpuBlock particlerendererribbonfx::RenderParams(int32_t particleOffset) const
{
    // The material's program as it stands: asking for it may rebuild it, and every pass declares the same block.
    const ShaderProgram* program = material() ? material()->deferredProgram : nullptr;
    GpuBlock block(shaderProgramBlockLayout(program, kRenderBlock), kRenderBlock);
    // How far the pacing has come towards the next slot: 0.01 s gathered of 0.04 s gives 0.25. A
    // forced step can leave the accumulator negative, which counts as 0, and a sampling time of 0
    // is never divided by.
    const float slotFraction =
        samplingTime.asFloat() > 0.0f ? std::max(ring.accumulator / samplingTime.asFloat(), 0.0f) : 0.0f;
    // fill writes the cvars declared with fills(kRenderBlock, ...); the values set after it come
    // from the ring, the light list and the material slot.
    block.fill(*this)
        .set("ribbon_segments", ring.segments)
        .set("ribbon_particle_offset", particleOffset)
        .set("ribbon_current_slot", ring.currentSlot())
        .set("ribbon_particle_count", ring.particles)
        .set("ribbon_light_count", int32_t(deferredLightList.size()))
        .set("ribbon_material_slot", materialSlot())
        .set("ribbon_slot_fraction", slotFraction);
    return block;
}

void particlerendererribbonfx::GetSnapshotBindings(BufferBindings& out)
{
    // Cleared first, so that each early return hands back an empty map and not the bindings of an
    // earlier call.
    out.clear();
    if (!ring.positions)
        return;
    const std::vector<particlecontainerfx*> containers = LinkedContainers();
    if (containers.empty())
        return;
    {
        std::optional<GpuTimestampScope> timing;
        if (gpuProfilingEnabled)
            timing.emplace(fmt::format("{0}:{1}:Snapshot", "particlerendererribbonfx", name), true);
        out = fxBindMaterialAndLightBuffers();
        // Only the first container's particle buffers are bound, which is why the block below is
        // made for particle offset 0.
        fxBindParticleBuffers(out, containers.front()->buffers);
    }
    const GpuBlock params = RenderParams(0);
    // params dies with this function while the bindings go on to the caller, so its bytes move to
    // the frame's scratch area. If there is no room, the map is emptied: readers get all the
    // bindings or none.
    void* scratch = frameScratchArea(params.data(), params.size());
    if (!scratch)
    {
        out.clear();
        return;
    }
    // The cast pointer is scratch memory and not a buffer handle; the offset of -1 sets it apart
    // from the ordinary ranges made by wholeOf.
    out[kRenderBlock] = BufferRange{reinterpret_cast<GpuBufferHandle*>(scratch), uint32_t(params.size()), -1};
    out["RibbonStatesData"] = wholeOf(ring.states);
    out["RibbonPositionsData"] = wholeOf(ring.positions);
}

void particlerendererribbonfx::Render(Camera* camera, const Matrix* matrix, Renderer::Pass pass)
{
    // Transparent ribbons draw in the Deferred pass alone; opaque ones also draw into shadow maps
    // while shadow casting is on. Process passes every call on, so the choice is made here.
    const bool drawnPass = Transparent()
                               ? pass == Renderer::Deferred
                               : pass == Renderer::Deferred || (pass == Renderer::Shadowmap && shadowCasting.isOn());
    if (!material() || !drawnPass || !camera || !ring.positions || !materialSlots.front().visible.isOn())
        return;
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(fmt::format("{0}:{1}:{2}", "particlerendererribbonfx", name, passName(pass)), true);
    static bool stripsLogged = false, conservativeLogged = false;
    bool strips = renderAsStrips.isOn();
    if (strips && !dynamicPolygonMode())
    {
        logOnce(stripsLogged, __LINE__, "no dynamic polygon mode on this device: ribbons draw indexed");
        strips = false;
    }
    bool conservative = !Transparent() && conservativeRaster.isOn() && pass != Renderer::Shadowmap;
    if (conservative && !conservativeRasterOffered())
    {
        logOnce(conservativeLogged, __LINE__, "no conservative rasterisation on this device: ribbons draw plainly");
        conservative = false;
    }
    Matrix identity;
    mat4Identity(&identity);
    SurfaceDrawing drawing = materialSlots.drawing(pass, matrix ? *matrix : identity, *camera);
    drawing.transform.cameraWorld = camera->world;
    const bool marked = GpuMarkersAvailable();
    int32_t offset = 0;
    for (particlecontainerfx* container : LinkedContainers())
    {
        // Done before the capacity and buffers are read, so the draw uses what the update leaves
        // behind.
        container->UpdateForRendering(false);
        const int32_t capacity = container->buffers.capacity;
        // The offset moves on ahead of both continue statements, so a skipped container still
        // keeps its place. With capacities of 1000 and 500, the second container reads from
        // particle 1000.
        const int32_t particleOffset = offset;
        offset += capacity;
        if (capacity == 0)
            continue;
        RenderState state = drawing.state;
        // A ribbon is a flat sheet without a back, so both sides have to be drawn.
        state.cullMode = CullMode::None;
        state.depthTest = 1;
        if (Transparent())
        {
            // Adding colours gives the same sum in any order, so the ribbons need no sorting. They
            // are still tested against depth but must not write it, or nearer ribbons would hide
            // those behind.
            state.blendOp = BlendOp::Add;
            state.srcBlend = BlendFactor::One;
            state.dstBlend = BlendFactor::One;
            // Transparent ribbons get this far only in the Deferred pass, so this comes out as 0.
            state.depthWrite = pass == Renderer::Shadowmap ? 1 : 0;
            state.conservativeRaster = 0;
        }
        else
        {
            state.depthWrite = 1;
            state.conservativeRaster = conservative ? 1 : 0;
        }
        const GpuBlock params = RenderParams(particleOffset);
        BufferBindings extra;
        fxBindParticleBuffers(extra, container->buffers);
        extra["RibbonStatesData"] = wholeOf(ring.states);
        extra["RibbonPositionsData"] = wholeOf(ring.positions);
        extra[kRenderBlock] = bufferRangeOf(params);
        // The array points at bindings that live in this iteration and refer to params, so all of
        // them have to stay alive until the draw is recorded. drawing is reused, and each
        // container replaces the extras of the one before.
        const std::array<const BufferBindings*, 3> extras = {&materialSlots.modifiers.vertex.bindings,
                                                             &materialSlots.modifiers.factor.bindings, &extra};
        drawing.extraBindings = extras;
        RenderContext context;
        if (!beginSurfaceDraw(context, drawing, {material(), materialSlot()}, state))
            continue;
        if (marked)
            DebugMarkerBegin(
                context,
                fmt::format("{0}:{1} from {2}", "particlerendererribbonfx", name, container->output.name).c_str());
        BindLightSamplers(context, deferredLightList);
        // A strip takes two vertices per slot and one instance per particle: 16 segments are 32
        // vertices. The indexed draw packs 64 ribbons into an instance, so 1000 particles take 16
        // instances, whose last 24 ribbons lie past the capacity.
        if (strips)
            Draw(context, PrimitiveTriangleStrip, uint32_t(2 * ring.segments), 0, uint32_t(capacity));
        else
            DrawIndexed(context, wireframe.isOn() ? PrimitiveWireframe : PrimitiveTriangles, ring.indices,
                        ribbonIndexCount(ring.segments), ribbonIndexedInstances(capacity));
        if (marked)
            DebugMarkerEnd(context);
        EndRender(context);
    }
}
