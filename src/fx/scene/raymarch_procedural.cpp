/*
 * Draws a cube whose pixels run a fragment shader chosen by path, in the deferred and shadow map
 * passes. PreConfigure compiles one program for each of the two passes from the path, the define
 * texts and the output depth switch, and takes parameter labels from notes in the shader. Process
 * uploads changed geometry, appends the material record and queues an item that calls back into
 * Render. Render must first see the Geometry pass, which stores the indirect draw arguments that
 * the later passes consume. BuildParams packs cvars, camera and target size into the block both
 * programs read.
 */
#include "fx/scene/raymarch_procedural.h"

#include "core/data_files.h"
#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "fx/scene/slot_surfaces.h"
#include "fx/scene/transform_nodes.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_manager.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "renderer/step_list.h"
#include "renderer/surface_drawing.h"
#include "scene/camera.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "scene/primitive_meshes.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <sstream>

namespace
{
constexpr const char* kVertexShader = "shaders/materials/0texture.vsh";
constexpr int32_t kNearest = 4;
constexpr int32_t kLinear = 3;
constexpr int32_t kLinearMips = 5;

// Splits on spaces alone, so a tab stays inside a word. Runs of spaces give no empty words: "a  b"
// yields "a" and "b". When no space is left, find returns npos, the minimum turns that into the
// line's length, and the step past it ends the loop.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    size_t at = 0;
    while (at < line.size())
    {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            result.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

// A fragment shader is read from the asset folder only: a relative path without "..".
bool confinedPath(const std::string& path)
{
    // Absolute paths, drive or scheme prefixes and every backslash are refused up front, so the
    // split below has only '/' to deal with.
    if (path.empty() || path.front() == '/' || path.find(":/") != std::string::npos ||
        path.find(":\\") != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    // Whole components are compared, so "a/../b.fsh" is refused while "a..b.fsh" goes on to the
    // last check.
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');)
        if (part == "..")
            return false;
    return dataPathResolvesInside(path);
}

// Without a ray tracer the voxel samplers read an empty 1 x 1 x 1 volume.
TextureHandle* neutralVolume()
{
    // Created and cleared on first use, then shared by every component that needs it; no caller
    // may destroy it.
    static TextureHandle* volume = nullptr;
    if (!volume)
    {
        volume = txtCreate("raymarch/neutral voxels", Texture3D, 1, 1, Rgba8);
        txtClearColorNow(volume, VkClearColorValue{});
    }
    return volume;
}

using namespace declare;

// An entry with a member pointer can be read by the methods below. One without it, such as
// "Function Scale", reaches the shader only through the block field named in fills, which
// BuildParams copies with block.fill. "Trace Inside" does both, because it also changes the
// pipeline state in Render.
constexpr CvarDescriptor kCvars[] = {
    Vec3(&raymarchproceduralfx::scale, "Scale", {1, 1, 1}),
    Vec3(&raymarchproceduralfx::rotation, "Rotation", {0, 0, 0}),
    Vec3(&raymarchproceduralfx::position, "Position", {0, 0, 0}),
    Vec3("Function Origin", {0, 0, 0}, Animatable).fills(kRaymarchParamsBlock, "function_origin"),
    Vec3("Function Scale", {1, 1, 1}, Animatable).fills(kRaymarchParamsBlock, "function_scale"),
    Float(&raymarchproceduralfx::param1, "Param1", 0, -100, 100, Animatable),
    Float(&raymarchproceduralfx::param2, "Param2", 0, -100, 100, Animatable),
    Float(&raymarchproceduralfx::param3, "Param3", 0, -100, 100, Animatable),
    Float(&raymarchproceduralfx::param4, "Param4", 0, -100, 100, Animatable),
    ResourceName(&raymarchproceduralfx::texture1, "Texture1", "", PinTypeTexture),
    ResourceName(&raymarchproceduralfx::texture2, "Texture2", "", PinTypeTexture),
    ResourceName(&raymarchproceduralfx::gradient1, "Gradient1", "", PinTypeGradient),
    Bool(&raymarchproceduralfx::outputDepth, "Output Depth", true),
    Bool("Use Instance Origin", false).fills(kRaymarchParamsBlock, "use_instance_origin"),
    Bool("Clamp To Volume", true).fills(kRaymarchParamsBlock, "clamp_to_volume"),
    Bool(&raymarchproceduralfx::shadowCast, "Shadow Cast", true, Animatable),
    Bool(&raymarchproceduralfx::shadowReceive, "Shadow Receive", true),
    Bool(&raymarchproceduralfx::hidden, "Hidden", false, Animatable),
    Bool("Show Bounding Box", false).fills(kRaymarchParamsBlock, "show_bounding_box"),
    Bool(&raymarchproceduralfx::transparent, "Transparent", false),
    Bool(&raymarchproceduralfx::traceInside, "Trace Inside", false).fills(kRaymarchParamsBlock, "trace_inside"),
    Text(&raymarchproceduralfx::path, "path", "shaders/custom/raymarch/template.fsh", OneLine),
    Text(&raymarchproceduralfx::definesDeferred, "Defines Deferred", ""),
    Text(&raymarchproceduralfx::definesShadowmap, "Defines Shadowmap", ""),
};

constexpr PinDescriptor kPins[] = {
    Input("inst", {PinTypeInstances}, false),
};
} // namespace

// Takes one define per line: "STEPS 64" sets STEPS to 64, a lone "SOFT" sets it to 1, and a blank
// line is skipped. Words after the second are dropped, so a value cannot contain spaces. A name
// that is already present gets the new value.
void ParseDefineLines(ShaderDefines& defines, const std::string& text)
{
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line, '\n');)
    {
        const std::vector<std::string> parts = words(line);
        if (parts.size() >= 2)
            defines[parts[0]] = parts[1];
        else if (parts.size() == 1)
            defines[parts[0]] = std::string(1, '1');
    }
}

