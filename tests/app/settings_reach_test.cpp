// Every setting of every component type reaches the picture. Each setting is turned (a button pressed) on components
// of its type in the bundled projects (the two with the least GPU work and the two richest, then the others for what
// stays open) and a frame is recorded: the setting reaches the picture when the frame's GPU work changes (programs
// and their code, counts, fixed-function state, bound textures and what the CPU uploaded into them, bound buffers),
// when bytes it changes in a bound block are truly read by the shaders of that command (a member loaded and used,
// not only copied along with its structure), or when the values or code the component hands on its links change.
// Bytes packed but read by no shader do not count. How each setting was judged is printed.
// Some settings show only in a set-up: the table of set-ups arranges it. The settings that do not reach it stand
// in the table below, each with its reason.
#include "app/block_reads.h"
#include "app/bundled_projects_setup.h"
#include "app/loaded_projects.h"
#include "app/log_errors.h"
#include "app/shell/component_types.h"
#include "app/shell/project_loading.h"
#include "app/startup.h"
#include "core/clock.h"
#include "core/data_files.h"
#include "core/project.h"
#include "engine/api/command_observer.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_pool.h"
#include "gpu_test_device.h"
#include "graph/component_links.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/link_index.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/modifier_code.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "shaders/shader_compiler.h"
#include "test_support.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace
{
// Settings the audit does not see reach the picture, each with the reason.

const std::map<std::string, std::string> kWithoutEffect = {
    {"ParticleContainer/Reset On Rewind", "acts only when playback jumps back; the audit's frames play forward"},
    {"RaymarchProcedural/Param3", "packed; the bundled volume programs do not read it"},
    {"RaymarchProcedural/Param4", "packed; the bundled volume programs do not read it"},
    {"TexProcessCustom/Param2", "packed; the bundled texture programs do not read it"},
    {"TexProcessCustom/Param3", "packed; the bundled texture programs do not read it"},
    {"TexProcessCustom/Param4", "packed; the bundled texture programs do not read it"},
    {"VertexModifierCustom/Param 1", "packed; the bundled modifier programs do not read it"},
    {"VertexModifierCustom/Param 2", "packed; the bundled modifier programs do not read it"},
    {"RaymarchProcedural/materials/Material/temporal accumulation factor",
     "packed into the material record; no shader reads it"},
    {"RaymarchProcedural/materials/Material/normal factor",
     "packed into the material record; the volume's own fragment shader does not read it"},
    {"Raytracer/Reflection Gradient",
     "packed into the ray tracer's block as the gradient's row; the tracing programs take no colour from a gradient"},
    {"Raytracer/voxelization_method", "chooses conservative rasterisation of the partition, which this device "
                                      "lacks: every method rasterises alike"},
    {"OutputBuffer/Display", "chooses which of several output buffers is shown; every bundled project holds one, "
                             "shown whatever it says"},
    {"ParticleRendererInstanced/materials/material",
     "the slot's material choice is registered and saved; no renderer reads it"},
    {"ParticleRendererBlended/materials/material",
     "the slot's material choice is registered and saved; no renderer reads it"},
    {"ParticleRendererRibbon/materials/material",
     "the slot's material choice is registered and saved; no renderer reads it"},
    {"ParticleRendererInstanced/materials/shader",
     "the renderer draws with its own material's programs; the override text is never applied to them"},
    {"ParticleRendererBlended/materials/shader",
     "the renderer draws with its own material's programs; the override text is never applied to them"},
    {"GeometrySeparate/FaceIdx Modifier Factor (mf)/Modifier Function",
     "fills the record of a factor output that no bundled project links"},
    {"GeometrySeparate/Unwrap Factor Modifier Factor (mf)/Modifier Function",
     "fills the record of a factor output that no bundled project links"},
    {"ModifierFactorSet/Value",
     "the bundled set factor is linked only into a light instancer, which takes nothing from its modifier input"},
    {"Raytracer/reflections", "shown and saved; no code reads it"},
    {"Raytracer/transparencies", "shown and saved; no code reads it"},
    {"Raytracer/material_raytrace", "shown and saved; no code reads the choice it holds"},
    {"Raytracer/render_debug_bounce", "shown and saved; only the voxelizer has a bounce debug view"},
    {"Raytracer/grid size", "shown and saved; no code reads it"},
    {"Raytracer/scale", "shown and saved; no code reads it"},
    {"ParticleModifierVelocity/Falloff", "packed into the record; the velocity code moves every particle alike"},
    {"ParticleModifierVelocity/Inverse Falloff",
     "packed into the record; the velocity code moves every particle alike"},
    {"ParticleModifierVelocity/Position", "packed into the record; the velocity code moves every particle alike"},
    {"ParticleModifierVelocity/Radius", "packed into the record; the velocity code moves every particle alike"},
    {"ParticleEmitterInstances/size",
     "packed as the half size; the emitted particles take colour, lifetime and position from the record, no size"},
    {"Meshrenderer/materials/Material/temporal accumulation factor",
     "packed into the material record; no shader reads it"},
    {"Meshrenderer/materials/Material/normal factor",
     "read only by surface programs built for a normal texture; no bundled surface of the type has one"},
    {"Primitive/materials/Material/temporal accumulation factor",
     "packed into the material record; no shader reads it"},
    {"Primitive/materials/Material/normal factor",
     "read only by surface programs built for a normal texture; no bundled surface of the type has one"},
    {"ParticleRendererInstanced/materials/temporal accumulation factor",
     "packed into the material record; no shader reads it"},
    {"ParticleRendererInstanced/materials/normal factor",
     "read only by surface programs built for a normal texture; no bundled surface of the type has one"},
    {"ParticleRendererBlended/materials/temporal accumulation factor",
     "packed into the material record; no shader reads it"},
    {"ParticleRendererBlended/materials/normal factor",
     "read only by surface programs built for a normal texture; no bundled surface of the type has one"},
    {"ParticleRendererRibbon/materials/temporal accumulation factor",
     "packed into the material record; no shader reads it"},
    {"ParticleRendererRibbon/materials/normal factor",
     "read only by surface programs built for a normal texture; no bundled surface of the type has one"},
    {"Material/normal factor",
     "read only by surface programs built for a normal texture; no bundled surface with a material node has one"},
    {"ModifierFactorAbsolute/Value", "registered, shown and saved; the node has no parameters"},
    {"TextureGenerator4PointRamp/Color Gradient", "registered, shown and saved; the ramp does not read it"},
    {"TextureGenerator4PointRamp/Scale", "registered, shown and saved; the ramp does not read it"},
    {"TextureGenerator4PointRamp/Base Value", "registered, shown and saved; the ramp does not read it"},
    {"Camera/Type", "one option only; the node does not read it"},
    {"Camera/controller/sensitivity", "scales the editor's camera moves only"},
    {"Camera/controller/follow detached", "the camera node's own rig: scene players look through their own rigs"},
    {"Camera/controller/detached", "the camera node's own rig: scene players look through their own rigs"},
    {"Camera/controller/direction", "the camera node's own rig: scene players look through their own rigs"},
    {"Camera/controller/position", "the camera node's own rig: scene players look through their own rigs"},
    {"Camera/controller/up", "the camera node's own rig: scene players look through their own rigs"},
    {"GeometryInstantiate/Export Factor As Custom0", "registered and saved; this node never reads it"},
    {"InstancingVoxelizer/Sample Color", "shown and saved; no part of the node reads it"},
    {"Meshrenderer/materials/Material/material",
     "the slot's material choice is registered and saved; no renderer reads it"},
    {"ParticleModifierPrimitiveConstraint/primitive", "the node contributes no code and does no per-frame GPU work"},
    {"ParticleModifierPrimitiveConstraint/size", "the node contributes no code and does no per-frame GPU work"},
    {"ParticleModifierPrimitiveConstraint/strength", "the node contributes no code and does no per-frame GPU work"},
    {"Primitive/materials/Material/material",
     "the slot's material choice is registered and saved; no renderer reads it"},
    {"RaymarchProcedural/materials/Material/material",
     "the slot's material choice is registered and saved; no renderer reads it"},
    {"Sceneplayer/SSAO Bias", "registered, shown and saved; the scene player reads it nowhere"},
    {"Sceneplayer/SSR Depth Thickness", "registered, shown and saved; the scene player reads it nowhere"},
    {"Sceneplayer/Screen Space Reflections",
     "only decides whether the reflection image is cleared; no pass writes that image"},
    {"Sceneplayer/controller/sensitivity", "scales the editor's camera moves only"},
    {"Sceneplayer/controller/follow detached",
     "writes the free rig's pose into the followed camera's settings; the picture stays the rig's"},
    {"Sceneplayer/fill", "packed into the settings block; no pass is given a use for the fill colour"},
    {"Sceneplayer/shadowsplit", "registered, shown and saved; the scene player reads it nowhere"},
    {"Voxelizer/material_raytrace", "shown and saved; the geometry pass always draws with the partitioning material"},
    {"OperatorMulAdd/mulA", "the operator node only describes a shader function; nothing computes with it"},
    {"OperatorMulAdd/mulB", "the operator node only describes a shader function; nothing computes with it"},
    {"OperatorMulAdd/add", "the operator node only describes a shader function; nothing computes with it"},
    {"VertexModifierTextureDisplace/Texture Clamp Mode",
     "registered, shown and saved; the displacement samples its texture the same way in either mode"},
    {"VertexModifierGerstnerWaves/Scale", "the gizmo's scale only; the waves take no field from it"},
    {"VertexModifierGerstnerWaves/Shift", "registered, shown and saved; the waves take no field from it"},
    {"VertexModifierGerstnerWaves/Override Original", "registered, shown and saved; the waves take no field from it"},
    {"VertexModifierGerstnerWaves/Override Mode", "registered, shown and saved; the waves take no field from it"},
    {"VertexModifierUV/Position",
     "places the editor gizmo only; the coordinate transform takes no translation from it"},
    {"VertexModifierUV/Stage",
     "sets only the record's stage, which no consumer reads; the consumers rebuild the same code"},
    {"ModifierFactorDistancePlane/Gizmo Scale", "sizes the editor gizmo only"},
    {"GeometryMirror/Mirroring Type", "stored and shown; the node always reflects"},
    {"GeometryAnimationBaker/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometryCopyDeform/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometryCreateAttribute/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometryInstantiate/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometryMirror/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometryRebuildNormals/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometrySeparate/Object/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"GeometrySubdivide/Export",
     "publishes the output under a resource name and keeps the node evaluated; the output stays the same"},
    {"Material/Export to JSON", "writes the node's settings to a file"},
    {"Material/Trigger Resource Update", "tells the consumers that the material changed; they read the same values"},
    {"Material/material", "the block's material choice is registered and saved; no renderer reads it"},
    {"Material/Material Override", "the node's block is itself the override; no consumer follows the name it holds"},
    {"Material/temporal accumulation factor", "a surface takes it from its own slot, never from a material node"},
    {"Material/shadowmap bias", "a surface takes it from its own slot, never from a material node"},
    {"Material/terminate raytracing", "a surface takes it from its own slot, never from a material node"},
    {"Material/Specular VX Lighting", "a surface takes it from its own slot, never from a material node"},
    {"Material/Diffuse VX Lighting", "a surface takes it from its own slot, never from a material node"},
    {"Material/Reproject Lighting", "a surface takes it from its own slot, never from a material node"},
    {"Material/visible", "a surface takes it from its own slot, never from a material node"},
    {"Primitive/materials/Material/visible",
     "the primitive draws the surface whatever it says; it only reaches the material record"},
    {"GeometryAnimationBaker/Replicas", "shown and saved; the baker always bakes sixteen poses"},
    {"GeometryTraceBounces/Bounces", "saved only; the node produces no geometry"},
    {"GeometryTraceBounces/Export", "only makes the node run every frame; it produces no geometry"},
    {"GeometryTraceBounces/Max Distance", "saved only; the node produces no geometry"},
    {"GeometryTraceBounces/Source Instances", "saved only; the node produces no geometry"},
    {"PostScreenshot/Screenshot", "writes the accumulated image to temp.png; the frame passes through unchanged"},
    {"TextureGeneratorMaskFromTags/Tags Texture", "registered and saved; the mask pass does not read it"},
    {"RaymarchProcedural/materials/Material/visible",
     "the volume is drawn whatever the slot says; the value only reaches its material record"},
    {"RaymarchProcedural/materials/Material/shader",
     "the volume draws with its own fragment shader, not with the slot material's programs"},
    {"PostAberration/included tags",
     "the tag mask reaches the shader, which has no per-pixel tags of the scene to test it against"},
    {"PostDisplace/included tags",
     "the tag mask reaches the shader, which has no per-pixel tags of the scene to test it against"},
    {"InstancingImage/Displacement Sampling",
     "shown and saved; no word of the record carries it: the displacement image is sampled one way"},
    {"InstancingTraceBounces/Max Distance", "shown, saved and keyframable; the trace takes no distance limit"},
    {"InstancingTraceBounces/Source Instances",
     "names an instance set in the registry, which holds none: instance sets are reached through links only"},
};

// Settings that show only in a set-up the bundled projects do not have: the settings of the same component (a
// path below it) to set first.
struct Arrangement
{
    std::vector<std::pair<std::string, vec4>> settings =
        {}; // other settings of the component, by path, and their values
    std::vector<std::pair<std::string, std::string>> textsBeside = {}; // texts in the setting's own branch
    std::vector<std::string> unlinked = {};  // inputs of the component whose links are taken away
    std::vector<std::string> pointed = {};   // resource settings of the component pointed at a resource of their type
    std::vector<std::string> announced = {}; // settings announced after each change (a change waiting for a rebuild)
    std::vector<std::string> added = {};     // types of components added to the project (one of each)
    int32_t frames = 1;                      // frames until a change shows (late rebuilds)
    float frameTime = 0.0f;                  // seconds a frame lasts (for what follows the frame time)
    // settings of the components linked into inputs: the input, the setting's path there and its value
    std::vector<std::tuple<std::string, std::string, vec4>> upstream = {};
    bool untracked = false; // the setting's keyframe track set aside, so that its value counts
    // the setting names a texture of this type, one that no bundled project makes
    std::optional<ImageType> namedTexture = {};
    // the component's links into its consumers' chains moved to just before the first link from a component of this
    // type (whose code takes what the component hands on)
    std::string linkedBefore = {};
};
// The texture a set-up has the setting name.
const std::string kProbeTexture = "probe texture";

// Frames after the last edit of a program text until the programs built from it are in use.
constexpr int32_t kOverrideTextDelay = 52;
// An override text that changes the surface programs: it discards what lies below the ground plane.
constexpr const char* kDiscardingShader = "\n#define MATERIAL_OVERRIDE_DISCARD 1\n"
                                          "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, "
                                          "vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
                                          "{\n\treturn worldCoords.y < 0.0;\n}\n";
// A post program that samples every texture it may be given.
constexpr const char* kSamplingAll =
    "\n{\n    outColor.rgb += texture(sImage2, vTexcoord1).rgb + texture(sImage3, vTexcoord1).rgb;\n}\n";
const Arrangement kNamedMaterialNode = {.settings = {{"materials/diffuse", {0.2f, 0.5f, 0.9f, 0.0f}}},
                                        .added = {"Material"}};
const std::map<std::string, Arrangement> kSetUps = []
{
    std::map<std::string, Arrangement> setUps = {
        // A rig that follows its camera takes that camera's pose every frame.
        {"Sceneplayer/controller/position", {.settings = {{"controller/detached", {1, 0, 0, 0}}}}},
        {"Sceneplayer/controller/direction", {.settings = {{"controller/detached", {1, 0, 0, 0}}}}},
        {"Sceneplayer/controller/up", {.settings = {{"controller/detached", {1, 0, 0, 0}}}}},
        // Turned off, a rig standing apart from its camera goes back to it.
        {"Sceneplayer/controller/detached",
         {.settings = {{"controller/detached", {1, 0, 0, 0}}, {"controller/position", {7, 3, -5, 0}}}}},
        // Every bundled camera aims at a target, which sets its orientation.
        {"Camera/Rotation", {.unlinked = {"target obj"}}},
        // Unlinked, the input is its own value again: the bundled one is zero, which quantizes alike before and
        // after the probe's change.
        {"ValueQuantize/Input", {.settings = {{"Input", {2, 2, 2, 0}}}}},
        // Fewer than two bounces trace as two.
        {"Raytracer/max bounces", {.settings = {{"max bounces", {4, 0, 0, 0}}}}},
        // The projects with particle renderers hold no material node to name; the slot's own colour is set apart
        // from the node's, which is the default.
        {"ParticleRendererInstanced/materials/Material Override", kNamedMaterialNode},
        {"ParticleRendererBlended/materials/Material Override", kNamedMaterialNode},
        {"ParticleRendererRibbon/materials/Material Override", kNamedMaterialNode},
        // Linked, the alpha image takes the colour image's placement.
        {"PostSimpleImage2D/Transform/Alpha Rotation",
         {.settings = {{"Transform/Link Alpha To Color Transform", {0, 0, 0, 0}}}}},
        {"PostSimpleImage2D/Transform/Alpha Scale",
         {.settings = {{"Transform/Link Alpha To Color Transform", {0, 0, 0, 0}}}}},
        {"PostSimpleImage2D/Transform/Alpha Translation",
         {.settings = {{"Transform/Link Alpha To Color Transform", {0, 0, 0, 0}}}}},
        // A program text is built once the edits have paused; only a program that samples a texture binds it.
        {"PostCustom/program", {.frames = kOverrideTextDelay}},
        {"PostCustom/Texture2", {.textsBeside = {{"program", kSamplingAll}}, .frames = kOverrideTextDelay}},
        {"PostCustom/Texture3", {.textsBeside = {{"program", kSamplingAll}}, .frames = kOverrideTextDelay}},
        {"TextureGeneratorCustom/Program", {.frames = kOverrideTextDelay}},
        // The player's own near and far planes and field of view are those of its default camera.
        {"Sceneplayer/near", {.settings = {{"camera_idx", {0, 0, 0, 0}}}}},
        {"Sceneplayer/fov", {.settings = {{"camera_idx", {0, 0, 0, 0}}}}},
        {"Sceneplayer/far", {.settings = {{"camera_idx", {0, 0, 0, 0}}}}},
        // Late: the factor's parameters go up in the render tasks, after the instancer has run.
        {"ModifierFactorFromColor/Modifier Function", {.frames = 2}},
        {"ModifierFactorFromColor/Color Factor", {.frames = 2}},
        // Particles are emitted at a rate per second of the frame's time.
        {"ParticleEmitterScreen/emission rate", {.frameTime = 1.0f / 60.0f}},
        // A reset pressed in one frame restarts the accumulation in the next.
        {"PostScreenshot/Reset", {.frames = 2}},
        // Per-frame work that follows the frame's time.
        {"ParticleEmitterPrimitive/emission rate", {.frameTime = 1.0f / 60.0f}},
        {"ParticleEmitterGeometry/emission rate", {.frameTime = 1.0f / 60.0f}},
        {"ParticleEmitterInstances/emission rate", {.frameTime = 1.0f / 60.0f}},
        {"ParticleAccelerator/Time Step", {.frameTime = 1.0f / 60.0f}},
        {"ParticleAccelerator/Steps Per Snapshot", {.frameTime = 1.0f / 60.0f}},
        {"ParticleAccelerator/Additional Iterations", {.frameTime = 1.0f / 60.0f}},
        {"ParticleRendererRibbon/sampling time", {.frameTime = 1.0f / 60.0f}},
        {"ParticleRendererRibbon/wireframe", {.frameTime = 1.0f / 60.0f}},
        {"ParticleRendererRibbon/conservative raster", {.frameTime = 1.0f / 60.0f}},
        {"ParticleContainer/Position History", {.frameTime = 1.0f / 60.0f}},
        // Only the split pass structure refines subsampled traces, with a second primitive-id draw.
        {"Raytracer/reflection subsampling", {.settings = {{"use legacy codepath", {0, 0, 0, 0}}}}},
        {"Raytracer/transparency subsampling", {.settings = {{"use legacy codepath", {0, 0, 0, 0}}}}},
        {"Raytracer/refine reflection subsampling",
         {.settings = {{"use legacy codepath", {0, 0, 0, 0}}, {"reflection subsampling", {1, 0, 0, 0}}}}},
        {"Raytracer/refine transparency subsampling",
         {.settings = {{"use legacy codepath", {0, 0, 0, 0}}, {"transparency subsampling", {1, 0, 0, 0}}}}},
        // A directional light's dimensions are its shadow's extent.
        {"Light/dimensions", {.settings = {{"type", {2, 0, 0, 0}}}}},
        // Debug views and choices that are off in the bundled projects.
        {"Voxelizer/render_debug_bounce", {.settings = {{"render_debug", {1, 0, 0, 0}}}}},
        {"ShadowmapCapture/dimensions", {.settings = {{"type", {1, 0, 0, 0}}}}}, // directional
        // From one format to another.
        {"TexProcessMerge/Type", {.settings = {{"Type", {2, 0, 0, 0}}}}},
        // A slot's own values count where no material node overrides them.
        {"RaymarchProcedural/materials/Material/diffuse", {.textsBeside = {{"Material Override", ""}}}},
        {"RaymarchProcedural/materials/Material/emmisive", {.textsBeside = {{"Material Override", ""}}}},
        // Wrapping shows once frequency x time passes the wrap.
        {"ValueLinear/wrap ar", {.settings = {{"frequency", {100, 0, 0, 0}}}}},
        // Pieces no seed reaches count from the separation: a source of six dark faces that share no vertex.
        {"GeometrySeparate/Object/Mesh Piece Separation (%%)",
         {.upstream = {{"obj", "type", {2, 0, 0, 0}}, {"obj", "output Albedo", {0, 0, 0, 0}}}}},
        // The instances sample the path's keyframe track; the value alone places them when it has none.
        {"InstancingPath/Position", {.untracked = true}},
        {"ParticleModifierAlongPath/Position", {.untracked = true}},
        // Only normals packed one word a texel stand in for the G-buffer's.
        {"TextureGeneratorFromNormal/Packed Normals", {.namedTexture = R32UI}},
        // A material node's switch shows where its group differs from the slot's own.
        {"Material/Override Shader", {.textsBeside = {{"shader", kDiscardingShader}}, .frames = kOverrideTextDelay}},
        {"Material/Override Textures", {.pointed = {"albedo texture"}}},
        {"Material/Override Texture Mapping", {.settings = {{"texture mapping mode", {1, 0, 0, 0}}}}},
        // An override text rebuilds the surface programs once the edits have paused.
        {"Material/shader",
         {.settings = {{"Override Shader", {1, 0, 0, 0}}},
          .textsBeside = {{"shader", kDiscardingShader}},
          .frames = kOverrideTextDelay}},
        {"Meshrenderer/materials/Material/shader",
         {.textsBeside = {{"shader", kDiscardingShader}}, .frames = kOverrideTextDelay}},
        {"Primitive/materials/Material/shader",
         {.textsBeside = {{"shader", kDiscardingShader}}, .frames = kOverrideTextDelay}},
        {"ParticleRendererRibbon/materials/shader",
         {.textsBeside = {{"shader", kDiscardingShader}}, .frames = kOverrideTextDelay}},
        // Modifier code is handed on once the edits have paused.
        {"VertexModifierCustom/program", {.frames = kOverrideTextDelay}},
        // Defines take effect at the next program build, which an announced path starts.
        {"RaymarchProcedural/Defines Deferred",
         {.textsBeside = {{"Defines Deferred", "RAYMARCH_STEPS 16"}}, .announced = {"path"}}},
        {"RaymarchProcedural/Defines Shadowmap",
         {.textsBeside = {{"Defines Shadowmap", "RAYMARCH_STEPS 16"}}, .announced = {"path"}}},
        // Reflections see the surfaces a ray tracer's partition holds; from the drawn level to a coarser one.
        {"Meshrenderer/lod for reflections",
         {.settings = {{"reflect", {1, 0, 0, 0}}, {"lod for reflections", {0, 0, 0, 0}}}, .added = {"Raytracer"}}},
    };
    // The bundled cull factor comes last in its instancer's chain, after the instance modifier that takes factors.
    for (const char* name : {"Position", "Rotation", "Instance Radius"})
        setUps[std::string("ModifierFactorFrustumCull/") + name] = {.linkedBefore = "InstanceModifierFactorToColor"};
    // A geometry node takes its source from the setting only when no link brings one.
    for (const char* type : {"GeometryCopyDeform", "GeometryCreateAttribute", "GeometryInstantiate",
                             "GeometryRebuildNormals", "GeometrySubdivide"})
        setUps[std::string(type) + "/Object"] = {.unlinked = {"obj"}};
    setUps["GeometrySeparate/Object/Object"] = {.unlinked = {"obj"}};
    // Single attributes are copied only when not all of them are.
    for (const char* attribute : {"Albedo", "Custom0", "Custom1", "Normal", "UV0", "UV1"})
        for (const char* type : {"GeometryCopyDeform", "GeometrySubdivide"})
            setUps[std::string(type) + "/Copy " + attribute] = {.settings = {{"Copy All Attributes", {0, 0, 0, 0}}}};
    // A material node's groups of settings act where it overrides the surface's own.
    const std::pair<const char*, std::vector<const char*>> groups[] = {
        {"Override Properties",
         {"transparency", "roughness", "metalness", "emissive factor", "flat", "doublesided", "reflective", "ssr"}},
        {"Override Textures", {"albedo texture", "emissive texture", "metalic roughness texture", "normal texture"}},
        {"Override Texture Mapping", {"texture mapping mode", "normal factor", "triplanar mapping scale"}},
    };
    for (const auto& [overriding, names] : groups)
        for (const char* name : names)
            setUps[std::string("Material/") + name] = {.settings = {{overriding, {1, 0, 0, 0}}}};
    return setUps;
}();

// A setting as the audit names it: the type, the branches below the component's own (slot numbers dropped, as
// every slot of a list behaves alike) and the name.
std::string settingKey(const std::string& type, const std::string& path, const std::string& name)
{
    return type + "/" + path + name;
}

std::string withoutDigits(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }), text.end());
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The first cvar on a path of branch names and a cvar name below a branch.
Cvar* findSetting(CvarTreeNode* node, const std::string& path)
{
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
    {
        for (Cvar* cvar : node->variables)
            if (cvar->name == path)
                return cvar;
        return nullptr;
    }
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        if (child->branch_name == path.substr(0, slash))
            return findSetting(child.get(), path.substr(slash + 1));
    return nullptr;
}

