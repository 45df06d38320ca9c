// Every setting of every component type reaches the picture. Each setting is turned on components of its type in
// the bundled projects (the two with the least GPU work, then the two richest) and a frame is rendered: the setting
// reaches the picture when the frame's GPU work changes (programs and their stages, counts, fixed-function state,
// bound textures and what the CPU uploaded into them, bound buffers) or when bytes it changes in a bound block lie
// in the ranges that the shaders of that command read, as SPIR-V reflection reports them. Bytes packed but read by
// no shader do not count. The settings that do not reach it stand in the tables below.
#include "app/log_errors.h"
#include "app/shell/component_types.h"
#include "app/shell/project_loading.h"
#include "app/startup.h"
#include "core/clock.h"
#include "core/data_files.h"
#include "core/project.h"
#include "engine/api/command_observer.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/log_capture.h"
#include "engine/api/texture_pool.h"
#include "gpu_test_device.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "shaders/shader_compiler.h"
#include "test_support.h"

#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace
{
// Settings that leave the picture alone by design, each with the reason.
const std::map<std::string, std::string> kWithoutEffect = {
    {"ModifierFactorAbsolute/Value", "registered, shown and saved; the node has no parameters"},
    {"TextureGenerator4PointRamp/Color Gradient", "registered, shown and saved; the ramp does not read it"},
    {"TextureGenerator4PointRamp/Scale", "registered, shown and saved; the ramp does not read it"},
    {"TextureGenerator4PointRamp/Base Value", "registered, shown and saved; the ramp does not read it"},
    {"Camera/Type", "one option only; the node does not read it"},
    {"Camera/controller/sensitivity", "scales the editor's camera moves only"},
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
    {"Sceneplayer/fill", "packed into the settings block; no pass is given a use for the fill colour"},
    {"Sceneplayer/shadowsplit", "registered, shown and saved; the scene player reads it nowhere"},
    {"Voxelizer/material_raytrace", "shown and saved; the geometry pass always draws with the partitioning material"},
    {"OperatorMulAdd/mulA", "the operator node only describes a shader function; nothing computes with it"},
    {"OperatorMulAdd/mulB", "the operator node only describes a shader function; nothing computes with it"},
    {"OperatorMulAdd/add", "the operator node only describes a shader function; nothing computes with it"},
    {"GeometryAnimationBaker/Replicas", "shown and saved; the baker always bakes sixteen poses"},
    {"GeometryTraceBounces/Bounces", "saved only; the node produces no geometry"},
    {"GeometryTraceBounces/Export", "only makes the node run every frame; it produces no geometry"},
    {"GeometryTraceBounces/Max Distance", "saved only; the node produces no geometry"},
    {"GeometryTraceBounces/Source Instances", "saved only; the node produces no geometry"},
    {"PostScreenshot/Reset", "restarts the accumulation that the screenshot saves; the frame passes through unchanged"},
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
};

// Settings no frame of the bundled projects shows reaching the picture, not settled yet: either their effect is
// not built, or it shows only in a set-up no bundled project has (a linked input overriding the setting, a
// feature switched off, a program rebuilt frames later). Each one leaves this list once settled.
const std::set<std::string> kNotYetSettled = {
    "Camera/controller/detached",
    "Camera/controller/direction",
    "Camera/controller/follow detached",
    "Camera/controller/position",
    "Camera/controller/up",
    "GeometryAnimationBaker/Export",
    "GeometryCopyDeform/Copy Albedo",
    "GeometryCopyDeform/Copy Custom0",
    "GeometryCopyDeform/Copy Normal",
    "GeometryCopyDeform/Copy UV0",
    "GeometryCopyDeform/Copy UV1",
    "GeometryCopyDeform/Export",
    "GeometryCopyDeform/Object",
    "GeometryCreateAttribute/Export",
    "GeometryCreateAttribute/Object",
    "GeometryInstantiate/Export",
    "GeometryInstantiate/Object",
    "GeometryMirror/Export",
    "GeometryMirror/Mirroring Type",
    "GeometryRebuildNormals/Export",
    "GeometryRebuildNormals/Object",
    "GeometrySeparate/FaceIdx Modifier Factor (mf)/Modifier Function",
    "GeometrySeparate/Object/Export",
    "GeometrySeparate/Object/Mesh Piece Separation (%%)",
    "GeometrySeparate/Object/Object",
    "GeometrySeparate/Unwrap Factor Modifier Factor (mf)/Modifier Function",
    "GeometrySubdivide/Copy Albedo",
    "GeometrySubdivide/Copy Custom0",
    "GeometrySubdivide/Copy Custom1",
    "GeometrySubdivide/Copy Normal",
    "GeometrySubdivide/Copy UV0",
    "GeometrySubdivide/Copy UV1",
    "GeometrySubdivide/Export",
    "GeometrySubdivide/Object",
    "InstanceModifierRandomizer/Falloff Curve",
    "InstancingImage/Displacement Sampling",
    "InstancingPath/Position",
    "InstancingTraceBounces/Source Instances",
    "Material/Diffuse VX Lighting",
    "Material/Export to JSON",
    "Material/Material Override",
    "Material/Override Shader",
    "Material/Override Texture Mapping",
    "Material/Override Textures",
    "Material/Reproject Lighting",
    "Material/Specular VX Lighting",
    "Material/Trigger Resource Update",
    "Material/albedo texture",
    "Material/doublesided",
    "Material/emissive factor",
    "Material/emissive texture",
    "Material/flat",
    "Material/material",
    "Material/metalic roughness texture",
    "Material/metalness",
    "Material/normal factor",
    "Material/normal texture",
    "Material/reflective",
    "Material/roughness",
    "Material/shader",
    "Material/shadowmap bias",
    "Material/ssr",
    "Material/temporal accumulation factor",
    "Material/terminate raytracing",
    "Material/texture mapping mode",
    "Material/transparency",
    "Material/triplanar mapping scale",
    "Material/visible",
    "Meshrenderer/Debug/Wireframe",
    "Meshrenderer/animation time",
    "Meshrenderer/lod for reflections",
    "Meshrenderer/lod for rendering",
    "Meshrenderer/materials/Material/Material Override",
    "Meshrenderer/materials/Material/shader",
    "Meshrenderer/materials/Material/visible",
    "Meshrenderer/object",
    "ModifierFactorCurveTransfer/Curve",
    "ModifierFactorDistancePlane/Falloff Curve",
    "ModifierFactorDistancePlane/Gizmo Scale",
    "ModifierFactorDistanceRadial/Falloff Curve",
    "ModifierFactorFromColor/Modifier Function",
    "ModifierFactorFrustumCull/Instance Radius",
    "ModifierFactorNoise/Noise Domain Offset",
    "ModifierFactorSet/Value",
    "OutputBuffer/Apply Postprocess",
    "OutputBuffer/Display",
    "ParticleEmitterScreen/emission rate",
    "Primitive/Debug/Wireframe",
    "Primitive/flip faces",
    "Primitive/materials/Material/shader",
    "Primitive/materials/Material/visible",
    "Primitive/simplified for reflections",
    "Primitive/transparent",
    "RaymarchProcedural/Defines Deferred",
    "RaymarchProcedural/Defines Shadowmap",
    "RaymarchProcedural/Transparent",
    "RaymarchProcedural/materials/Material/diffuse",
    "RaymarchProcedural/materials/Material/emmisive",
    "Sceneplayer/controller/detached",
    "Sceneplayer/controller/direction",
    "Sceneplayer/controller/follow detached",
    "Sceneplayer/controller/position",
    "Sceneplayer/controller/up",
    "Sceneplayer/far",
    "Sceneplayer/near",
    "ShadowmapCapture/dimensions",
    "TexProcessMerge/Type",
    "TextureGeneratorFromNormal/Packed Normals",
    "ValueLinear/OutputZ",
    "ValueLinear/wrap ar",
    "ValueManual/OutputX",
    "ValueManual/OutputY",
    "ValueManual/OutputZ",
    "ValueMultiplyAdd/Add",
    "ValueMultiplyAdd/Multiply A",
    "ValueMultiplyAdd/OutputX",
    "ValueMultiplyAdd/OutputY",
    "ValueMultiplyAdd/OutputZ",
    "ValueNoise/OutputX",
    "ValueQuantize/Input",
    "ValueQuantize/OutputX",
    "ValueQuantize/OutputY",
    "ValueQuantize/OutputZ",
    "ValueWave/OutputY",
    "VertexModifierCustom/program",
    "VertexModifierGerstnerWaves/Override Mode",
    "VertexModifierGerstnerWaves/Override Original",
    "VertexModifierGerstnerWaves/Scale",
    "VertexModifierGerstnerWaves/Shift",
    "VertexModifierNoise/Falloff Curve",
    "VertexModifierTextureDisplace/Falloff Curve",
    "VertexModifierTwist/Falloff Curve",
    "VertexModifierUV/Position",
    "VertexModifierUV/Stage",
    "Voxelizer/render_debug_bounce",
};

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
    for (CvarTreeNode* child : node->children)
        collectSettings(type, child, path + withoutDigits(child->branch_name) + "/", out, seen);
}