const ComponentDescriptor raymarchproceduralfx::descriptor = describeComponent<raymarchproceduralfx>(
    {ComponentType::RaymarchProcedural, "RaymarchProcedural", ComponentKind::System, "Raymarcher: Custom"}, kCvars,
    kPins);
static const ComponentRegistration registration{&raymarchproceduralfx::descriptor};

// The volume object made in OnDeclared belongs to this component, and its geometry is released
// with it.
raymarchproceduralfx::~raymarchproceduralfx() { objectDestroyWithGeometry(volume); }

// The order matters: the slots are declared before they are grown, and both the grown slots and
// the cube must exist before the first slot can take over the surface's values.
void raymarchproceduralfx::OnDeclared()
{
    materialSlots.declare(this, kMaterialSlots);
    volume = objectCreateFromGeometry(primitiveCubeSplitFaces({vtxCoordsDesc, vtxNormalsDesc}, 1.0f, 1));
    materialSlots.growTo(kMaterialSlots, "flat");
    // The cube's surface colours are the first slot's starting values.
    if (volume && volume->geometry)
        materialSlots.takeSurfaceValues(std::span(volume->geometry->surfaces).first(1));
    ApplySurfaceMaterials();
}

bool raymarchproceduralfx::GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale)
{
    *outPosition = &position;
    *outRotation = &rotation;
    *outScale = &scale;
    // The pointers handed out are to members, so they are valid only as long as this component
    // lives.
    return true;
}

void raymarchproceduralfx::ApplySurfaceMaterials()
{
    if (volume && volume->geometry)
        materialSlots.label(volume->geometry->surfaces);
}