struct Setting
{
    std::string key;
    Cvar* cvar;
    CvarTreeNode* branch;
};

// The first cvar of each key in the component's branches, depth first.
void collectSettings(const std::string& type, CvarTreeNode* node, const std::string& path, std::vector<Setting>& out,
                     std::set<std::string>& seen)
{
    for (Cvar* cvar : node->variables)
    {
        // Values the component writes for the user to read are not settings.
        if (cvar->info_only)
            continue;
        const std::string key = settingKey(type, path, cvar->name);
        if (seen.insert(key).second)
            out.push_back({key, cvar, node});
    }
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        collectSettings(type, child.get(), path + withoutDigits(child->branch_name) + "/", out, seen);
}

// The bytes of a block that a program stage truly reads.
const std::vector<BlockRead>& stageReads(const std::shared_ptr<const Shader>& stage, const std::string& block)
{
    static std::map<std::pair<std::shared_ptr<const Shader>, std::string>, std::vector<BlockRead>> cache;
    auto [entry, made] = cache.try_emplace({stage, block});
    if (made)
        entry->second = blockReads(stage->reflection.spirv, block);
    return entry->second;
}

// The name of the first stage of the command that reads the byte, or none.
std::optional<std::string> readByProgram(const ObservedCommand& command, const std::string& block, uint64_t byte)
{
    for (const std::shared_ptr<const Shader>& stage : command.stages)
        for (const BlockRead& read : stageReads(stage, block))
            if (read.covers(byte))
                return stage->path;
    return std::nullopt;
}