// Byte ranges [first, second) of a block that a program reads.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

const Ranges& activeRanges(const std::shared_ptr<const Shader>& stage, const std::string& block)
{
    static std::map<std::pair<std::shared_ptr<const Shader>, std::string>, Ranges> cache;
    auto [entry, made] = cache.try_emplace({stage, block});
    if (!made)
        return entry->second;
    spirv_cross::Compiler compiler(stage->reflection.spirv);
    const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
    for (const auto* list : {&resources.uniform_buffers, &resources.storage_buffers})
        for (const spirv_cross::Resource& resource : *list)
            if (resource.name == block)
                for (const spirv_cross::BufferRange& range : compiler.get_active_buffer_ranges(resource.id))
                    // A runtime array reports no size: it reaches to the end.
                    entry->second.push_back({range.offset, range.range ? range.offset + range.range : UINT64_MAX});
    return entry->second;
}

bool readByProgram(const ObservedCommand& command, const std::string& block, uint64_t byte)
{
    for (const std::shared_ptr<const Shader>& stage : command.stages)
        for (const auto& [first, last] : activeRanges(stage, block))
            if (byte >= first && byte < last)
                return true;
    return false;
}

enum class Reach
{
    None,       // the frame is the same
    Unread,     // only bytes no shader reads changed
    ShaderRead, // bytes a shader reads changed
    Work,       // the frame's GPU work changed
};

