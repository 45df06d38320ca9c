/*
 * Draws the particles of linked containers as instances of a batch mesh that holds several copies
 * of one small shape. A table row picks the variant: opaque tetrahedra that also go into the
 * shadow map, or quads blended additively. The mesh is built with the node and the material when
 * the node is declared. Process then appends the material to the frame's list, keeps the slot it
 * gets and pushes a render item whose callback issues the draws. That callback reads the slot, so
 * Process has to run before the item is drawn.
 */
#include "fx/particles/particle_renderers.h"

#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "fx/particles/particle_container.h"
#include "fx/scene/slot_surfaces.h"
#include "graph/component_status.h"
#include "graph/graph_manager.h"
#include "graph/member_table.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/step_list.h"
#include "renderer/surface_drawing.h"
#include "scene/camera.h"
#include "scene/geometry_information.h"
#include "scene/mesh_kernels.h"
#include "scene/object.h"
#include "scene/primitive_meshes.h"

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace
{
using namespace declare;
using R = particlerendererfx;

// One name serves three uses that must agree: the block the size cvar fills, the layout looked up
// in the material's program, and the key the filled block is bound under.
constexpr const char* kMeshBlock = "InstancedMeshParamsBuffer";

constexpr CvarDescriptor kInstancedCvars[] = {Float("size", 1, 0, 5).fills(kMeshBlock, "instanced_mesh_size")};
constexpr CvarDescriptor kBlendedCvars[] = {
    Float("size", 1, 0, 5, Animatable).fills(kMeshBlock, "instanced_mesh_size")};
constexpr PinDescriptor kPins[] = {
    Input("obj", {PinTypeObjects}, false),
    Input("particles", {PinTypeParticles}, false),
};

// The last number is the item kind, and the drawing code branches on it: 2 turns on additive
// blending and the light list, while 1 writes depth.
constexpr ParticleRendererRow kRows[] = {
    {{ComponentType::ParticleRendererInstanced, "ParticleRendererInstanced", ComponentKind::Particles,
      "Particle Renderer: Instanced"},
     kInstancedCvars,
     kPins,
     "particlerendererinstancedfx",
     "flat_cube_instancing",
     true,
     true,
     1},
    {{ComponentType::ParticleRendererBlended, "ParticleRendererBlended", ComponentKind::Particles,
      "Particle Renderer: Blended"},
     kBlendedCvars,
     kPins,
     "particlerendererblendedfx",
     "flat_quad_instancing",
     false,
     false,
     2},
};

// Brings the tetrahedron's height from 1.333 to about 0.2 and its base radius from 0.943 to about
// 0.14. The base stays at y = 0, so the shape stands on its origin instead of being centred on it.
constexpr float kTetrahedronScale = 0.15f;

GeometryInformation* tetrahedron()
{
    const float points[] = {0, 1.333f, 0, 0.943f, 0, 0, -0.471f, 0, 0.816f, -0.471f, 0, -0.816f};
    const uint32_t triangles[] = {2, 1, 0, 3, 2, 0, 1, 3, 0, 1, 2, 3};
    // Zeroed allocation leaves the fields not set below at zero or null. The point and index
    // arrays are copied to the heap because the shape outlives neither meshFree nor its claim on
    // them, and the local arrays could not be handed over.
    auto* shape = static_cast<MeshShape*>(calloc(1, sizeof(MeshShape)));
    shape->pointCount = 4;
    shape->points = static_cast<float*>(malloc(sizeof(points)));
    memcpy(shape->points, points, sizeof(points));
    shape->triangleCount = 4;
    shape->triangles = static_cast<uint32_t*>(malloc(sizeof(triangles)));
    memcpy(shape->triangles, triangles, sizeof(triangles));
    meshComputeNormals(shape);
    // A uniform scale leaves the normals as they are.
    meshScale(shape, kTetrahedronScale, kTetrahedronScale, kTetrahedronScale);
    GeometryInformation* geometry = meshShapeToGeometry({vtxCoordsDesc, vtxNormalsDesc}, shape);
    meshFree(shape);
    // The conversion above is not asked for albedo, so it is added here. The lookup keeps an
    // attribute that already exists from being added twice.
    for (const VertexAttributeDesc* desc : {&vtxAlbedoDesc, &vtxNormalsDesc})
        if (geometryFindAttribute(geometry, desc->name) < 0)
            geometryAddAttribute(geometry, *desc);
    return geometry;
}

Object* batchMesh(bool tetrahedral)
{
    GeometryInformation* shape = tetrahedral ? tetrahedron() : geometryCreateQuad(1, 1);
    GeometryInformation* batch = geometryClone(shape);
    // Starts at 1 because the clone is already the first copy. Since the same shape is appended
    // each time, the batch's vertex count divides evenly by kParticleBatchCopies, which the draw
    // relies on to find the vertices per copy.
    for (uint32_t copy = 1; copy < kParticleBatchCopies; ++copy)
        geometryAppend(batch, shape);
    geometryDestroy(shape);
    // Uploaded after the last append, so the GPU buffers hold the whole batch.
    geometryUpload(batch);
    return objectCreateFromGeometry(batch);
}
} // namespace

