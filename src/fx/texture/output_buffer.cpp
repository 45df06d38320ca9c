/*
 * Takes a linked image, runs it through the linked post effects and publishes the result as
 * MainOutput, which OnDeclared creates and registers by name. Process only queues RunPostChain,
 * which does the work when the render list executes. With no usable image it falls back on
 * temporary textures: the configure hooks create them while nothing is linked and free them once
 * something is. The component owns MainOutput, both temporaries and both framebuffers, while the
 * chain's working textures come from a pool.
 */
#include "fx/texture/output_buffer.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_pool.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "scene/camera.h"

#include <fmt/format.h>

namespace
{
Resource* linkedValue(const InputPin* input, size_t index = 0)
{
    if (!input || input->connections.size() <= index)
        return nullptr;
    return findOutputValueById(input->connections[index]);
}

struct TexturePair
{
    TextureHandle* color;
    TextureHandle* depth;
};

TexturePair pooledPair()
{
    return {cachedTextureAcquire(renderSize.width, renderSize.height, Rgba16F),
            cachedTextureAcquire(renderSize.width, renderSize.height, Depth32F)};
}

void attachPair(GFXAPI::Framebuffer* framebuffer, const TexturePair& pair)
{
    fbAttach(framebuffer, 2, pair.color);
    fbAttach(framebuffer, SlotDepth, pair.depth);
}

using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Bool(&outputbufferfx::display, "Display", true),
    Bool(&outputbufferfx::applyPostprocess, "Apply Postprocess", true),
};

constexpr PinDescriptor kPins[] = {
    Input("img", {PinTypeImage}, false),
    Input("post", {PinTypePostEffect}, true),
    Output("img", PinTypeImage),
};
} // namespace

const ComponentDescriptor outputbufferfx::descriptor = describeComponent<outputbufferfx>(
    {ComponentType::OutputBuffer, "OutputBuffer", ComponentKind::Image, "Image Output Buffer"}, kCvars, kPins);
static const ComponentRegistration registration{&outputbufferfx::descriptor};

void outputbufferfx::OnDeclared()
{
    registeredName = fmt::format("{0}/{1}/MainOutput", currentProject ? currentProject->name : std::string(), name);
    MainOutput = new ImageResource(registeredName);
    if (currentRegistry)
        registryInsert(registeredName, MainOutput);
    allOutputs.front()->value = MainOutput;
}

outputbufferfx::~outputbufferfx()
{
    // Another component with the same name may have taken over the entry, so it is removed only
    // while it still points at this MainOutput. This must happen before the delete, or the
    // registry would keep a dangling pointer.
    if (currentRegistry && currentRegistry->resources.contains(registeredName) &&
        currentRegistry->resources.at(registeredName) == MainOutput)
        registryRemove(MainOutput);
    delete MainOutput;
    txtDestroy(tempColor);
    txtDestroy(tempDepth);
    fbDestroy(source);
    fbDestroy(destination);
}

bool outputbufferfx::IsOnDemand() { return false; }

void outputbufferfx::CreateTemporaryBuffers()
{
    if (!tempColor)
        tempColor = txtCreate(fmt::format("{0}/temp/internal/color", name), Texture2D, renderSize.width,
                              renderSize.height, Rgba16F);
    if (!tempDepth)
        tempDepth = txtCreate(fmt::format("{0}/temp/internal/depth", name), Texture2D, renderSize.width,
                              renderSize.height, Depth32F);
}

void outputbufferfx::PreConfigure()
{
    // A linked image makes the temporaries needless, so they are freed; without one they are made
    // if missing. Running this again changes nothing, which lets PostConfigure and OnInputChanged
    // reuse it.
    if (linkedValue(FindInput("img")))
    {
        // MainOutput may still show the temporary colour: it must not keep a destroyed texture.
        if (MainOutput->color && MainOutput->color == tempColor)
            MainOutput->color = nullptr;
        for (TextureHandle** texture : {&tempColor, &tempDepth})
            if (*texture)
            {
                txtDestroy(*texture);
                *texture = nullptr;
            }
        return;
    }
    CreateTemporaryBuffers();
}