enum class Reach
{
    None,       // the frame is the same
    Unread,     // only bytes no shader reads changed
    Linked,     // the values the component hands on its links changed
    ShaderRead, // bytes a shader reads changed
    Work,       // the frame's GPU work changed
};
const char* const kReachNames[] = {"no effect", "unread bytes", "handed on", "read by a shader", "work changed"};

bool sameWork(const ObservedCommand& a, const ObservedCommand& b)
{
    auto keysAndSizes = [](const std::map<std::string, std::vector<uint8_t>>& map)
    {
        std::vector<std::pair<std::string, size_t>> out;
        for (const auto& [name, bytes] : map)
            out.push_back({name, bytes.size()});
        return out;
    };
    // A program rebuilt from the same text is the same work.
    auto stageIds = [](const ObservedCommand& command)
    {
        std::vector<const std::vector<uint32_t>*> code;
        for (const auto& stage : command.stages)
            code.push_back(&stage->reflection.spirv);
        return code;
    };
    return a.kind == b.kind && a.program == b.program && a.state == b.state && a.targets == b.targets &&
           std::equal(a.counts, a.counts + 3, b.counts) && a.argumentOffset == b.argumentOffset &&
           a.textures == b.textures && keysAndSizes(a.records) == keysAndSizes(b.records) &&
           keysAndSizes(a.buffers) == keysAndSizes(b.buffers) &&
           std::equal(a.bufferDigests.begin(), a.bufferDigests.end(), b.bufferDigests.begin(), b.bufferDigests.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first; }) &&
           std::ranges::equal(stageIds(a), stageIds(b), [](const auto* x, const auto* y) { return *x == *y; });
}