// Can be called repeatedly: it rebuilds both programs and the parameter labels from the current
// cvars. PostConfigure calls it once the material slots are set up, and VariableResourceModified
// when a cvar compiled into the programs changes.
void raymarchproceduralfx::PreConfigure()
{
    ShaderDefines deferred = {{"DEFERRED_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}};
    ShaderDefines shadow = {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}};
    // The user's lines are merged after the built-in defines and can replace them. The output
    // depth define is set later still, so with Output Depth on its value is 1 whatever the text
    // says.
    ParseDefineLines(deferred, definesDeferred.string_value);
    ParseDefineLines(shadow, definesShadowmap.string_value);
    if (outputDepth.isOn())
        deferred["RAYMARCH_OUTPUT_DEPTH"] = shadow["RAYMARCH_OUTPUT_DEPTH"] = std::string(1, '1');

    // Cleared before the path is checked, so a refused path leaves no program of the previous
    // shader in use.
    programs.deferredProgram = programs.shadowProgram = nullptr;
    if (confinedPath(path.string_value))
    {
        programs.deferredProgram = shaderCreateProgramVsFs(kVertexShader, path.string_value, deferred);
        programs.shadowProgram = shaderCreateProgramVsFs(kVertexShader, path.string_value, shadow);
    }
    else
        LOG_ERROR("raymarchproceduralfx::PreConfigure", __LINE__,
                  "<%s>: the shader path <%s> must be relative to the asset folder, without \"..\"; nothing is drawn",
                  name.c_str(), path.string_value.c_str());

    // Labels given by the previous shader are dropped before the early return below, so a shader
    // that fails to compile does not keep them.
    for (Cvar* p : {&param1, &param2, &param3, &param4})
        p->display_name.clear();
    const ShaderProgram* program = programs.deferredProgram;
    if (!program || program->errorFlags != 0 || !program->fragment)
        return;
    CvarTreeNode* branch = GetCvarBranch();
    for (const std::string& note : program->fragment->notes)
    {
        // A note "rename param1 Blend Amount" splits into four words; the second names the cvar
        // and the rest is its label. Notes with fewer than three words or another first word are
        // ignored.
        const std::vector<std::string> parts = words(note);
        if (parts.size() < 3 || parts[0] != "rename")
            continue;
        // The first cvar in the branch whose name matches without regard to case wins. The sizes
        // are compared first because this form of std::equal would otherwise read past the end of
        // a shorter word.
        Cvar* target = nullptr;
        for (Cvar* cvar : branch->variables)
            if (!target && cvar->name.size() == parts[1].size() &&
                std::equal(cvar->name.begin(), cvar->name.end(), parts[1].begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                target = cvar;
        if (!target)
            continue;
        // The label is the rest of the line from the third word on.
        const size_t second = note.find(parts[1]);
        // The search starts behind the cvar's name, so a label word that also occurs earlier in
        // the note is not found too soon. In "rename param1 Blend Amount" the name ends at 13,
        // "Blend" is found at 14, and the label is "Blend Amount" with its spacing kept.
        target->display_name = note.substr(note.find(parts[2], second + parts[1].size()));
    }
}

void raymarchproceduralfx::PostConfigure()
{
    if (volume && volume->geometry)
    {
        // Holds the minimum x, y, z followed by the maximum x, y, z; Render rebuilds the same
        // order for the gizmo.
        float bounds[6];
        geometryComputeBounds(volume->geometry, bounds);
        volume->boundsMin = {bounds[0], bounds[1], bounds[2]};
        volume->boundsMax = {bounds[3], bounds[4], bounds[5]};
    }
    ApplySurfaceMaterials();
    materialSlots.handShaders();
    PreConfigure();
}

void raymarchproceduralfx::VariableResourceModified(Cvar* cvar)
{
    // Output Depth is compiled in as a define, so switching it needs new programs. Trace Inside,
    // by contrast, is read at draw time and needs none.
    if (cvar == &path || cvar == &outputDepth)
        PreConfigure();
}

Matrix raymarchproceduralfx::BuildTransform() const { return transformFromCvars(position, rotation, scale); }

void raymarchproceduralfx::Process(RenderList* list, Timestep)
{
    // Without a parent in the scene hierarchy, a cube or a material slot, no item is queued and
    // Render is not reached through this list.
    if (!sceneHierarchyParent(this) || !volume || !volume->geometry || materialSlots.empty())
        return;
    if (geometryHasDirtyBuffers(volume->geometry))
        geometryUpload(volume->geometry);
    // Only the first surface is marched.
    materialSlots.appendRecords(1, {false, false, shadowCast.isOn(), shadowReceive.isOn()});
    // The callback captures this as a raw pointer, so the component must outlive the queued item.
    // The transform is evaluated here, from the cvars as they stand now.
    RenderItem item = makeRenderItem([this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
                                     { Render(camera, itemMatrix, pass); },
                                     this, BuildTransform());
    item.kind = transparent.isOn() ? 2 : 1;
    list->items.push_back(std::move(item));
}

// The layout must come from the program that will be drawn with, since the two are compiled with
// different defines. Width and height may be zero when there is no deferred target.
GpuBlock raymarchproceduralfx::BuildParams(const BlockLayoutInfo* layout, const Camera& camera, float width,
                                           float height) const
{
    GpuBlock block(layout, kRaymarchParamsBlock);
    block.fill(*this);
    block.set("function_params", vec4{param1.asFloat(), param2.asFloat(), param3.asFloat(), param4.asFloat()});
    // Gives 0 for an empty name, an unknown resource, one of another type or one without a
    // texture, so the field is set in every case.
    auto flipY = [](const Cvar& image)
    {
        const auto* t = image.string_value.empty()
                            ? nullptr
                            : dynamic_cast<TextureResource*>(get_by_name_type(image.string_value, PinTypeTexture));
        return t && t->texture ? int32_t(t->texture->flipY) : 0;
    };
    block.set("image1_flip_y", flipY(texture1)).set("image2_flip_y", flipY(texture2));
    // Stays -1 when no gradient is named or the name does not resolve to one, which sets that case
    // apart from row 0.
    int32_t gradientRow = -1;
    if (!gradient1.string_value.empty())
        if (auto* g = dynamic_cast<GradientResource*>(get_by_name_type(gradient1.string_value, PinTypeGradient));
            g && g->gradient)
            gradientRow = g->gradient->textureRow;
    block.set("gradient1_row", gradientRow);
    const float n = camera.zNear, f = camera.zFar;
    // With near 0.1 and far 100 this is {0.1, 100, 20, 99.9}.
    block.set("camera_depth_planes", vec4{n, f, 2.0f * n * f, f - n});
    // t the tangent of half the field of view, a the aspect
    const float t = float(std::tan(double(camera.fov) * M_PI / 360.0));
    // A zero height, as when no deferred state is current, gives an aspect of 1 instead of a
    // division by zero.
    const float a = height > 0.0f ? width / height : 1.0f;
    // Full width and height of the view at distance 1, then their halves. A field of view of 90
    // degrees gives t = 1, and with an aspect of 2 the vector is {4, 2, 2, 1}.
    block.set("camera_frustum", vec4{2.0f * t * a, 2.0f * t, t * a, t});
    // The projection's [0][2] and [1][2], where the jitter goes.
    const float projection[2] = {camera.projection.m[2], camera.projection.m[6]};
    block.set("camera_projection_offset", projection);
    const float size[2] = {width, height};
    block.set("gbuffer_size", size);
    return block;
}

void raymarchproceduralfx::Render(Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass)
{
    if (!volume || !volume->geometry || !camera)
        return;
    InstanceBufferSet* instances = linkedInstanceSet(this);
    // Asked once and remembered, so that the begin and the end of the marker stay paired.
    const bool marked = GpuMarkersAvailable();
    if (marked)
        GpuMarkerBegin(fmt::format("RaymarchFX:{0}:{1}", name, passName(pass)).c_str());
    // Hidden stops only the deferred draw; a hidden volume still casts a shadow if Shadow Cast and
    // Output Depth are on. With Output Depth off there is no shadow map draw at all.
    const bool drawn = (pass == Renderer::Deferred && !hidden.isOn()) ||
                       (pass == Renderer::Shadowmap && outputDepth.isOn() && shadowCast.isOn());
    if (pass == Renderer::Geometry)
    {
        const float bounds[6] = {volume->boundsMin.x, volume->boundsMin.y, volume->boundsMin.z,
                                 volume->boundsMax.x, volume->boundsMax.y, volume->boundsMax.z};
        renderPushTransformGizmo(this, -1, camera, BuildTransform(), *itemMatrix, bounds, 0);
        // Built once per frame here: the Deferred and Shadowmap draws run inside passes that cannot dispatch.
        drawArgs = buildSurfaceDrawArgs(*volume->geometry, instances);
    }
    else if (drawn)
    {
        // Declared at branch level so that the scope, if opened, lasts until all draws below are
        // recorded.
        std::optional<GpuTimestampScope> timing;
        if (gpuProfilingEnabled)
            timing.emplace(fmt::format("RaymarchFX:{0}:{1}", name, passName(pass)), true);
        DeferredRendererState* state = currentDeferredState;
        const float width = state && state->deep ? float(fbWidth(state->deep)) : 0.0f;
        const float height = state && state->deep ? float(fbHeight(state->deep)) : 0.0f;
        const ShaderProgram* program = pass == Renderer::Shadowmap ? programs.shadowProgram : programs.deferredProgram;
        const GpuBlock params =
            BuildParams(shaderProgramBlockLayout(program, kRaymarchParamsBlock), *camera, width, height);
        // The list below stores a pointer to these bindings, so they have to stay alive until the
        // draws are recorded.
        const BufferBindings raymarch = {{kRaymarchParamsBlock, bufferRangeFromData(params.data(), params.size())}};
        const std::array<const BufferBindings*, 1> extra = {&raymarch};

        SurfaceDrawing drawing =
            materialSlots.drawing(pass, *itemMatrix, *camera, volume->geometry, instances, drawArgs);
        drawing.extraBindings = extra;
        drawing.transform.cameraWorld = camera->world;
        // The back faces of the box are drawn, so that a camera inside still sees the march.
        drawing.state.cullMode = CullMode::Front;
        // The volume then leaves the scene's depth untouched, and in the deferred pass its shader
        // can read that depth as sDepth instead.
        if (!outputDepth.isOn())
            drawing.state.depthWrite = 0;
        if (traceInside.isOn())
        {
            // Replaces the culling chosen above: the front faces are drawn, and without a depth
            // test nearer geometry does not reject them.
            drawing.state.cullMode = CullMode::Back;
            drawing.state.depthTest = 0;
        }

        TextureBindings textures;
        // Falls back to the white texture when the name is empty or does not lead to a texture, so
        // both image samplers are bound for each draw.
        auto image = [](const Cvar& cvar)
        {
            if (!cvar.string_value.empty())
                if (auto* t = dynamic_cast<TextureResource*>(get_by_name_type(cvar.string_value, PinTypeTexture));
                    t && t->texture)
                    return t->texture;
            return txtFallbackWhite();
        };
        textures["sImage1"] = textureBindingMip0(image(texture1), kLinear);
        textures["sImage2"] = textureBindingMip0(image(texture2), kLinear);
        const RaytracePartition* partition = activeRaytracer ? raytracePartition : nullptr;
        // The colours and the occupancy fall back separately, so a partition that has only one of
        // them still supplies it.
        TextureHandle* colours = partition && partition->voxelColors ? partition->voxelColors : neutralVolume();
        TextureHandle* occupancy = partition && partition->voxelOccupancy ? partition->voxelOccupancy : neutralVolume();
        // Each volume is bound twice under different names, so the shader can choose between exact
        // voxels and filtered mips.
        textures["s_voxel_colors"] = textureBindingSampled(colours, kNearest);
        textures["s_voxel_colors_filtered"] = textureBindingSampled(colours, kLinearMips);
        textures["s_voxel_occupancy"] = textureBindingSampled(occupancy, kNearest);
        textures["s_voxel_occupancy_filtered"] = textureBindingSampled(occupancy, kLinearMips);
        TextureHandle* sceneDepth = state ? state->depth[state->side] : nullptr;
        // Only the deferred pass with Output Depth off reads the scene's depth. Otherwise sDepth
        // stays unbound and the barrier below is skipped.
        const bool readsDepth = pass == Renderer::Deferred && !outputDepth.isOn() && sceneDepth;
        if (readsDepth)
            textures["sDepth"] = textureBindingMip0(sceneDepth, kNearest);

        if (readsDepth)
        {
            // The scene's depth was written by the draws before: they finish before it is read.
            RenderContext barrier;
            if (BeginRenderTransfer(barrier))
                BarrierImage(barrier, sceneDepth->id);
            EndRender(barrier);
        }
        // At most one surface, to match the single record appended in Process and the single index
        // asked for in the loop.
        const size_t surfaces = std::min<size_t>(volume->geometry->surfaces.size(), 1);
        for (size_t i = 0; i < surfaces; ++i)
        {
            // Skips a missing or empty surface, and also the case where the Geometry pass has not
            // yet produced draw arguments.
            const Surface* surface = volume->geometry->surfaces[i];
            if (!surface || surface->triangleCount == 0 || !drawArgs.buffer)
                continue;
            RenderContext context;
            // When the draw cannot begin, the surface is skipped before anything is bound or
            // EndRender is called.
            if (!beginSurfaceDraw(context, drawing, {&programs, materialSlots.indices(1)[i]}, drawing.state))
                continue;
            BindTextures(context, textures);
            // An indexed indirect command in Vulkan is five 32-bit values, 20 bytes, so the
            // command of surface i starts at 20 * i; the one surface drawn here reads from offset
            // 0.
            DrawIndexedIndirect(context, PrimitiveTriangles, surface->indexBuffer, drawing.drawArgs, 20 * uint32_t(i));
            EndRender(context);
        }
    }
    if (marked)
        GpuMarkerEnd();
}