void outputbufferfx::PostConfigure() { PreConfigure(); }

void outputbufferfx::OnInputChanged(int32_t) { PreConfigure(); }

void outputbufferfx::OnRenamed()
{
    // The old entry goes while registeredName still holds the old name; after the assignment below
    // this check could no longer find it.
    if (currentRegistry && currentRegistry->resources.contains(registeredName) &&
        currentRegistry->resources.at(registeredName) == MainOutput)
        registryRemove(MainOutput);
    registeredName = fmt::format("{0}/{1}/MainOutput", currentProject ? currentProject->name : std::string(), name);
    MainOutput->name = registeredName;
    if (currentRegistry)
        registryInsert(registeredName, MainOutput);
}

void outputbufferfx::Process(RenderList* list, Timestep)
{
    list->functions.push_back({[this](Camera*, Timestep t) { RunPostChain(t); }, this, {}, PrimingNeed::Skip});
}

void outputbufferfx::RunPostChain(Timestep timestep)
{
    const size_t buffers = componentsOfType(descriptor.type).size();
    // A sole output buffer is never a layer, even with Display off. With two or more, those with
    // Display off are.
    MainOutput->isLayer = buffers != 1 && !display.isOn();
    MainOutput->camera = nullptr;
    if (!source)
    {
        source = fbCreate(name + "/src");
        destination = fbCreate(name + "/dst");
    }

    InputPin* imageInput = FindInput("img");
    auto* input = dynamic_cast<ImageResource*>(linkedValue(imageInput));
    // fallback and fallbackCamera die with this call, so MainOutput must not point at them; the
    // camera is copied into the member mainOutputCamera for that reason.
    ImageResource fallback("FallbackImageBuffer");
    Camera fallbackCamera;
    if (currentDeferredState)
    {
        cameraCopy(&fallbackCamera, &currentDeferredState->camera);
        fallback.camera = &fallbackCamera;
    }
    if (!input || !input->color)
    {
        // Reached also when an image is linked but has no colour, in which case PreConfigure may
        // have freed the temporaries.
        CreateTemporaryBuffers();
        fallback.color = tempColor;
        fallback.depth = tempDepth;
        input = &fallback;
    }
    if (input->camera)
        cameraCopy(&mainOutputCamera, input->camera);
    MainOutput->camera = input->camera ? &mainOutputCamera : nullptr;

    InputPin* post = FindInput("post");
    const bool chain = !post->connections.empty() && applyPostprocess.isOn() && compositeDebugView == 0;
    if (!chain)
    {
        if (!imageInput->connections.empty())
            MainOutput->color = input->color;
        return;
    }

    TexturePair current{input->color, input->depth};
    TexturePair target = pooledPair();
    int32_t effectsRun = 0;
    for (int32_t id : post->connections)
    {
        // An effect that cannot render is skipped like a missing link; swapping for it would show an unwritten target.
        auto* callbacks = dynamic_cast<PostprocessCallbacks*>(findOutputValueById(id));
        if (!callbacks || !callbacks->render)
            continue;
        if (callbacks->setup)
            callbacks->setup(input->camera, timestep);
        // Both framebuffers get new attachments for each effect, so fbUpdate has to follow before
        // render uses them.
        attachPair(source, current);
        attachPair(destination, target);
        fbUpdate(source);
        fbUpdate(destination);
        callbacks->render(input->camera, source, destination, Renderer::Deferred, timestep);
        // The input image is only ever read: after the first effect the old source is replaced by a fresh pair.
        const TexturePair written = target;
        target = effectsRun == 0 ? pooledPair() : current;
        current = written;
        effectsRun++;
    }
    MainOutput->color = current.color;
}
