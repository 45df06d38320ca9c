/*
 * Sets up the ray tracer component: its settings, programs, materials and images. The compute
 * programs, shared targets and partition serve the whole process; the first instance to find them
 * absent makes them and later ones reuse them. Each instance owns its materials, primitive ID
 * program, framebuffer and fallback cube map until its destructor. PostConfigure prepares one
 * variant of the base material for each bounce count from 2 to 6, the range raytracerMaxBounces
 * clamps to. Process only queues an item, whose callback hands the work to raytracerRenderItem.
 */
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/rt_setup.h"

#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "graph/component_status.h"
#include "graph/resource_registry.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "renderer/raytrace_targets.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

void raytracerRenderItem(raytracerfx* raytracer, Camera* camera, const Matrix* matrix, Renderer::Pass pass,
                         Timestep timestep);

RaytracerPrograms raytracerPrograms;

// The caller owns the result and has to destroy it. It starts out on the root's programs and keeps
// the root as its parent. An unknown root name gives null, so the material fields filled from here
// may be null.
Material* ownMaterial(const char* rootName)
{
    Material* root = findRootMaterial(rootName);
    if (!root)
        return nullptr;
    auto* material = new Material();
    materialInit(material, root->name, root->type, root->deferredProgram, root->shadowProgram);
    material->parent = root;
    return material;
}

namespace
{
using namespace declare;
using R = raytracerfx;

// The settings without a member pointer, such as the trace ranges and the roughness clamp, are not
// read by name here; they reach the shaders through the kRTSetupBlock block alone.
constexpr CvarDescriptor kCvars[] = {
    Float(&R::scale, "scale", 1.0f, 0.0f, 100.0f),
    Float(&R::gridSize, "grid size", 0.25f, 0.0f, 10.0f),
    Bool(&R::reflections, "reflections", true),
    Bool(&R::transparencies, "transparencies", true),
    Float("primary trace range", 1000.0f, 50.0f, 5000.0f).fills(kRTSetupBlock, "rt_primary_range"),
    Float("secondary trace range", 1000.0f, 50.0f, 5000.0f).fills(kRTSetupBlock, "rt_secondary_range"),
    Float("start surface distance", 7.5f, 0.0f, 10.0f, Animatable).fills(kRTSetupBlock, "rt_start_distance"),
    Float("roughness clamp", 0.0f, 0.0f, 1.0f).fills(kRTSetupBlock, "rt_roughness_clamp"),
    Int(&R::maxBounces, "max bounces", 4),
    MaterialOf<&R::baseMaterial>(&R::materialRaytrace, "material_raytrace"),
    ResourceName(&R::envmap, "envmap", "env_texture::default", PinTypeEnvmap),
    ResourceName(&R::reflectionGradient, "Reflection Gradient", "", PinTypeGradient),
    Float(&R::renderDebug, "render_debug", 0.0f, 0.0f, 2.0f),
    Bool(&R::renderDebugBounce, "render_debug_bounce", false),
    Float(&R::voxelizationMethod, "voxelization_method", 2.0f, 0.0f, 2.0f),
    Float(&R::info, "info", 0.0f, 0.0f, 0.0f, InfoOnly),
    Bool(&R::primaryRayFresnel, "primary ray fresnel", true, Animatable).shownAs("primary ray glass reflections"),
    Int(&R::reflectionSubsampling, "reflection subsampling", 0, Animatable),
    Int(&R::transparencySubsampling, "transparency subsampling", 0, Animatable),
    Bool(&R::refineReflectionSubsampling, "refine reflection subsampling", true),
    Bool(&R::refineTransparencySubsampling, "refine transparency subsampling", true),
    Bool(&R::enabled, "enabled", true),
    Bool(&R::useLegacyCodepath, "use legacy codepath", true),
};

// Two flags, because "already tried" and "worked" differ: a failed first attempt is remembered and
// not repeated by the next ray tracer.
bool programsInitialised = false;
bool programsResult = false;

// A clone of the base material whose deferred program gets the defines; it is rebuilt on its next use.
Material* variantOf(Material* base, const ShaderDefines& defines)
{
    Material* clone = materialCloneChild(base);
    clone->programsOwned = true;
    // insert_or_assign also replaces a define the program already carries, so a variant's own
    // MAX_BOUNCES wins over an inherited one.
    if (clone->deferredProgram)
        for (const auto& [name, value] : defines)
            clone->deferredProgram->defines.insert_or_assign(name, value);
    clone->rebuildCountdown = 1;
    return clone;
}

// Joins the notes of the stages that failed. A stage that is absent or built without errors adds
// nothing, so the text is empty when neither failed.
std::string programErrorText(const ShaderProgram& program)
{
    std::string text;
    for (const Shader* stage : {program.vertex.get(), program.fragment.get()})
        if (stage && stage->errorFlags != 0)
            for (const std::string& note : stage->notes)
                text += note;
    return text;
}

// The images the first ray tracer makes for the run, named after it.
void createSharedTargets(const std::string& owner)
{
    auto make = [](const std::string& name, ImageType type)
    {
        // The size is the render size at this moment; nothing in this function follows a later
        // change.
        TextureHandle* texture = txtCreate(name, Texture2D, renderSize.width, renderSize.height, type);
        texture->samplerKind = 4;
        return texture;
    };
    RaytraceTargets targets;
    targets.raytrace = make("raytrace", Rgba16F);
    targets.glassReflection = make("raytrace_glass_reflection", Rgba16F);
    targets.composite = make("raytrace_composite", Rgba16F);
    // The hit images use 32-bit floats: a half float holds whole numbers exactly only up to 2048,
    // too few for primitive IDs.
    targets.hitReflection = make(fmt::format("{0}:hitDirectionPrimitiveIDReflection", owner), Rgba32F);
    targets.hitTransparency = make(fmt::format("{0}:hitDirectionPrimitiveIDTransparency", owner), Rgba32F);
    targets.shadedReflection = make(fmt::format("{0}:shadedReflection", owner), Rgba16F);
    targets.shadedTransparency = make(fmt::format("{0}:shadedTransparency", owner), Rgba16F);
    // The lighting reads the shaded images before any split pass may have written them.
    for (TextureHandle* texture : {targets.raytrace, targets.glassReflection, targets.composite,
                                   targets.shadedReflection, targets.shadedTransparency})
        txtClearColorNow(texture, VkClearColorValue{{0, 0, 0, 0}});
    raytraceSetTargets(targets);
}
} // namespace

