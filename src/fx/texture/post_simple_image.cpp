/*
 * Combines up to two user images with the source in one full-screen draw. Render looks the images
 * up by the names in their cvars, binds them or a white fallback, and has Params build the block
 * from the transforms, the image sizes and the cvars tied to block fields. The program from Build
 * then draws into the destination, and when that draw cannot begin the source is copied there
 * instead.
 */
#include "fx/texture/post_simple_image.h"

#include "engine/api/grd_framebuffer.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

namespace
{
using namespace declare;
using T = postsimpleimage2dfx;

// The position in this list is the value the shader receives as si_operation, 0 being "Replace",
// so the order has to agree with the shader.
const char* const kOperations[] = {"Replace", "Add", "Multiply", "Blend", "Negative", nullptr};
constexpr uint8_t kTransform = Animatable | FineStep;

// "Color Scale" and "Alpha Scale" each appear twice, as a value factor and, in the "Transform"
// branch, as a screen scale; the branch keeps them apart. The alpha transform names no block
// field, because it reaches the block only through simpleImageParams, which is also given the link
// switch.
constexpr CvarDescriptor kCvars[] = {
    Enum("Operation", kOperations, 0).fills(kSimpleImageBlock, "si_operation"),
    ResourceName(&T::colorTexture, "Color Texture", "", PinTypeTexture),
    ResourceName(&T::alphaTexture, "Alpha Texture", "", PinTypeTexture),
    Bool("Color As Alpha", false).fills(kSimpleImageBlock, "si_color_as_alpha"),
    Bool(&T::colorRepeat, "Color Repeat", false).fills(kSimpleImageBlock, "si_color_repeat"),
    Bool(&T::alphaRepeat, "Alpha Repeat", false).fills(kSimpleImageBlock, "si_alpha_repeat"),
    Float("Color Scale", 1, -5, 5, Animatable).fills(kSimpleImageBlock, "si_color_scale"),
    Float("Color Base", 0, -5, 5, Animatable).fills(kSimpleImageBlock, "si_color_base"),
    Float("Alpha Scale", 1, -5, 5, Animatable).fills(kSimpleImageBlock, "si_alpha_scale"),
    Float("Alpha Base", 0, -5, 5, Animatable).fills(kSimpleImageBlock, "si_alpha_base"),
    Float("Saturation", 1, 0, 3, Animatable).fills(kSimpleImageBlock, "si_saturation"),
    Float(&T::colorRotation, "Color Rotation", 0, -360, 360, kTransform)
        .in("Transform")
        .fills(kSimpleImageBlock, "si_color_rotation"),
    Vec2(&T::colorScreenScale, "Color Scale", 1, 1, kTransform)
        .in("Transform")
        .fills(kSimpleImageBlock, "si_color_screen_scale"),
    Vec2(&T::colorTranslation, "Color Translation", 0, 0, kTransform)
        .in("Transform")
        .fills(kSimpleImageBlock, "si_color_translation"),
    Float(&T::alphaRotation, "Alpha Rotation", 0, -360, 360, kTransform).in("Transform"),
    Vec2(&T::alphaScreenScale, "Alpha Scale", 1, 1, kTransform).in("Transform"),
    Vec2(&T::alphaTranslation, "Alpha Translation", 0, 0, kTransform).in("Transform"),
    Bool(&T::linkAlpha, "Link Alpha To Color Transform", true).in("Transform"),
};

constexpr PinDescriptor kPins[] = {Output<&T::post>("post", PinTypePostEffect)};

ImageTransform placement(const Cvar& rotation, const Cvar& scale, const Cvar& translation)
{
    return {rotation.asFloat(), {scale.value.x, scale.value.y}, {translation.value.x, translation.value.y}};
}

BoundImage boundImage(const TextureHandle* texture)
{
    // A missing texture yields the default description and not the 2 x 2 size of the fallback
    // bound in its place, so the parameters are not computed from an image the user never chose.
    if (!texture)
        return {};
    return {true, texture->width, texture->height, texture->flipY};
}

// Repeat, or the fallback: linear repeat; otherwise linear clamped to the border.
TextureBinding imageBinding(TextureHandle* texture, const Cvar& repeat)
{
    // The condition reads as (!texture || repeat.isOn()) ? 1 : 10. A texture with repeat off gets
    // 10, but no texture with repeat off still gets 1: clamped to the border, the white fallback
    // would give the border colour for coordinates outside 0 .. 1.
    return postTextureOrWhite(texture, !texture || repeat.isOn() ? 1 : 10);
}
} // namespace

const ComponentDescriptor postsimpleimage2dfx::descriptor = describeComponent<postsimpleimage2dfx>(
    {ComponentType::PostSimpleImage2D, "PostSimpleImage2D", ComponentKind::Image, "Post: SimpleImage2D"}, kCvars,
    kPins);
static const ComponentRegistration registration{&postsimpleimage2dfx::descriptor};

void postsimpleimage2dfx::Build()
{
    program = shaderCreateProgramVsFs("shaders/basic_composite.vsh", "shaders/post/simple_image_2d.fsh", {});
}

GpuBlock postsimpleimage2dfx::Params(const BlockLayoutInfo* layout, BoundImage color, BoundImage alpha, uint32_t width,
                                     uint32_t height) const
{
    // Both transforms are passed whatever the link says, and the switch goes along with them. fill
    // comes last and adds the cvars that name a field of this block.
    return simpleImageParams(layout, placement(colorRotation, colorScreenScale, colorTranslation),
                             placement(alphaRotation, alphaScreenScale, alphaTranslation), linkAlpha.isOn(), color,
                             alpha, width, height)
        .fill(*this);
}

void postsimpleimage2dfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    PostMarker marker("postsimpleimage2dfx", name);
    // Looked up again on each render, so a changed name takes effect without rebuilding anything;
    // null stands for no image and is handled by both helpers above.
    TextureHandle* color = postFindTexture(colorTexture);
    TextureHandle* alpha = postFindTexture(alphaTexture);
    // Both image names are bound even when no image is set, so the shader's samplers have a
    // texture to read. The source is bound by name here too, which is why the full-screen list
    // given to postDraw is empty.
    const TextureBindings textures = {
        {"sImageColor", imageBinding(color, colorRepeat)},
        {"sImageAlpha", imageBinding(alpha, alphaRepeat)},
        {"sImageSource", textureBindingMip0(postColor(source), 10)},
    };
    const GpuBlock block = Params(shaderProgramBlockLayout(program, kSimpleImageBlock), boundImage(color),
                                  boundImage(alpha), fbWidth(source), fbHeight(source));
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers[kSimpleImageBlock] = bufferRangeOf(block);
    // The marker's label is also the timing label, so the draw is timed under the same text as its
    // debug region.
    if (!postDraw(program, destination, textures, buffers, {}, &marker.label))
        postPassThrough(source, destination);
}
