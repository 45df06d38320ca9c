/*
 * Keeps a processor's output in step with its source and supplies the bindings, defines and
 * dispatch for its pass. processorSource finds the texture behind the link, and
 * processorFollowSource turns it into an output whose remaking tells the caller to rebuild its
 * program.
 */
#include "fx/texture/texture_processor.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_texture.h"
#include "graph/graph_evaluation.h"
#include "shaders/image_type.h"

ImageType processorImageType(float type, ImageType source)
{
    return imageTypeChoice(type, {source, Rgba8, Rgba16F, R8, R16F, R32F});
}

TextureHandle* processorSource(const InputPin* input)
{
    if (!input || input->connections.empty())
        return nullptr;
    const OutputPin* output = findOutputPinById(input->connections.front());
    // A linked pin may carry another kind of resource or none; both end as null, just like an
    // unlinked input.
    const auto* resource = output ? dynamic_cast<const TextureResource*>(output->value) : nullptr;
    return resource ? resource->texture : nullptr;
}

TextureBinding processorSourceBinding(const TextureHandle* source, int32_t samplerKind)
{
    return textureBindingMip0(source, imgIsDepthType(source->type) ? 4 : samplerKind);
}

bool processorFollowSource(TextureOutput& output, const std::string& componentName, const TextureHandle* source,
                           bool exported, float type)
{
    const ImageType wanted = processorImageType(type, source ? source->type : Rgba8);
    // The old value is kept to detect a change. A remake behind the same record leaves the pointer
    // equal, so consumers are not notified.
    const Resource* shown = output.pin->value;
    bool remade = false;
    if (!source)
        output.release();
    else if (!output.texture || exported != output.published() || output.texture->width != source->width ||
             output.texture->height != source->height || output.texture->type != wanted)
    {
        output.remake(componentName, source->width, source->height, wanted);
        output.publish(exported);
        remade = true;
    }
    output.pin->value = output.texture ? output.resource : nullptr;
    if (output.pin->value != shown)
        notifyOutputChanged(output.pin->id);
    return remade;
}

void processorDispatch(RenderContext& context, const TextureHandle* destination)
{
    // A 1921 x 1080 output takes 241 x 135 groups; the last column is partial.
    Dispatch(context, textureGroups(destination->width), textureGroups(destination->height), 1);
    // Later passes that read the image depend on this barrier to see the writes.
    BarrierImage(context, destination->id);
}

ShaderDefines processorDefines(const TextureHandle* output)
{
    return {{"OUTPUT_FORMAT", GFXAPI::imgGetInternalImageTypeName(output->type)}};
}