const ComponentDescriptor raytracerfx::descriptor = describeComponent<raytracerfx>(
    {ComponentType::Raytracer, "Raytracer", ComponentKind::System, "Raytracer"}, kCvars, {}, &raytracerfx::Create);
static const ComponentRegistration registration{&raytracerfx::descriptor};

bool raytracerInitPrograms()
{
    if (programsInitialised)
        return programsResult;
    programsInitialised = true;
    rtPartitionInitPrograms();
    shaderProgramBatchBegin();
    RaytracerPrograms& p = raytracerPrograms;
    // The define renames that function to main, which picks it as the entry point of this program.
    p.drawIndirect = shaderCreateComputeProgram("shaders/geometry_partitioning/raytrace_partition_geometry.comp",
                                                {{"mainGenerateDrawIndirectCommands", "main"}});
    p.shadeHit = shaderCreateComputeProgram("shaders/materials/raytrace_shade_hit.comp", {});
    p.refinementToStencil = shaderCreateProgramVsFs("shaders/basic_composite.vsh",
                                                    "shaders/materials/raytrace_refinement_to_stencil.fsh", {});
    p.mergeGlassReflections = shaderCreateComputeProgram("shaders/materials/raytrace_merge_glass_reflections.comp", {});
    shaderProgramBatchEnd();
    // Looked at once the batch has closed. A program with errors is destroyed and its pointer
    // nulled, so a pointer that remains stands for a program without reported errors.
    for (ShaderProgram** program : {&p.drawIndirect, &p.shadeHit, &p.refinementToStencil, &p.mergeGlassReflections})
        if (*program && (*program)->errorFlags != 0)
        {
            shaderDestroyProgram(*program);
            *program = nullptr;
        }
    // Only the indirect draw program decides the result. The other three may be null even when
    // this is true, so their users have to check them.
    programsResult = p.drawIndirect != nullptr;
    return programsResult;
}

EngineComponent* raytracerfx::Create(const std::string& name)
{
    auto* raytracer = static_cast<raytracerfx*>(componentBuild(descriptor, new raytracerfx(name)));
    // The component is returned even when the programs failed, so the graph keeps its node and the
    // user sees the reason in its status.
    if (!raytracer->programsReady)
        reportComponentStatus(raytracer, 2, "The ray tracer's programs did not build: it renders nothing");
    return raytracer;
}

