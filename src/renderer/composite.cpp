/*
 * Turns the targets of a deferred frame into its final image with one or two compute passes.
 * DeferredComposite shades into the final target directly, or into a temporary one that a second
 * pass blends with the previous final image when history can be used. Targets that carry over
 * between frames come in pairs picked by the state's side. The parameter blocks are filled by
 * member name from layouts reflected from the programs, and outside the editor compositeProgramFor
 * swaps in a program without the inputs that add nothing this frame.
 */
#include "renderer/composite.h"
#include "renderer/raytrace_targets.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "graph/gpu_block.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/scene_render_settings.h"
#include "shaders/shader_program.h"
#include "shaders/shader_reflection.h"

#include <cstring>
#include <iterator>

// Read in two places that have to agree within a frame: the choice of program, which leaves the
// reflections out, and DeferredComposite, which clears their target.
bool ssrEnabled = false;

namespace
{
// Null until set; without it the debug view stays at 0.
CompositeProjectSource editorProject = nullptr;

// The player's composite programs by the inputs they leave out, one bit each in the order of kLeftOut; built
// when a frame first asks for them.
constexpr const char* kLeftOut[] = {"COMPOSITE_WITHOUT_VOXEL_LIGHT", "COMPOSITE_WITHOUT_PARTICLES",
                                    "COMPOSITE_WITHOUT_SCENE_FOG", "COMPOSITE_WITHOUT_SSR"};
// One slot for each combination of the four bits, 16 in all. Slot 0 stays null, because a frame
// that leaves nothing out uses compositeSimple.
ShaderProgram* playerComposites[1u << std::size(kLeftOut)] = {};

float settingsFloat(const SceneRenderSettings& settings, const char* member)
{
    // Unknown: the input stays in.
    const BlockLayoutInfo* layout = sceneSettingsLayout();
    if (!layout)
        return 1.0f;
    const auto found = layout->members.find(member);
    // The member has to lie wholly inside the block, or the copy below would read past its end.
    if (found == layout->members.end() || found->second.offset + sizeof(float) > settings.block.size())
        return 1.0f;
    float value = 0.0f;
    // Copied byte by byte because the block is raw storage, not an array of floats.
    memcpy(&value, settings.block.data() + found->second.offset, sizeof(value));
    return value;
}

// Colour attachments start at index 2 of the attachment array. A missing framebuffer gives null;
// the colour index is not checked.
TextureHandle* colourOf(GFXAPI::Framebuffer* framebuffer, int32_t colour)
{
    return framebuffer ? framebuffer->attachments[2 + colour].texture : nullptr;
}

// The player's image has no debug view.
ShaderProgram* resolveProgram()
{
    return startupOptions.mode == AppMode::Editor ? deferredPrograms.taaResolveWeighted
                                                  : deferredPrograms.taaResolveWeightedWithoutDebug;
}
} // namespace

void compositeSetEditorProjectSource(CompositeProjectSource source) { editorProject = source; }

ShaderProgram* compositeProgram()
{
    return startupOptions.mode == AppMode::Editor ? deferredPrograms.composite : deferredPrograms.compositeSimple;
}

ShaderProgram* compositeProgramFor(const SceneRenderSettings& settings)
{
    // The editor keeps the full program whatever the frame holds, and without a deferred state
    // there is nothing to judge the inputs by.
    if (startupOptions.mode == AppMode::Editor || !currentDeferredState)
        return compositeProgram();
    const DeferredRendererState& state = *currentDeferredState;
    // The inputs whose term changes nothing in this frame: a target that holds its clear value (the reflections'
    // is cleared by the composite itself when they are off), or the scene fog without blend. A target some pass wrote
    // stays bound even where its weight is zero: the composite's binding is what orders that write before the target's
    // next use.
    const bool leftOut[std::size(kLeftOut)] = {
        state.neutralVoxelLight,
        state.neutralParticles,
        settingsFloat(settings, "fog_colour_blend") <= 0.0f,
        !ssrEnabled,
    };
    // Neutral particles and reflections switched off set bits 1 and 3, so the key is 2 + 8 = 10
    // and the program gets those two defines besides COMPOSITE_SIMPLE.
    uint32_t key = 0;
    ShaderDefines defines = {{"COMPOSITE_SIMPLE", "1"}};
    for (size_t i = 0; i < std::size(kLeftOut); ++i)
        if (leftOut[i])
        {
            key |= 1u << i;
            defines.emplace(kLeftOut[i], "1");
        }
    if (key == 0)
        return deferredPrograms.compositeSimple;
    // A reference into the table, so that the assignment below fills the slot and later frames
    // with the same key reuse the program.
    ShaderProgram*& program = playerComposites[key];
    if (!program)
        program = shaderCreateComputeProgram("shaders/deferred/composite.fsh", defines);
    return program;
}

