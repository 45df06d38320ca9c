/*
 * Runs a user's compute program over an input texture and writes the result to the node's output.
 * Edits only set the rebuild count; process_frame does the compiling, because the program's
 * defines depend on the output texture. Each build or in-place rebuild is reported and followed by
 * relabel, so the parameter labels track the notes of the program in use. Without a source or a
 * usable program the frame ends before the dispatch and the output keeps its picture.
 */
#include "fx/texture/texproc_custom.h"

#include "core/file_watcher.h"
#include "core/log.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "fx/texture/post_effect.h"
#include "fx/texture/texgen_custom.h"
#include "fx/texture/texture_blocks.h"
#include "graph/component_naming.h"
#include "graph/cvar.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

namespace
{
using namespace declare;
using T = texprocesscustomfx;

// Entry 0 is the default; the null pointer ends the list.
const char* const kTypes[] = {"Inherit",        "Override as RGBA8", "Override as RGBA16",
                              "Override as R8", "Override as R16F",  "Override as R32F",
                              nullptr};

// Not constexpr: the template text lives in another unit.
const CvarDescriptor kCvars[] = {
    Enum(&T::type, "Type", kTypes, 0),
    Bool(&T::exportOutput, "Export", false),
    Float(&T::param1, "Param1", 0, -100, 100).fills(kTextureProcessBlock, "texture_process_params.param1"),
    Float(&T::param2, "Param2", 0, -100, 100).fills(kTextureProcessBlock, "texture_process_params.param2"),
    Float(&T::param3, "Param3", 0, -100, 100).fills(kTextureProcessBlock, "texture_process_params.param3"),
    Float(&T::param4, "Param4", 0, -100, 100).fills(kTextureProcessBlock, "texture_process_params.param4"),
    Color("Param Color", {1, 1, 1, 1}).fills(kTextureProcessBlock, "texture_process_params.param_color"),
    Text(&T::program, "Program", TexProcessCustomDefaultProgram),
};

constexpr PinDescriptor kPins[] = {
    Output("txt color", PinTypeTexture),
    Input("txt color", {PinTypeTexture}, false),
};

// The user's program for an output of that format; its includes are watched. Compiler lines name the text `textName`.
ShaderProgram* buildUserProgram(const std::string& name, const std::string& textName, const std::string& text,
                                const TextureHandle* output)
{
    // The defines come from the output texture, so a program fits only the format it was built for
    // and a change of format needs a new build.
    const ShaderDefines defines = processorDefines(output);
    std::string named;
    shaderAppendNamedText(named, textName, text);
    ShaderProgram* built =
        shaderProgramFromCompute(shaderBuildGenericFromString(name, named, ShaderStageCompute, defines));
    if (!built)
        return nullptr;
    // Registering each include ties the program to that file, which is how a program can later be
    // rebuilt in place.
    for (const std::string& include : built->compute->includes)
        resRegister(include, built);
    built->defines = defines;
    return built;
}
} // namespace

const ComponentDescriptor texprocesscustomfx::descriptor = describeComponent<texprocesscustomfx>(
    {ComponentType::TexProcessCustom, "TexProcessCustom", ComponentKind::Image, "Texture Modifier: Custom"}, kCvars,
    kPins);
static const ComponentRegistration registration{&texprocesscustomfx::descriptor};
// The texture is not made at creation, so process_frame returns at its first test until there is
// an output.
const TextureOutputRow texprocesscustomfx::row = {.className = "texprocesscustomfx", .madeAtCreation = false};

void texprocesscustomfx::VariableResourceModified(Cvar* cvar)
{
    // Type appears in both tests: it changes the defines and so needs a new program, and it also
    // needs UpdateSource. Export leaves the program alone.
    if (cvar == &type || cvar == &program)
        rebuild = 1;
    if (cvar == &type || cvar == &exportOutput)
        UpdateSource();
}

void texprocesscustomfx::relabel()
{
    // Stands in for the notes when there is no program; relabelFromNotes then clears the four
    // labels.
    static const std::vector<std::string> none;
    relabelFromNotes(processorProgram, processorProgram ? processorProgram->compute->notes : none, *this,
                     {&param1, &param2, &param3, &param4});
}

void texprocesscustomfx::process_frame()
{
    if (!output.texture)
        return;
    GenerateMarker marker(name);
    // Builds when the count has come down to 1, or when there is no program yet.
    if (rebuild == 1 || !processorProgram)
    {
        // The text name is made once and used for both compiling and reporting, so that compiler
        // lines can be matched to this node.
        const std::string textName = componentTextName(*this);
        replaceProgram(buildUserProgram(name, textName, program.string_value, output.texture));
        rebuild = 0;
        buildReport.built(textName, processorProgram);
        if (postProgramUsable(processorProgram))
            LOG_INFO("process_frame", __LINE__, "Compiled shader from:<%s>", program.string_value.c_str());
        else
            LOG_ERROR("process_frame", __LINE__, "Failed to compile shader for <%s>", name.c_str());
        relabel();
    }
    else if (buildReport.rebuiltInPlace(processorProgram))
    {
        buildReport.rebuilt(componentTextName(*this), processorProgram, "its texture keeps the picture it last made");
        relabel();
    }
    // A count above 1 delays the build: 3 becomes 2, then 1, and the third frame compiles. After a
    // build the count is 0 and stays there.
    if (rebuild > 0)
        rebuild--;
    TextureHandle* source = processorSource(FindInput(sourceInput));
    RenderContext context;
    // BeginRenderCompute stands last, so it is not called when an earlier test fails, and
    // EndRender below pairs with a begin that succeeded.
    if (!source || !postProgramUsable(processorProgram) || !BeginRenderCompute(context, processorProgram))
        return;
    {
        GpuTimestampScope timing(context, gpuProfilingEnabled ? timingLabel() : std::string());
        // The layout is looked up in the current program because each build may place the fields
        // differently. Size and flip are set first, then fill adds the parameters from the cvar
        // rows.
        const GpuBlock block = texProcessCustomParams(shaderProgramBlockLayout(processorProgram, kTextureProcessBlock),
                                                      output.texture->width, output.texture->height, source->flipY)
                                   .fill(*this);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers[kTextureProcessBlock] = bufferRangeOf(block);
        BindBuffers(context, buffers);
        BindTextures(context, {{"sSource", processorSourceBinding(source, 3)},
                               {"imDest", textureBindingMip(output.texture, 0)}});
        processorDispatch(context, output.texture);
    }
    EndRender(context);
    // The output takes over the source's orientation, so whatever reads it next treats it like the
    // source.
    output.texture->flipY = source->flipY;
}