raytracerfx::raytracerfx(const std::string& name) : DeclaredComponent(name)
{
    programsReady = raytracerInitPrograms();
    baseMaterial = ownMaterial("raytrace_simple");
    // Only a stand-by: PostConfigure replaces it with a variant of the base material that carries
    // the glass reflection defines.
    glassReflectionMaterial = ownMaterial("raytrace_simple");
    partitionVisualizeMaterial = ownMaterial("raytrace_partitioning_visualize");
    partitionCountMaterial = ownMaterial("raytrace_partitioning_count");
    partitionMaterial = ownMaterial("raytrace_partitioning");
    primitiveIdProgram =
        shaderCreateProgramVsFs("shaders/materials/raytrace_simple.vsh", "shaders/materials/raytrace_primitive_id.fsh",
                                {{"MATERIAL_PROPERTIES_BINDING", "1"},
                                 {"LIGHT_PROPERTIES_BINDING", "1"},
                                 {"RAYTRACE_PASS", "1"},
                                 {"PROXY_PASS_STENCIL_PRIMID", "1"},
                                 {"MAX_BOUNCES", "1"}});
    raytraceFramebuffer = fbCreate("raytracer_raytrace");
    // The targets belong to the run and not to this instance, though two pairs of them carry its
    // name. The destructor leaves them alone, like the partition and the compute programs, because
    // other ray tracers may be using them.
    if (!raytraceTargets())
        createSharedTargets(name);
    if (!raytracePartition)
        raytracePartition = raytracePartitionCreate();
    partition = raytracePartition;
    fallbackEnvMap = txtCreate("FallbackEnvMap", TextureCube, 2, 2, Rgba16F);
    // Sampled whenever "envmap" names nothing: never undefined texels.
    txtClearColorNow(fallbackEnvMap, VkClearColorValue{{0, 0, 0, 0}});
}

raytracerfx::~raytracerfx()
{
    // Cleared only if it points here, so destroying one ray tracer does not switch off another
    // that is active.
    if (activeRaytracer == this)
        activeRaytracer = nullptr;
    // The variants of the base material go before it: they share its programs until they rebuild.
    for (const auto& [bounces, material] : bounceMaterials)
        materialDestroy(material);
    // The order in the list matters: the glass reflection material may be a variant of the base
    // material, so it goes first and the base last.
    for (Material* material :
         {glassReflectionMaterial, partitionVisualizeMaterial, partitionCountMaterial, partitionMaterial, baseMaterial})
        materialDestroy(material);
    shaderDestroyProgram(primitiveIdProgram);
    fbDestroy(raytraceFramebuffer);
    txtDestroy(fallbackEnvMap);
}

void raytracerfx::PostConfigure()
{
    // Made ahead of time so that no frame has to clone a material when the bounce setting changes.
    // On a later call the variants are found in the map and kept.
    for (int32_t n = 2; n <= 6; ++n)
        get_material_for_max_bounces(this, n);
    if (baseMaterial)
    {
        // Unlike the bounce variants, this one is made anew on each call, so the previous material
        // has to be destroyed before its pointer is overwritten. Without a base material the one
        // from the constructor stays.
        materialDestroy(glassReflectionMaterial);
        glassReflectionMaterial =
            variantOf(baseMaterial, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"GLASS_REFLECTION_PASS", "1"}});
    }
}

void raytracerfx::Process(RenderList* list, Timestep)
{
    Matrix identity;
    mat4Identity(&identity);
    // The callback holds a plain pointer to this component, which therefore has to live as long as
    // the list's items.
    list->items.push_back(
        makeRenderItem([this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, Timestep step)
                       { raytracerRenderItem(this, camera, matrix, pass, step); },
                       this, identity));
}

int32_t raytracerMaxBounces(const raytracerfx* raytracer)
{
    const float value = raytracer->maxBounces.asFloat();
    // Truncation toward zero; out-of-range floats clamp before the conversion.
    const int32_t n = std::isnan(value) ? 0 : int32_t(std::clamp(value, -1e6f, 1e6f));
    return std::clamp(n, 2, 6);
}

// Returns the variant for n, making it on first request. The map owns it until the destructor
// runs, so callers must not destroy it.
Material* get_material_for_max_bounces(raytracerfx* raytracer, int32_t n)
{
    const auto found = raytracer->bounceMaterials.find(n);
    if (found != raytracer->bounceMaterials.end())
        return found->second;
    Material* base = raytracer->baseMaterial;
    // Nothing is stored in this case, so a later call can still succeed once there is a base
    // material.
    if (!base)
        return nullptr;
    // Errors in the base program are only logged; the variant is made all the same, since its own
    // defines lead to a separate build.
    if (base->deferredProgram && base->deferredProgram->errorFlags != 0)
        LOG_WARN("get_material_for_max_bounces", __LINE__, "Compilation error:%s",
                 programErrorText(*base->deferredProgram).c_str());
    Material* variant = variantOf(base, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", std::to_string(n)}});
    raytracer->bounceMaterials.emplace(n, variant);
    return variant;
}

// The mode works like two bits: 1 doubles the first factor, 2 the second and 3 both. 0 and any
// value outside 1 to 3, negative ones included, give {1, 1}, which is no subsampling.
std::pair<uint32_t, uint32_t> subsamplingFactors(int32_t mode)
{
    switch (mode)
    {
    case 1:
        return {2, 1};
    case 2:
        return {1, 2};
    case 3:
        return {2, 2};
    default:
        return {1, 1};
    }
}
