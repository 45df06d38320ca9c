#pragma once
#include "graph/component_descriptor.h"
#include "graph/render_item.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace GFXAPI
{
struct Framebuffer;
}
struct Material;
struct RaytracePartition;
struct ShaderProgram;
struct TextureHandle;

// Adds ray-traced reflections and transparency to the deferred image. A root: it pushes its render task every
// frame and the task does the work per pass. Its images, compute programs and the partition are shared by every
// ray tracer of the run.
class raytracerfx : public DeclaredComponent<raytracerfx>
{
  public:
    static const ComponentDescriptor descriptor;
    // Never null: a ray tracer whose programs failed still keeps its settings, reports the failure and does no
    // GPU work.
    static EngineComponent* Create(const std::string& name);
    explicit raytracerfx(const std::string& name);
    ~raytracerfx() override;

    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    bool IsOnDemand() override { return false; }

    Material* baseMaterial = nullptr;
    Material* glassReflectionMaterial = nullptr;
    Material* partitionVisualizeMaterial = nullptr;
    Material* partitionCountMaterial = nullptr;
    Material* partitionMaterial = nullptr;
    std::unordered_map<int32_t, Material*> bounceMaterials;
    ShaderProgram* primitiveIdProgram = nullptr;
    TextureHandle* fallbackEnvMap = nullptr;
    GFXAPI::Framebuffer* raytraceFramebuffer = nullptr;
    RaytracePartition* partition = nullptr;
    bool programsReady = false; // the shared programs built; without them the task records nothing

    Cvar scale;
    Cvar gridSize;
    Cvar reflections;
    Cvar transparencies;
    Cvar maxBounces;
    Cvar materialRaytrace;
    Cvar envmap;
    Cvar reflectionGradient;
    Cvar renderDebug;
    Cvar renderDebugBounce;
    Cvar voxelizationMethod;
    Cvar info;
    Cvar primaryRayFresnel;
    Cvar reflectionSubsampling;
    Cvar transparencySubsampling;
    Cvar refineReflectionSubsampling;
    Cvar refineTransparencySubsampling;
    Cvar enabled;
    Cvar useLegacyCodepath;

    std::string envmapName = "env_texture::default";
    std::string unresolvedEnvmap; // the last "envmap" name reported as naming no environment map
};

// A component's own child of a built-in root material, with the root's programs; null without the root.
Material* ownMaterial(const char* rootName);

// The compute and full-screen programs every ray tracer shares; null where a build failed.
struct RaytracerPrograms
{
    ShaderProgram* drawIndirect = nullptr;
    ShaderProgram* shadeHit = nullptr;
    ShaderProgram* refinementToStencil = nullptr;
    ShaderProgram* mergeGlassReflections = nullptr;
};
extern RaytracerPrograms raytracerPrograms;

// Builds the shared programs once; true when the draw-indirect program exists.
bool raytracerInitPrograms();
// "max bounces" truncated toward zero and clamped to 2 ... 6.
int32_t raytracerMaxBounces(const raytracerfx* raytracer);
// The variant of the base material for n bounces, made on first request.
Material* get_material_for_max_bounces(raytracerfx* raytracer, int32_t n);
// Fragment shading rate of a subsampling mode: 1 (2, 1), 2 (1, 2), 3 (2, 2), anything else (1, 1).
std::pair<uint32_t, uint32_t> subsamplingFactors(int32_t mode);