// What a probe saw and where: the command and what of it changed.
struct Judgement
{
    Reach reach = Reach::None;
    std::string how;

    void raise(Reach seen, const std::string& where)
    {
        if (seen > reach)
            *this = {seen, where};
    }
};

// The two frames last rendered before the probes, one on each side of the layer's targets, and how many frames
// after the second of them a probed frame comes.
struct Settled
{
    std::array<std::vector<ObservedCommand>, 2> frames;
    size_t side = 0;       // of the frame probed
    uint64_t distance = 1; // frames since frames[1]
};

// A word that a counter moves on each frame (a seed that changes every frame, say) is where the two settled frames
// point it: the change a setting makes is told apart from it.
bool followsTheCounter(const Settled& settled, size_t command, const std::string& name, bool record,
                       const std::vector<uint8_t>& bytes, size_t byte)
{
    auto wordOf = [&](const std::vector<ObservedCommand>& frame, uint32_t& word)
    {
        if (command >= frame.size())
            return false;
        const auto& map = record ? frame[command].records : frame[command].buffers;
        const auto found = map.find(name);
        const size_t at = byte / 4 * 4;
        if (found == map.end() || found->second.size() != bytes.size() || at + 4 > bytes.size())
            return false;
        std::memcpy(&word, found->second.data() + at, 4);
        return true;
    };
    uint32_t first = 0, second = 0, seen = 0;
    if (!wordOf(settled.frames[0], first) || !wordOf(settled.frames[1], second) || first == second)
        return false;
    std::memcpy(&seen, bytes.data() + byte / 4 * 4, 4);
    if (seen == second + uint32_t(settled.distance) * (second - first))
        return true;
    const float a = std::bit_cast<float>(first), b = std::bit_cast<float>(second), c = std::bit_cast<float>(seen);
    const float expected = b + float(settled.distance) * (b - a);
    return std::isfinite(expected) && std::fabs(c - expected) <= 1e-6f * std::max(1.0f, std::fabs(expected));
}