static const ComponentRegistration registration{MemberTable<R, kRows>::descriptors()};

particlerendererfx::particlerendererfx(const ParticleRendererRow& row, const std::string& name)
    : EngineComponent(row.row.type, name), row(row)
{
    beginDeclaredBranch();
    particleBatchMesh = batchMesh(row.tetrahedron);
}

particlerendererfx::~particlerendererfx()
{
    objectDestroyWithGeometry(particleBatchMesh);
    materialDestroy(material);
}

// The blended renderer draws no G-buffer: it has no ray tracing to end.
void particlerendererfx::OnDeclared()
{
    declareMaterialBlock(this, materialParams, row.rootMaterial, row.castsShadows);
    material = materialParams.material;
}

bool particlerendererfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = *rotation = *scale = nullptr;
    // The three cvars are null because the node has no transform of its own; its render item
    // likewise goes out with an identity matrix.
    return true;
}

void particlerendererfx::PreConfigure() { FindInput("obj"); }

void particlerendererfx::OnInputChanged(int32_t inputPinId)
{
    if (inputPinId == FindInput("obj")->id)
        PreConfigure();
}

void particlerendererfx::Process(RenderList* list, Timestep)
{
    SurfaceMaterialRecord record;
    materialParams.fillGpuMaterial(uuid, record);
    // Set after the fill, so both flags are on whatever the material block wrote. Whether the node
    // draws into the shadow map is still decided by the row's castsShadows.
    record.setFlag(kMaterialFlagShadowCast, true).setFlag(kMaterialFlagShadowReceive, true);
    // The slot's textures and flat switch decide what the material's program evaluates (a blended quad's albedo
    // texture shapes it through the quad's UVs); a change rebuilds the program.
    if (material && SetMaterialEvaluateDefines(material->deferredProgram, record))
        material->rebuildCountdown = 1;
    Matrix identity;
    mat4Identity(&identity);
    surfaceSlot = frameMaterialsAppend(record, identity);
    // The callback captures this node by pointer, so the item must not be run after the node is
    // destroyed.
    RenderItem item = makeRenderItem([this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, Timestep)
                                     { RenderParticlesInstanced(camera, matrix, pass); },
                                     this, identity);
    item.kind = row.itemKind;
    list->items.push_back(std::move(item));
}

std::vector<particlecontainerfx*> particlerendererfx::LinkedContainers()
{
    return linkedParticleContainers(this, *FindInput("particles"));
}

// Fills the block from the cvars first, then sets the values known at draw time. The shader gets
// both the copy count and the vertices per copy, so the caller must pass the size of one copy, not
// of the batch.
GpuBlock particlerendererfx::MeshParams(uint32_t verticesPerCopy) const
{
    // The material's program as it stands: asking for it may rebuild it, and every pass declares the same block.
    const ShaderProgram* program = material ? material->deferredProgram : nullptr;
    GpuBlock block(shaderProgramBlockLayout(program, kMeshBlock), kMeshBlock);
    block.fill(*this)
        .set("instanced_mesh_copies", int32_t(kParticleBatchCopies))
        .set("instanced_mesh_vertices_per_copy", int32_t(verticesPerCopy));
    // Only blended quads are lit by the frame's light list.
    if (row.itemKind == 2)
        block.set("instanced_mesh_surface_slot", surfaceSlot)
            .set("instanced_mesh_light_count", int32_t(deferredLightList.size()));
    return block;
}

