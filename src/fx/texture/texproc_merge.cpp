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

const char* const kTypes[] = {"Inherit",        "Override as RGBA8", "Override as RGBA16F",
                              "Override as R8", "Override as R16F",  "Override as R32F",
                              nullptr};
const char* const kOperations[] = {"Replace", "Add", "Multiply", nullptr};

constexpr CvarDescriptor kCvars[] = {
    Enum(&T::type, "Type", kTypes, 0),
    Bool(&T::exportOutput, "Export", false),
    Enum(&T::operation, "Operation", kOperations, 0),
    Bool(&T::outputAsSource2, "Use Output As Source2", false),
    Float(&T::factor1, "Source1 Factor", 1, -2, 2),
    Float(&T::base1, "Source1 Base", 0, -10, 10),
    Vec2(&T::imageScale1, "Source1 Image Scale", 1, 1),
    Float(&T::factor2, "Source2 Factor", 1, -2, 2),
    Float(&T::base2, "Source2 Base", 0, -10, 10),
    Vec2(&T::imageScale2, "Source2 Image Scale", 1, 1),
};

constexpr PinDescriptor kPins[] = {
    Output("txt color", PinTypeTexture),
    Input("txt color 1", {PinTypeTexture}, false),
    Input("txt color 2", {PinTypeTexture}, false),
};
} // namespace

const ComponentDescriptor texprocessmergefx::descriptor =
    describeComponent<texprocessmergefx>(ComponentType::TexProcessMerge, kCvars, kPins);
const TextureOutputRow texprocessmergefx::row = {.className = "texprocessmergefx", .madeAtCreation = false};

void texprocessmergefx::VariableResourceModified(Cvar*) { UpdateSource(); }

void texprocessmergefx::Generate(Timestep)
{
    UpdateSource();
    if (!output.texture)
        return;
    GenerateMarker marker(name);
    if (rebuild == 1 || !processorProgram)
    {
        replaceProgram(shaderCreateComputeProgram("shaders/texture_processing/texproc_merge.comp",
                                                  processorDefines(output.texture)));
        rebuild = 0;
    }
    if (rebuild > 0)
        rebuild--;
    const InputPin* second = FindInput("txt color 2");
    const bool feedback = outputAsSource2.value.x > 0.5f;
    if (FindInput(sourceInput)->connections.empty() || (second->connections.empty() && !feedback))
        return;
    TextureHandle* source1 = processorSource(FindInput(sourceInput));
    TextureHandle* source2 = feedback ? nullptr : processorSource(second);
    RenderContext context;
    if (!source1 || !postProgramUsable(processorProgram) || !BeginRenderCompute(context, processorProgram))
        return;
    {
        GpuTimestampScope timing(context, gpuProfilingEnabled ? timingLabel() : std::string());
        TextureMergeSettings settings;
        settings.operation = operation.value.x;
        settings.outputAsSource2 = outputAsSource2.value.x;
        settings.factor1 = factor1.value.x;
        settings.base1 = base1.value.x;
        settings.imageScale1[0] = imageScale1.value.x;
        settings.imageScale1[1] = imageScale1.value.y;
        settings.factor2 = factor2.value.x;
        settings.base2 = base2.value.x;
        settings.imageScale2[0] = imageScale2.value.x;
        settings.imageScale2[1] = imageScale2.value.y;
        const TextureMergeParams block = textureMergeParams(output.texture->width, output.texture->height, settings,
                                                            source1->flipY, source2 ? source2->flipY : 0);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers["TextureProcessParamsBuffer"] = bufferRangeFromData(&block, sizeof(block));
        BindBuffers(context, buffers);
        BindTextures(context, {{"sSource1", processorSourceBinding(source1, 1)},
                               {"sSource2", processorSourceBinding(source2 ? source2 : txtFallbackWhite(), 1)},
                               {"imDest", textureBindingMip(output.texture, 0)}});
        processorDispatch(context, output.texture);
    }
    EndRender(context);
}