// How a probed frame differs from the settled frame of its side.
Judgement compareFrames(const Settled& settled, const std::vector<ObservedCommand>& after)
{
    const std::vector<ObservedCommand>& before = settled.frames[settled.side];
    Judgement judged;
    if (before.size() != after.size())
        return {Reach::Work, fmt::format("{} commands instead of {}", after.size(), before.size())};
    for (size_t i = 0; i < before.size(); ++i)
    {
        const ObservedCommand& a = before[i];
        const ObservedCommand& b = after[i];
        const std::string command = fmt::format("command {} ({})", i, a.program);
        if (!sameWork(a, b))
            return {Reach::Work, command + ": its work"};
        for (const bool record : {true, false})
        {
            const auto& mine = record ? a.records : a.buffers;
            const auto& other = record ? b.records : b.buffers;
            for (const auto& [name, bytes] : mine)
            {
                const std::vector<uint8_t>& changed = other.at(name);
                if (bytes == changed)
                    continue;
                std::optional<std::string> reader;
                size_t byte = 0;
                bool moved = false;
                // An addressed buffer's digest is read where its address is.
                const size_t address = record ? name.rfind('@') : std::string::npos;
                for (; byte < bytes.size() && !reader; ++byte)
                    if (bytes[byte] != changed[byte] && !followsTheCounter(settled, i, name, record, changed, byte))
                    {
                        moved = true;
                        reader = address == std::string::npos
                                     ? readByProgram(a, name, byte)
                                     : readByProgram(a, name.substr(0, address), std::stoull(name.substr(address + 1)));
                    }
                if (reader)
                    judged.raise(Reach::ShaderRead,
                                 fmt::format("{}: byte {} of {}, read by {}", command, byte - 1, name, *reader));
                else if (moved)
                    judged.raise(Reach::Unread, fmt::format("{}: bytes of {}", command, name));
            }
        }
        // Ranges too large to keep are known by a digest only: any read of the block counts.
        // Named through plain references: clang cannot capture a structured binding.
        for (const auto& digested : a.bufferDigests)
            if (const std::string& name = digested.first; b.bufferDigests.at(name) != digested.second)
            {
                const auto reader = std::find_if(a.stages.begin(), a.stages.end(),
                                                 [&](const auto& stage) { return !stageReads(stage, name).empty(); });
                if (reader != a.stages.end())
                    judged.raise(Reach::ShaderRead,
                                 fmt::format("{}: digest of {}, read by {}", command, name, (*reader)->path));
                else
                    judged.raise(Reach::Unread, fmt::format("{}: digest of {}", command, name));
            }
    }
    return judged;
}

// The first resource of the setting's type but the one it names, or none.
std::string otherResource(const Cvar& cvar)
{
    for (Resource* resource : registryListByType(currentRegistry, cvar.resource_type))
        if (resource->name != cvar.string_value)
            return resource->name;
    return "";
}

