#include "fx/texture/post_simple_image.h"

#include "engine/api/grd_framebuffer.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;
using T = postsimpleimage2dfx;

const char* const kOperations[] = {"Replace", "Add", "Multiply", "Blend", "Negative", nullptr};
constexpr uint8_t kTransform = Animatable | FineStep;

constexpr CvarDescriptor kCvars[] = {
    Enum(&T::operation, "Operation", kOperations, 0),
    ResourceName(&T::colorTexture, "Color Texture", "", PinTypeTexture),
    ResourceName(&T::alphaTexture, "Alpha Texture", "", PinTypeTexture),
    Bool(&T::colorAsAlpha, "Color As Alpha", false),
    Bool(&T::colorRepeat, "Color Repeat", false),
    Bool(&T::alphaRepeat, "Alpha Repeat", false),
    Float(&T::colorScale, "Color Scale", 1, -5, 5, Animatable),
    Float(&T::colorBase, "Color Base", 0, -5, 5, Animatable),
    Float(&T::alphaScale, "Alpha Scale", 1, -5, 5, Animatable),
    Float(&T::alphaBase, "Alpha Base", 0, -5, 5, Animatable),
    Float(&T::saturation, "Saturation", 1, 0, 3, Animatable),
    Float(&T::colorRotation, "Color Rotation", 0, -360, 360, kTransform).in("Transform"),
    Vec2(&T::colorScreenScale, "Color Scale", 1, 1, kTransform).in("Transform"),
    Vec2(&T::colorTranslation, "Color Translation", 0, 0, kTransform).in("Transform"),
    Float(&T::alphaRotation, "Alpha Rotation", 0, -360, 360, kTransform).in("Transform"),
    Vec2(&T::alphaScreenScale, "Alpha Scale", 1, 1, kTransform).in("Transform"),
    Vec2(&T::alphaTranslation, "Alpha Translation", 0, 0, kTransform).in("Transform"),
    Bool(&T::linkAlpha, "Link Alpha To Color Transform", true).in("Transform"),
};

constexpr PinDescriptor kPins[] = {Output<&T::post>("post", PinTypePostEffect)};

Float2 xy(const Cvar& cvar) { return {cvar.value.x, cvar.value.y}; }

BoundImage boundImage(const TextureHandle* texture)
{
    if (!texture)
        return {};
    return {true, texture->width, texture->height, texture->flipY};
}

// Repeat, or the fallback: linear repeat; otherwise linear clamped to the border.
TextureBinding imageBinding(TextureHandle* texture, const Cvar& repeat)
{
    return postTextureOrWhite(texture, !texture || repeat.value.x > 0.5f ? 1 : 10);
}
} // namespace

const ComponentDescriptor postsimpleimage2dfx::descriptor =
    describeComponent<postsimpleimage2dfx>(ComponentType::PostSimpleImage2D, kCvars, kPins);

void postsimpleimage2dfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/simple_image_2d.fsh", {});
}

SimpleImageSettings postsimpleimage2dfx::Settings() const
{
    return {cvarTruncateToInt(operation.value.x),
            colorAsAlpha.value.x,
            colorRepeat.value.x,
            alphaRepeat.value.x,
            colorScale.value.x,
            colorBase.value.x,
            alphaScale.value.x,
            alphaBase.value.x,
            saturation.value.x,
            colorRotation.value.x,
            xy(colorScreenScale),
            xy(colorTranslation),
            alphaRotation.value.x,
            xy(alphaScreenScale),
            xy(alphaTranslation),
            linkAlpha.value.x};
}

void postsimpleimage2dfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    PostMarker marker("postsimpleimage2dfx", name);
    TextureHandle* color = postFindTexture(colorTexture);
    TextureHandle* alpha = postFindTexture(alphaTexture);
    const TextureBindings textures = {
        {"sImageColor", imageBinding(color, colorRepeat)},
        {"sImageAlpha", imageBinding(alpha, alphaRepeat)},
        {"sImageSource", textureBindingMip0(postColor(source), 10)},
    };
    const SimpleImageParams block =
        simpleImageParams(Settings(), boundImage(color), boundImage(alpha), fbWidth(source), fbHeight(source));
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers["PostprocessParamsBuffer"] = bufferRangeFromData(&block, sizeof(block));
    if (!postDraw(program, destination, textures, buffers, {}, &marker.label))
        postPassThrough(source, destination);
}