bool sameWork(const ObservedCommand& a, const ObservedCommand& b)
{
    auto keysAndSizes = [](const std::map<std::string, std::vector<uint8_t>>& map)
    {
        std::vector<std::pair<std::string, size_t>> out;
        for (const auto& [name, bytes] : map)
            out.push_back({name, bytes.size()});
        return out;
    };
    auto stageIds = [](const ObservedCommand& command)
    {
        std::vector<int32_t> ids;
        for (const auto& stage : command.stages)
            ids.push_back(stage->id);
        return ids;
    };
    return a.kind == b.kind && a.program == b.program && a.state == b.state &&
           std::equal(a.counts, a.counts + 3, b.counts) && a.argumentOffset == b.argumentOffset &&
           a.textures == b.textures && keysAndSizes(a.records) == keysAndSizes(b.records) &&
           keysAndSizes(a.buffers) == keysAndSizes(b.buffers) &&
           std::equal(a.bufferDigests.begin(), a.bufferDigests.end(), b.bufferDigests.begin(), b.bufferDigests.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first; }) &&
           stageIds(a) == stageIds(b);
}

// How the second frame differs from the first.
Reach compareFrames(const std::vector<ObservedCommand>& before, const std::vector<ObservedCommand>& after)
{
    if (before.size() != after.size())
        return Reach::Work;
    Reach reach = Reach::None;
    for (size_t i = 0; i < before.size(); ++i)
    {
        const ObservedCommand& a = before[i];
        const ObservedCommand& b = after[i];
        if (!sameWork(a, b))
            return Reach::Work;
        for (const auto* maps : {&a.records, &a.buffers})
        {
            const auto& other = maps == &a.records ? b.records : b.buffers;
            for (const auto& [name, bytes] : *maps)
            {
                const std::vector<uint8_t>& changed = other.at(name);
                if (bytes == changed)
                    continue;
                bool read = false;
                for (size_t byte = 0; byte < bytes.size() && !read; ++byte)
                    read = bytes[byte] != changed[byte] && readByProgram(a, name, byte);
                reach = std::max(reach, read ? Reach::ShaderRead : Reach::Unread);
            }
        }
        // Ranges too large to keep are known by a digest only: any read of the block counts.
        for (const auto& [name, digest] : a.bufferDigests)
            if (b.bufferDigests.at(name) != digest)
                reach =
                    std::max(reach, std::any_of(a.stages.begin(), a.stages.end(),
                                                [&](const auto& stage) { return !activeRanges(stage, name).empty(); })
                                        ? Reach::ShaderRead
                                        : Reach::Unread);
    }
    return reach;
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
        for (float* c : {&v.x, &v.y, &v.z})
            *c = *c > 0.5f ? *c * 0.4f : *c + 0.6f;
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
    {
        std::string other;
        for (Resource* resource : registryListByType(currentRegistry, cvar.resource_type))
            if (resource->name != cvar.string_value)
            {
                other = resource->name;
                break;
            }
        cvar.string_value = other;
        break;
    }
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
        break; // a button is pressed by the notification alone
    }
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