void particlerendererfx::RenderParticlesInstanced(Camera* camera, const Matrix* matrix, Renderer::Pass pass)
{
    // Deferred is drawn by both variants, Shadowmap just by a row that casts shadows; other passes
    // leave here.
    const bool drawnPass = pass == Renderer::Deferred || (row.castsShadows && pass == Renderer::Shadowmap);
    if (!material || !drawnPass || !camera || !materialParams.visible.isOn())
        return;
    // Read once, so the begin and end markers of a draw cannot disagree.
    const bool marked = GpuMarkersAvailable();
    // Held outside the test so that the scope lasts until the function returns and times the draws
    // of all containers together; the label is formatted only while profiling.
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(fmt::format("{0}:{1}:{2}", row.className, name, passName(pass)), true);
    GeometryInformation* geometry = particleBatchMesh->geometry;
    if (geometry->vertexCount == 0)
        return;
    Matrix identity;
    mat4Identity(&identity);
    const Matrix& m = matrix ? *matrix : identity;
    for (particlecontainerfx* container : LinkedContainers())
    {
        // Comes before the capacity and buffers are read, so the draw uses them as they stand
        // after the update.
        container->UpdateForRendering(false);
        const int32_t capacity = container->buffers.capacity;
        if (capacity == 0)
            continue;
        RenderState state = TopRenderState();
        state.depthTest = 1;
        if (row.itemKind == 2)
        {
            // One plus One adds the quad to what is there: 0.3 over 0.5 gives 0.8, and the order
            // of the quads does not change the sum. Without depth writes the quads do not hide
            // each other, yet the depth test still hides them behind nearer opaque surfaces.
            // Culling is off so both sides show.
            state.cullMode = CullMode::None;
            state.blendOp = BlendOp::Add;
            state.srcBlend = BlendFactor::One;
            state.dstBlend = BlendFactor::One;
            state.depthWrite = 0;
        }
        else
            state.depthWrite = 1;

        const GpuBlock params = MeshParams(geometry->vertexCount / kParticleBatchCopies);
        BufferBindings extra;
        fxBindParticleBuffers(extra, container->buffers);
        extra[kMeshBlock] = bufferRangeOf(params);
        // Holds a pointer to the local bindings, so both must stay alive until the draw has been
        // issued.
        const BufferBindings* extras[] = {&extra};
        SurfaceDrawing drawing;
        drawing.pass = row.castsShadows ? pass : Renderer::Deferred;
        drawing.geometry = geometry;
        drawing.extraBindings = extras;
        drawing.transform = transformParamsFor(m, *camera);
        drawing.transform.cameraWorld = camera->world;
        drawing.tagMask = componentTagMask(this);
        RenderContext context;
        // A failed begin skips the container before any marker is opened, so there is nothing to
        // close and EndRender is not called.
        if (!beginSurfaceDraw(context, drawing, {material, surfaceSlot}, state))
            continue;
        if (marked)
            DebugMarkerBegin(context, fmt::format("RenderParticlesInstanced:{0} : {1} : {2}", name,
                                                  container->output.name, passName(pass))
                                          .c_str());
        if (row.itemKind == 2)
            BindLightSamplers(context, deferredLightList);
        const Surface* surface = geometry->surfaces.front();
        // Each instance draws the batch's triangles, so the instance count is derived from the
        // particle capacity through particleBatchInstances. It follows the capacity, not a count
        // of live particles.
        DrawIndexed(context, PrimitiveTriangles, surface->indexBuffer, 3 * surface->triangleCount,
                    particleBatchInstances(capacity));
        if (marked)
            DebugMarkerEnd(context);
        EndRender(context);
    }
}