const BlockLayoutInfo* sceneSettingsLayout()
{
    // The layout comes from the mode's base program, yet the filled block is also bound to the
    // reduced ones, so all of them must place its members alike.
    return shaderProgramBlockLayout(compositeProgram(), kSceneSettingsBlock);
}

const BlockLayoutInfo* temporalResolveLayout()
{
    // Reflected from the same program DeferredComposite dispatches for the resolve, so the offsets
    // match what that shader reads.
    return shaderProgramBlockLayout(resolveProgram(), kTemporalResolveBlock);
}

GpuBlock temporalResolveParams(const BlockLayoutInfo* layout, float blend, float gamma)
{
    GpuBlock block(layout, kTemporalResolveBlock);
    block.set("taa_new_frame_blend", blend).set("taa_gamma", gamma);
    return block;
}

GpuBlock compositeParams(const BlockLayoutInfo* layout, int32_t view, float raytraceScale)
{
    GpuBlock block(layout, kCompositeParamsBlock);
    // The player's builds read nothing of it: the compiler leaves the block out.
    if (layout)
        block.set("composite_one", 1.0f).set("composite_view", view).set("composite_raytrace_scale", raytraceScale);
    return block;
}

void DeferredComposite(const SceneRenderSettings* settings)
{
    DeferredRendererState* state = currentDeferredState;
    // Leaves before the marker and the render state are pushed; from there on the function runs to
    // its end, where both are undone.
    if (!state || !settings)
        return;
    // The side is 0 or 1 and 1 - side is the other: this frame's targets are read and written
    // through current, the last frame's through previous.
    const int32_t current = state->side, previous = 1 - state->side;
    TextureHandle* finalComposite = state->finalComposite[current];
    const uint32_t width = uint32_t(finalComposite->width), height = uint32_t(finalComposite->height);
    GpuMarkerBegin("DeferredComposite");
    RenderState plain;
    plain.cullMode = CullMode::None;
    plain.depthWrite = 0;
    plain.depthTest = 0;
    PushRenderState(plain);

    fbUpdate(state->hbaoFramebuffer);
    TextureHandle* ssr = colourOf(deferredShared.ssrDest, 0);
    fbUpdate(deferredShared.ssrDest);
    // The target is bound as sSSR below even with reflections off, so it is cleared to zero to
    // keep old contents out of the image. The barrier orders the clear before that read.
    if (!ssrEnabled)
    {
        RenderContext context;
        if (BeginRenderTransfer(context))
        {
            txtClearColor(context, ssr->id, 0, VkClearColorValue{{0, 0, 0, 0}});
            BarrierImage(context, ssr->id);
        }
        EndRender(context);
    }

    const uint32_t gbufferWidth = fbWidth(state->deep);
    const TextureHandle* raytrace = colourOf(state->raytrace[current], 0);
    // The debug view applies only while the project on display is the one the editor names. The
    // scale is the traced width over the G-buffer's, 960 / 1920 = 0.5 for half size, and 1 when
    // either is missing, which also avoids dividing by zero.
    const GpuBlock params =
        compositeParams(shaderProgramBlockLayout(compositeProgram(), kCompositeParamsBlock),
                        editorProject && currentProject && editorProject() == currentProject ? compositeDebugView : 0,
                        raytrace && gbufferWidth ? float(raytrace->width) / float(gbufferWidth) : 1.0f);
    const GpuBlock basicParams = deferredCameraParams(&state->camera);
    {
        GpuTimestampScope timing("Deferred Composite", true);
    }

    // A blend factor of 1 or more, or no valid history, skips the second pass, and shading then
    // writes the final target itself. Either way the final image of the current side is the one
    // filled.
    const bool resolve = settings->taaBlendFactor < 1.0f && state->historyValid;
    TextureHandle* compositeTarget = resolve ? deferredShared.tempRGBA16F : finalComposite;
    TextureHandle* occlusion = state->hbao;
    TextureHandle* particles = colourOf(deferredShared.particles, 0);
    TextureHandle* neutral = deferredRaytraceFallback();
    // May be null; the four ray tracing images then get the fallback texture, so that their
    // bindings are still filled.
    const RaytraceTargets* rt = raytraceTargets();
    TextureBindings textures = {
        {"sCompositePrevious", textureBindingMip0(state->color[previous], 3)},
        {"sAlbedo", textureBindingMip0(state->color[current], 4)},
        {"sEmissive", textureBindingMip0(deferredShared.emissive, 3)},
        {"sTextureDepth", textureBindingMip0(state->depth[current], 4)},
        {"sTextureDepthPrevious", textureBindingMip0(state->depth[previous], 4)},
        {"sNormalMaterial", textureBindingMip0(state->normalAttribute, 4)},
        {"sMetalnessRoughnessMaterialTags", textureBindingMip0(state->metalnessRoughnessMaterialTags, 4)},
        {"sShadow", textureBindingMip0(state->globalShadows, 4)},
        {"sScreenSpaceOcclusion", textureBindingMip0(occlusion, 4)},
        {"sSSR", textureBindingMip0(ssr, 4)},
        {"sVoxelLighting", textureBindingMip0(colourOf(state->voxelLighting[current], 0), 4)},
        {"sVoxelOcclusion", textureBindingMip0(colourOf(state->voxelLighting[current], 1), 4)},
        {"sWireframeColor", textureBindingMip0(colourOf(deferredShared.wireframe, 0), 4)},
        {"sWireframeDepth", textureBindingMip0(deferredShared.wireframe->attachments[SlotDepth].texture, 4)},
        {"sRaytrace", textureBindingMip0(raytrace, 3)},
        {"sVolumetricFog", textureBindingMip0(colourOf(state->volumetricFog[current], 0), 4)},
        {"sParticles", textureBindingMip0(particles, 4)},
        {"sDebug", textureBindingMip0(state->debug[current], 4)},
        {"imRaytraceHitDirectionPrimitiveIdReflection", textureBindingMip(rt ? rt->hitReflection : neutral, 0)},
        {"imRaytraceShadedReflection", textureBindingMip(rt ? rt->shadedReflection : neutral, 0)},
        {"imRaytraceHitDirectionPrimitiveIdTransparency", textureBindingMip(rt ? rt->hitTransparency : neutral, 0)},
        {"imRaytraceShadedTransparency", textureBindingMip(rt ? rt->shadedTransparency : neutral, 0)},
        {"sTargetPrevious", textureBindingMip0(state->finalComposite[previous], 3)},
        {"imTarget", textureBindingMip(compositeTarget, 0)},
    };
    // Both passes share this map and the texture map; the resolve below only adds to them or
    // replaces entries.
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindGlobalVariables(buffers, {0.0f, 0.0f});
    buffers[kCompositeParamsBlock] = bufferRangeOf(params);
    buffers[kSceneSettingsBlock] = bufferRangeOf(settings->block);
    buffers[kBasicDeferredParamsBlock] = bufferRangeOf(basicParams);

    // Partial groups at the edges: the shaders skip pixels outside the target.
    const uint32_t groupsX = (width + 7) / 8, groupsY = (height + 7) / 8;
    {
        RenderContext context;
        if (BeginRenderCompute(context, compositeProgramFor(*settings)))
        {
            GpuTimestampScope scope(context, "Deferred Composite: Shading");
            // Orders earlier writes to these two targets before the shader reads them.
            BarrierImages(context, {occlusion->id, particles->id});
            deferredDispatch(context, width, height, groupsX, groupsY, nullptr, &textures, &buffers, true);
            // The result is read next, by the resolve or by whatever uses the final image, so its
            // write has to be finished first.
            BarrierImage(context, compositeTarget->id);
        }
        EndRender(context);
    }
    if (resolve)
    {
        buffers[kTemporalResolveBlock] = bufferRangeOf(settings->resolve);
        // The shading result becomes an input and the output moves to the final target. Without
        // the new imTarget the pass would write to the image it is reading.
        textures["sTargetCurrent"] = textureBindingMip0(deferredShared.tempRGBA16F, 3);
        textures["imTarget"] = textureBindingMip(finalComposite, 0);
        textures["imDebug"] = textureBindingMip(state->debug[current], 0);
        RenderContext context;
        if (BeginRenderCompute(context, resolveProgram()))
        {
            GpuTimestampScope scope(context, "Deferred Composite: Temporal Resolve");
            deferredDispatch(context, width, height, groupsX, groupsY, nullptr, &textures, &buffers, true);
            BarrierImage(context, finalComposite->id);
        }
        EndRender(context);
    }
    // Undone in the reverse order of the pushes at the top.
    PopRenderState();
    GpuMarkerEnd();
}