class SettingsReachThePicture : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        shellRegisterComponentTypes();
        lookupTexturesInstall();
        textureLoaderInstall();
        importLoadersInstall();
        cvarSetMaterialLookup({findMaterial, [](const Material* material) { return material->name; }});
        projectReset();
        sequenceReset();
        startupOptions.mode = AppMode::Editor;
        startupOptions.shaderTmp = gpuTestShaderCache();
        dataSetBasePath(QV_ASSET_DIR);
        renderSize = {48, 27};
        GFXAPI::GetDeviceContext().beginNextFrame();
        deferredInit();
        if (!IndirectArgsBuilder::initialised)
            IndirectArgsBuilder::Init();
        if (materialRegistry.empty())
            materialInitBuiltins();
        commandObserverInstall(&observer);
    }
    void TearDown() override
    {
        GFXAPI::GetDeviceContext().recordOnly = false;
        commandObserverInstall(nullptr);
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
        renderLayerScene(Timestep{probeTime.at(project), 0.0f, false});
        return std::move(observer.commands);
    }

    CommandObserver observer;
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
                dead[setting.key] = "no bundled project holds its type";
            delete lone;
            continue;
        }
        // A setting counts once some instance shows it; the next instances are tried for the rest.
        std::map<std::string, Reach> open;
        // The two projects with the least work, then the two richest for what those leave open.
        std::vector<std::pair<Project*, EngineComponent*>> tried;
        const auto& all = found->second;
        for (size_t n : {size_t(0), size_t(1), all.size() - 1, all.size() - 2})
            if (n < all.size() && std::find(tried.begin(), tried.end(), all[n]) == tried.end())
                tried.push_back(all[n]);
        for (const auto& [project, component] : tried)
        {
            std::vector<Setting> settings;
            std::set<std::string> seen;
            collectSettings(row.typeName, component->GetCvarBranch(), "", settings, seen);
            for (const Setting& setting : settings)
                open.try_emplace(setting.key, Reach::None);
            // Frames alternate between the two sides of the layer's targets: each is compared with the last one
            // rendered on its side.
            std::array<std::vector<ObservedCommand>, 2> settled;
            size_t side = 0;
            auto settle = [&]
            {
                for (auto& frameOfSide : settled)
                    frameOfSide = frame(project);
                side = 0;
            };
            // As the editor tells a change: to the owner of the cvar's branch.
            auto notify = [&](Cvar* cvar, CvarTreeNode* branch) { notifyVariableChanged(branch, cvar); };
            settle();
            for (const Setting& setting : settings)
            {
                Reach& reach = open.at(setting.key);
                if (reach >= Reach::ShaderRead)
                    continue;
                ++probed;
                // A setting the editor hides for the current choice of a list is probed with a choice that shows it.
                std::optional<Saved> gate;
                if (setting.cvar->visibility.Evaluate() != Visible)
                {
                    for (Cvar* other : setting.branch->variables)
                        for (int32_t option = 0; !gate && other->type == CvarType::Enum && other->enum_options &&
                                                 other->enum_options[option];
                             ++option)
                        {
                            const Saved before = save(other);
                            other->value.x = float(option);
                            if (setting.cvar->visibility.Evaluate() == Visible)
                                gate = before;
                            else
                                restore(before);
                        }
                    if (gate)
                    {
                        notify(gate->cvar, setting.branch);
                        settle();
                    }
                }
                const Saved saved = save(setting.cvar);
                perturb(*setting.cvar, project);
                notify(setting.cvar, setting.branch);
                const Reach seen = compareFrames(settled[side], frame(project));
                side ^= 1;
                reach = std::max(reach, seen);
                restore(saved);
                notify(setting.cvar, setting.branch);
                if (gate)
                {
                    restore(*gate);
                    notify(gate->cvar, setting.branch);
                }
                if (gate || seen >= Reach::ShaderRead)
                    settle();
            }
        }
        for (const auto& [key, reach] : open)
            if (reach < Reach::ShaderRead)
                dead[key] = reach == Reach::Unread ? "packed, read by no shader" : "no effect on the frame";
    }

    std::string unexpected;
    for (const auto& [key, seen] : dead)
        if (!kWithoutEffect.contains(key) && !kNotYetSettled.contains(key))
            unexpected += key + ": " + seen + "\n";
    EXPECT_EQ(unexpected, "") << probed << " settings probed";
    // The tables name only settings that exist and are dead.
    for (const std::string& key : kNotYetSettled)
        EXPECT_TRUE(dead.contains(key)) << key << " reaches the picture: take it off the list";
    for (const auto& [key, reason] : kWithoutEffect)
        EXPECT_TRUE(dead.contains(key)) << key << " reaches the picture: take it off the list";
}
