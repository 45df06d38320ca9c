/*
 * Registers the merge node and runs its compute pass once per frame. Generate lets the output
 * follow the first source, rebuilds the program when that is due, then packs the parameter block,
 * binds both sources and dispatches over the output. Cvar changes take the same UpdateSource path,
 * so the output and the rebuild counter are settled in one place. The descriptor rows below and
 * Block fill different members of one GPU block.
 */
#include "fx/texture/texproc_merge.h"

#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "fx/texture/post_effect.h"
#include "fx/texture/texture_blocks.h"
#include "graph/cvar.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;
using T = texprocessmergefx;

// The position of each entry is the cvar's value and must match the list in processorImageType:
// "Override as R16F" is entry 4 here and R16F is entry 4 there.
const char* const kTypes[] = {"Inherit",        "Override as RGBA8", "Override as RGBA16F",
                              "Override as R8", "Override as R16F",  "Override as R32F",
                              nullptr};
const char* const kOperations[] = {"Replace", "Add", "Multiply", nullptr};

// Rows with a member pointer are read by C++ code; rows with fills go to the named block member.
// "Type" and "Export" only steer the output on the CPU, while "Use Output As Source2" needs both.
constexpr CvarDescriptor kCvars[] = {
    Enum(&T::type, "Type", kTypes, 0),
    Bool(&T::exportOutput, "Export", false),
    Enum("Operation", kOperations, 0).fills(kTextureProcessBlock, "operation"),
    Bool(&T::outputAsSource2, "Use Output As Source2", false).fills(kTextureProcessBlock, "output_as_source2"),
    Float("Source1 Factor", 1, -2, 2).fills(kTextureProcessBlock, "source1_factor"),
    Float("Source1 Base", 0, -10, 10).fills(kTextureProcessBlock, "source1_base"),
    Vec2("Source1 Image Scale", 1, 1).fills(kTextureProcessBlock, "source1_scale"),
    Float("Source2 Factor", 1, -2, 2).fills(kTextureProcessBlock, "source2_factor"),
    Float("Source2 Base", 0, -10, 10).fills(kTextureProcessBlock, "source2_base"),
    Vec2("Source2 Image Scale", 1, 1).fills(kTextureProcessBlock, "source2_scale"),
};

constexpr PinDescriptor kPins[] = {
    Output("txt color", PinTypeTexture),
    Input("txt color 1", {PinTypeTexture}, false),
    Input("txt color 2", {PinTypeTexture}, false),
};
} // namespace

const ComponentDescriptor texprocessmergefx::descriptor = describeComponent<texprocessmergefx>(
    {ComponentType::TexProcessMerge, "TexProcessMerge", ComponentKind::Image, "Texture Modifier: Merge"}, kCvars,
    kPins);
static const ComponentRegistration registration{&texprocessmergefx::descriptor};
const TextureOutputRow texprocessmergefx::row = {.className = "texprocessmergefx", .madeAtCreation = false};

// A change of "Type" or "Export" can remake the output, which in turn sets rebuild to 1.
void texprocessmergefx::VariableResourceModified(Cvar*) { UpdateSource(); }

GpuBlock texprocessmergefx::Block(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t flipY1,
                                  int32_t flipY2) const
{
    return textureMergeParams(layout, width, height, flipY1, flipY2).fill(*this);
}

void texprocessmergefx::Generate(Timestep)
{
    UpdateSource();
    if (!output.texture)
        return;
    GenerateMarker marker(name);
    // The counter acts as a delay: at 3 it drops to 2, then 1, and the third run builds. Without a
    // program the build happens at once, whatever the counter says.
    if (rebuild == 1 || !processorProgram)
    {
        // The output's format is compiled in as OUTPUT_FORMAT, so a program built for one format
        // does not serve an output remade in another.
        replaceProgram(shaderCreateComputeProgram("shaders/texture_processing/texproc_merge.comp",
                                                  processorDefines(output.texture)));
        rebuild = 0;
    }
    if (rebuild > 0)
        rebuild--;
    const InputPin* second = FindInput("txt color 2");
    const bool feedback = outputAsSource2.isOn();
    // Both names must exist in kPins, since the pins are dereferenced unchecked. Feedback makes
    // the second link optional, but never the first.
    if (FindInput(sourceInput)->connections.empty() || (second->connections.empty() && !feedback))
        return;
    TextureHandle* source1 = processorSource(FindInput(sourceInput));
    TextureHandle* source2 = feedback ? nullptr : processorSource(second);
    RenderContext context;
    // BeginRenderCompute comes last, so every return before the pass leaves nothing for EndRender
    // to close.
    if (!source1 || !postProgramUsable(processorProgram) || !BeginRenderCompute(context, processorProgram))
        return;
    {
        // The braces end the timing scope before EndRender closes the context it was opened on.
        GpuTimestampScope timing(context, gpuProfilingEnabled ? timingLabel() : std::string());
        const GpuBlock block =
            Block(shaderProgramBlockLayout(processorProgram, kTextureProcessBlock), output.texture->width,
                  output.texture->height, source1->flipY, source2 ? source2->flipY : 0);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers[kTextureProcessBlock] = bufferRangeOf(block);
        BindBuffers(context, buffers);
        // sSource2 is bound in every case: feedback, or a linked source without a texture yet,
        // gets the white fallback and flip 0.
        BindTextures(context, {{"sSource1", processorSourceBinding(source1, 1)},
                               {"sSource2", processorSourceBinding(source2 ? source2 : txtFallbackWhite(), 1)},
                               {"imDest", textureBindingMip(output.texture, 0)}});
        processorDispatch(context, output.texture);
    }
    EndRender(context);
}