// A value clearly apart from the current one, of the cvar's own kind.
void perturb(Cvar& cvar, Project* project)
{
    vec4& v = cvar.value;
    switch (cvar.type)
    {
    case CvarType::Float:
    {
        if (cvar.max > cvar.min)
        {
            const float far = v.x - cvar.min < cvar.max - v.x ? cvar.max : cvar.min;
            v.x += (far - v.x) * 0.5f;
        }
        else
            v.x = v.x == 0.0f ? 0.75f : v.x * 1.75f;
        break;
    }
    case CvarType::Int:
        v.x += v.x >= 2.0f ? -1.0f : 1.0f;
        break;
    case CvarType::Bool:
        v.x = v.x > 0.5f ? 0.0f : 1.0f;
        break;
    case CvarType::Enum:
    {
        int32_t count = 0;
        while (cvar.enum_options && cvar.enum_options[count])
            ++count;
        v.x = float((cvarTruncateToInt(v.x) + 1) % std::max(count, 1));
        break;
    }
    case CvarType::Color:
    case CvarType::Vec3:
    case CvarType::Vec2:
        // Channels apart from each other too: a tint is a channel's distance from their mean.
        for (float* c : {&v.x, &v.y, &v.z})
            *c = *c > 0.5f ? *c * 0.4f : *c + 0.6f - 0.15f * float(c - &v.x);
        break;
    case CvarType::Curve:
        cvar.curve = std::make_shared<CurveValue>(*cvar.curve);
        cvar.curve->keys = {{0.0f, 1.0f}, {0.4f, 0.1f}, {1.0f, 0.3f}};
        break;
    case CvarType::Material:
    {
        std::vector<Material*> choices;
        if (cvar.root_material)
        {
            choices.push_back(cvar.root_material);
            choices.insert(choices.end(), cvar.root_material->children.begin(), cvar.root_material->children.end());
        }
        for (Material* choice : choices)
            if (choice != cvar.material)
            {
                cvar.material = choice;
                break;
            }
        break;
    }
    case CvarType::Resource:
        cvar.string_value = otherResource(cvar);
        break;
    case CvarType::Button:
        v.x = 1.0f; // held down, as the editor does in the frame it is pressed
        break;
    case CvarType::Text:
    {
        // Tags name what the project holds; other texts change by being emptied.
        std::string tag = "probe";
        for (EngineComponent* component : project->components)
            if (!component->tags.empty())
            {
                tag = component->tags.front();
                break;
            }
        cvar.string_value = cvar.string_value.empty() ? tag : "";
        break;
    }
    default:
        break;
    }
}

// What a component hands on its links: the values of its value outputs with the mask of those it delivers, and
// the code of its modifier outputs. The parameters a modifier writes for its code count where a consumer's program
// reads them, in the frame.
std::string handedValues(const EngineComponent& component)
{
    std::string out;
    for (const OutputPin* pin : component.allOutputs)
        if (const auto* value = dynamic_cast<const ValueOutput*>(pin->value))
            out += fmt::format("{} {};", value->mask, fmt::join(value->values, " "));
        else if (const auto* code = dynamic_cast<const ModifierCode*>(pin->value))
            out += code->codeTemplate + code->paramsTemplate + ";";
    return out;
}

struct Saved
{
    Cvar* cvar;
    vec4 value;
    std::string text;
    Material* material;
    std::shared_ptr<CurveValue> curve;
};

Saved save(Cvar* cvar) { return {cvar, cvar->value, cvar->string_value, cvar->material, cvar->curve}; }

void restore(const Saved& saved)
{
    saved.cvar->value = saved.value;
    saved.cvar->string_value = saved.text;
    saved.cvar->material = saved.material;
    saved.cvar->curve = saved.curve;
}

// Buffers the shaders reach by an address a block holds show among no bound ranges: a digest of what the CPU
// wrote into each stands among the records, as "<block>@<byte of the address>", read where the address is read.
void addAddressedBuffers(std::vector<ObservedCommand>& commands, const CommandObserver& observer)
{
    std::map<uint64_t, uint32_t> byAddress;
    for (const auto& [id, runs] : observer.written)
    {
        GpuBufferHandle handle;
        handle.id = id;
        if (const uint64_t address = gpubufferDeviceAddress(&handle))
            byAddress[address] = id;
    }
    for (ObservedCommand& command : commands)
    {
        std::map<std::string, std::vector<uint8_t>> addressed;
        for (const auto* blocks : {&command.records, &command.buffers})
            for (const auto& [name, bytes] : *blocks)
                for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
                {
                    uint64_t word = 0;
                    std::memcpy(&word, bytes.data() + at, 8);
                    const auto buffer = byAddress.find(word);
                    if (buffer == byAddress.end())
                        continue;
                    uint64_t digest = 14695981039346656037ull;
                    for (const auto& [offset, run] : observer.written.at(buffer->second))
                    {
                        digest = (digest ^ offset) * 1099511628211ull;
                        for (uint8_t b : run)
                            digest = (digest ^ b) * 1099511628211ull;
                    }
                    std::vector<uint8_t>& entry = addressed[fmt::format("{}@{}", name, at)];
                    entry.resize(8);
                    std::memcpy(entry.data(), &digest, 8);
                }
        command.records.merge(addressed);
    }
}

class SettingsReachThePicture : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        prepareBundledProjectLoading({48, 27});
        commandObserverInstall(&observer);
        timePause(); // blocks that carry the engine's time stay the same from frame to frame
    }
    void TearDown() override
    {
        timeResume();
        GFXAPI::GetDeviceContext().recordOnly = false;
        commandObserverInstall(nullptr);
        for (const auto& [project, state] : states)
            deferredDestroyLayerState(state);
        releaseProjects();
        GpuTest::TearDown();
    }

    // One frame of the current project at its probe time, as the GPU layer saw it.
    std::vector<ObservedCommand> frame(Project* project)
    {
        observer.commands.clear();
        observer.pending.clear();
        // The jitter and everything else that follows the frame number stays put.
        renderFrameNumber = 1000;
        GFXAPI::GetDeviceContext().beginNextFrame();
        cachedTextureReleaseAll();
        projectMakeCurrent(project);
        currentDeferredState = states.at(project);
        project->layerState = currentDeferredState;
        renderLayerScene(Timestep{probeTime.at(project), frameTime, false});
        std::vector<ObservedCommand> commands = std::move(observer.commands);
        addAddressedBuffers(commands, observer);
        return commands;
    }

    CommandObserver observer;
    float frameTime = 0.0f; // the clock stands still: every frame shows the same moment
    std::map<Project*, DeferredRendererState*> states;
    std::map<Project*, float> probeTime;
};
} // namespace

TEST_F(SettingsReachThePicture, EverySettingOfEveryTypeChangesTheFrame)
{
    // Every bundled project: the productions' and the single ones beside them.
    globalProject = projectCreate("global");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QV_ASSET_DIR) + "projects"))
        if (entry.path().filename() != "global" && std::filesystem::exists(entry.path() / "graph.json"))
            names.insert(entry.path().filename().string());
    for (const std::string& name : names)
    {
        projectList.push_back(projectCreate(name));
    }
    const std::string log = capturedLog([] { delete ProjectLoading(48, 27); });
    ASSERT_FALSE(projectList.empty());
    ASSERT_EQ(logErrors(log).unexpected, "");
    // What a frame asks of the GPU is all the audit reads: running it would only cost time.
    GFXAPI::GetDeviceContext().recordOnly = true;

    // Each project at a moment inside its range, with its keyframes applied once and a few frames run.
    std::map<std::string, std::vector<std::pair<Project*, EngineComponent*>>> instances;
    std::map<Project*, size_t> cost; // draws and dispatches of a frame
    for (Project* project : projectList)
    {
        const SequenceRow& row = Sequencer::GetSequenceItemForProject(sequenceGet(), project);
        const int32_t start = row.ranges.empty() ? 0 : row.ranges.front().start;
        probeTime[project] = float(start) / 100.0f + 1.0f;
        projectMakeCurrent(project);
        applyKeyframesToCurrentProject(double(probeTime[project]) * 100.0);
        states[project] = deferredCreateLayerState();
        for (int32_t warm = 0; warm < 2; ++warm)
            frame(project);
        cost[project] = frame(project).size();
        for (EngineComponent* component : project->components)
            instances[component->GetTypeName()].push_back({project, component});
    }
    // Each type is probed in the projects with the least GPU work first.
    for (auto& [type, list] : instances)
        std::stable_sort(list.begin(), list.end(),
                         [&](const auto& a, const auto& b) { return cost[a.first] < cost[b.first]; });

    std::map<std::string, std::string> dead; // key: what was seen
    size_t probed = 0;
    for (const ComponentTypeInfo& row : ComponentRegistry)
    {
        if (!row.factory)
            continue;
        const auto found = instances.find(row.typeName);
        if (found == instances.end())
        {
            // Its settings cannot be probed: each of them has to be in a table.
            EngineComponent* lone = componentRegistryCreate(row.typeName, "lone");
            std::vector<Setting> settings;
            std::set<std::string> seen;
            collectSettings(row.typeName, lone->GetCvarBranch(), "", settings, seen);
            for (const Setting& setting : settings)
            {
                dead[setting.key] = "no bundled project holds its type";
                fmt::print("{}: not probed, no bundled project holds its type\n", setting.key);
            }
            delete lone;
            continue;
        }
        // A setting counts once some instance shows it; the next instances are tried for the rest. The two projects
        // with the least work come first, then the two richest, then the others for what is still open but for
        // the settings known to be without effect.
        std::map<std::string, Judgement> open;
        std::vector<std::pair<Project*, EngineComponent*>> tried;
        const auto& all = found->second;
        for (size_t n : {size_t(0), size_t(1), all.size() - 1, all.size() - 2})
            if (n < all.size() && std::find(tried.begin(), tried.end(), all[n]) == tried.end())
                tried.push_back(all[n]);
        const size_t firstTries = tried.size();
        for (const auto& instance : all)
            if (std::find(tried.begin(), tried.end(), instance) == tried.end())
                tried.push_back(instance);
        for (size_t t = 0; t < tried.size(); ++t)
        {
            // Named, not bound: lambdas below capture them.
            Project* const project = tried[t].first;
            EngineComponent* const component = tried[t].second;
            std::vector<Setting> settings;
            std::set<std::string> seen;
            collectSettings(row.typeName, component->GetCvarBranch(), "", settings, seen);
            for (const Setting& setting : settings)
                open.try_emplace(setting.key);
            std::erase_if(settings,
                          [&](const Setting& setting) {
                              return open.at(setting.key).reach >= Reach::Linked ||
                                     (t >= firstTries && kWithoutEffect.contains(setting.key));
                          });
            if (settings.empty())
                continue;
            // Frames alternate between the two sides of the layer's targets: each is compared with the last one
            // rendered on its side.
            Settled settled;
            auto settle = [&](int32_t lateFrames)
            {
                for (int32_t n = 1; n < lateFrames; ++n)
                    frame(project);
                for (auto& frameOfSide : settled.frames)
                    frameOfSide = frame(project);
                settled.side = 0;
                settled.distance = 1;
            };
            // As the editor tells a change: to the owner of the cvar's branch; then the settings the set-up
            // announces after each change.
            const std::vector<std::string>* announced = nullptr;
            auto notify = [&](Cvar* cvar, CvarTreeNode* branch)
            {
                notifyVariableChanged(branch, cvar);
                for (const std::string& path : announced ? *announced : std::vector<std::string>{})
                    notifyVariableChanged(component->GetCvarBranch(), findSetting(component->GetCvarBranch(), path));
            };
            settle(1);
            for (const Setting& setting : settings)
            {
                Judgement& reach = open.at(setting.key);
                ++probed;
                // The set-up a setting shows in: the table's, no link overriding it, and a choice of a list that
                // shows a hidden setting.
                const auto listed = kSetUps.find(setting.key);
                const Arrangement setUp = listed != kSetUps.end() ? listed->second : Arrangement{};
                announced = &setUp.announced;
                for (const std::string& path : setUp.announced)
                    ASSERT_NE(findSetting(component->GetCvarBranch(), path), nullptr) << setting.key << ": no " << path;
                std::vector<EngineComponent*> added;
                for (const std::string& type : setUp.added)
                {
                    added.push_back(componentRegistryCreate(type, "probe " + type));
                    ASSERT_NE(added.back(), nullptr) << setting.key << ": no type " << type;
                    project->components.push_back(added.back());
                }
                std::vector<Saved> changed;
                for (const std::string& path : setUp.pointed)
                {
                    Cvar* other = findSetting(component->GetCvarBranch(), path);
                    ASSERT_NE(other, nullptr) << setting.key << ": no " << path;
                    changed.push_back(save(other));
                    other->string_value = otherResource(*other);
                    ASSERT_NE(other->string_value, "") << setting.key << ": nothing for " << path << " to name";
                }
                for (const auto& [path, value] : setUp.settings)
                {
                    Cvar* other = findSetting(component->GetCvarBranch(), path);
                    ASSERT_NE(other, nullptr) << setting.key << ": no " << path;
                    changed.push_back(save(other));
                    other->value = value;
                }
                for (const auto& [name, text] : setUp.textsBeside)
                {
                    Cvar* other = findSetting(setting.branch, name);
                    ASSERT_NE(other, nullptr) << setting.key << ": no " << name;
                    changed.push_back(save(other));
                    other->string_value = text;
                }
                std::vector<std::pair<Saved, CvarTreeNode*>> upstream; // and the branch of the linked component
                for (const auto& [input, path, value] : setUp.upstream)
                {
                    const InputPin* pin = component->FindInput(input);
                    ASSERT_TRUE(pin && !pin->connections.empty()) << setting.key << ": nothing linked into " << input;
                    const PinLocation* linked = projectLinks(*project).find(pin->connections.front());
                    ASSERT_TRUE(linked && linked->component) << setting.key << ": no component links into " << input;
                    CvarTreeNode* branch = linked->component->GetCvarBranch();
                    Cvar* other = findSetting(branch, path);
                    ASSERT_NE(other, nullptr) << setting.key << ": no " << path << " linked into " << input;
                    upstream.push_back({save(other), branch});
                    other->value = value;
                }
                KeyframeTrack* track = setUp.untracked ? keyframeFindTrack(setting.cvar) : nullptr;
                const std::vector<Keyframe> keys = track ? std::exchange(track->keys, {}) : std::vector<Keyframe>{};
                std::optional<TextureResource> named;
                if (setUp.namedTexture)
                {
                    named.emplace(kProbeTexture);
                    named->texture = txtCreate(kProbeTexture, Texture2D, 4, 4, *setUp.namedTexture);
                    registryInsert(kProbeTexture, &*named);
                    changed.push_back(save(setting.cvar));
                    setting.cvar->string_value = kProbeTexture;
                }
                std::vector<std::pair<InputPin*, std::vector<int32_t>>> unlinked;
                for (InputPin* pin : component->allInputs)
                    if (!pin->connections.empty() &&
                        (pin->boundCvar == setting.cvar ||
                         std::find(setUp.unlinked.begin(), setUp.unlinked.end(), pin->name) != setUp.unlinked.end()))
                        unlinked.push_back({pin, std::exchange(pin->connections, {})});
                // Consumer inputs whose chain order was changed, with their links as they were.
                std::vector<std::pair<std::pair<EngineComponent*, InputPin*>, std::vector<int32_t>>> reordered;
                if (!setUp.linkedBefore.empty())
                {
                    for (EngineComponent* consumer : project->components)
                        for (InputPin* pin : consumer->allInputs)
                        {
                            auto from = [&](int32_t link)
                            {
                                const PinLocation* linked = projectLinks(*project).find(link);
                                return linked ? linked->component : nullptr;
                            };
                            std::vector<int32_t>& links = pin->connections;
                            const auto mine = std::find_if(links.begin(), links.end(),
                                                           [&](int32_t link) { return from(link) == component; });
                            const auto before =
                                std::find_if(links.begin(), links.end(),
                                             [&](int32_t link)
                                             { return from(link) && from(link)->GetTypeName() == setUp.linkedBefore; });
                            if (mine == links.end() || before == links.end() || mine < before)
                                continue;
                            reordered.push_back({{consumer, pin}, links});
                            std::rotate(before, mine, mine + 1);
                            ForwardToOnInputChanged(consumer, pin->id);
                        }
                }
                if (setting.cvar->visibility.Evaluate() != Visible)
                    for (Cvar* other : setting.branch->variables)
                        for (int32_t option = 0;
                             setting.cvar->visibility.Evaluate() != Visible && other->type == CvarType::Enum &&
                             other->enum_options && other->enum_options[option];
                             ++option)
                        {
                            if (option == 0)
                                changed.push_back(save(other));
                            other->value.x = float(option);
                        }
                for (const Saved& other : changed)
                    notify(other.cvar, setting.branch);
                for (const auto& [other, branch] : upstream)
                    notify(other.cvar, branch);
                for (const auto& [pin, links] : unlinked)
                    ForwardToOnInputChanged(component, pin->id);
                frameTime = setUp.frameTime;
                const bool setAside = !changed.empty() || !upstream.empty() || track || !unlinked.empty() ||
                                      !reordered.empty() || !added.empty() || frameTime > 0.0f;
                if (setAside)
                    settle(setUp.frames);
                // A change some earlier probe set off late (a program rebuilt after a countdown) may land in this
                // probe's frames: what is seen counts only when a second probe sees it too.
                // A component may write other settings of the branch in a probe (a rig that follows its camera
                // takes the camera's pose): the probe puts them back, so the next probe starts where this one did.
                std::vector<Saved> saved;
                for (Cvar* cvar : setting.branch->variables)
                    saved.push_back(save(cvar));
                auto probe = [&]
                {
                    const std::string handedBefore = handedValues(*component);
                    perturb(*setting.cvar, project);
                    notify(setting.cvar, setting.branch);
                    Judgement seen;
                    for (int32_t n = 0; n < setUp.frames; ++n)
                    {
                        const Judgement compared = compareFrames(settled, frame(project));
                        seen.raise(compared.reach, fmt::format("frame {}, {}", n + 1, compared.how));
                        settled.side ^= 1;
                        ++settled.distance;
                    }
                    if (handedValues(*component) != handedBefore)
                        seen.raise(Reach::Linked, "the values or code handed on its links");
                    for (const Saved& value : saved)
                        restore(value);
                    notify(setting.cvar, setting.branch);
                    return seen;
                };
                Judgement seen = probe();
                if (seen.reach >= Reach::Linked)
                {
                    settle(setUp.frames);
                    const Judgement again = probe();
                    if (again.reach < seen.reach)
                        seen = again;
                }
                seen.how = fmt::format("in {} ({} of {}): {}", project->name, component->name, row.typeName,
                                       seen.how.empty() ? "no difference" : seen.how);
                if (seen.reach > reach.reach || reach.how.empty())
                    reach = seen;
                for (const Saved& other : changed)
                {
                    restore(other);
                    notify(other.cvar, setting.branch);
                }
                for (const auto& [other, branch] : upstream)
                {
                    restore(other);
                    notify(other.cvar, branch);
                }
                if (track)
                    track->keys = keys;
                if (named)
                    registryRemove(&*named);
                for (auto& [pin, links] : unlinked)
                {
                    pin->connections = std::move(links);
                    ForwardToOnInputChanged(component, pin->id);
                }
                for (auto& [consumer, links] : reordered)
                {
                    consumer.second->connections = std::move(links);
                    ForwardToOnInputChanged(consumer.first, consumer.second->id);
                }
                for (EngineComponent* extra : added)
                {
                    std::erase(project->components, extra);
                    delete extra;
                }
                announced = nullptr;
                frameTime = 0.0f;
                if (setAside || seen.reach >= Reach::Linked)
                    settle(setUp.frames);
                if (named)
                    txtDestroy(named->texture);
            }
        }
        for (const auto& [key, judged] : open)
        {
            // How each setting was judged, so that a reader can check a row.
            fmt::print("{}: {}, {}\n", key, kReachNames[size_t(judged.reach)], judged.how);
            if (judged.reach < Reach::Linked)
                dead[key] = judged.reach == Reach::Unread ? "packed, read by no shader" : "no effect on the frame";
        }
    }

    std::string unexpected;
    for (const auto& [key, seen] : dead)
        if (!kWithoutEffect.contains(key))
            unexpected += key + ": " + seen + "\n";
    EXPECT_EQ(unexpected, "") << probed << " settings probed";
    // The table names only settings that exist and are dead.
    for (const auto& [key, reason] : kWithoutEffect)
        EXPECT_TRUE(dead.contains(key)) << key << " reaches the picture: take it off the list";
}
