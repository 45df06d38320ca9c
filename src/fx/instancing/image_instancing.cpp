#include "fx/instancing/image_instancing.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/instancing_generator.h"
#include "graph/component_links.h"
#include "graph/resource_registry.h"
#include "shaders/template_texts.h"

#include <fmt/format.h>

namespace
{
using namespace declare;
using F = instancingimagefx;

const char* const kPlanes[] = {"YZ", "XZ", "XY", nullptr};
const char* const kSampling[] = {"Luminance", "Color", nullptr};
const char* const kGridPatterns[] = {"Uniform Grid", "Even-Odd Offset Grid", nullptr};

constexpr CvarDescriptor kCvars[] = {
    Enum(&F::plane, "Plane", kPlanes, 2),
    ResourceName(&F::scaleImage, "Scale Image", "", PinTypeTexture, TextureRemap),
    Enum(&F::scaleSampling, "Scale Sampling", kSampling, 0),
    ResourceName(&F::rotationImage, "Rotation Image", "", PinTypeTexture, TextureRemap),
    Enum(&F::rotationSampling, "Rotation Sampling", kSampling, 0),
    Bool(&F::alignRotationToImage, "Align Rotation To Image", true),
    ResourceName(&F::colorImage, "Color Image", "", PinTypeTexture),
    Enum(&F::colorSampling, "Color Sampling", kSampling, 0),
    Float(&F::colorFactor, "Color Factor", 1.0f, 0.0f, 1.0f, Animatable),
    ResourceName(&F::displacementImage, "Displacement Image", "", PinTypeTexture, TextureRemap),
    Enum(&F::displacementSampling, "Displacement Sampling", kSampling, 0),
    ResourceName(&F::maskImage, "Mask Image", "", PinTypeTexture, TextureRemap),
    Enum(&F::gridPattern, "Grid Pattern", kGridPatterns, 0),
    Vec2(&F::dimensions, "Dimmensions", 10, 10),
    Vec3(&F::baseScale, "Base Scale", {0, 0, 0}, Animatable),
    Vec3(&F::scaleFactor, "Scale Factor", {1, 1, 1}, Animatable),
    Vec3(&F::baseRotation, "Base Rotation", {0, 0, 0}, Animatable),
    Vec3(&F::rotationFactor, "Rotation Factor", {1, 1, 1}, Animatable),
    Vec3(&F::displacementFactor, "Displacement Factor", {1, 1, 1}, Animatable),
    Vec2(&F::replicas, "Replicas", 8, 8),
};

constexpr int32_t kBilinearBase = 3;

// The image cvar of each record block.
constexpr Cvar F::*kImageCvars[ImageSlotCount] = {&F::colorImage, &F::scaleImage, &F::displacementImage,
                                                  &F::rotationImage, &F::maskImage};

TextureHandle* dummyBlack = nullptr;

TextureHandle* namedTexture(const Cvar& cvar)
{
    auto* found = static_cast<TextureResource*>(get_by_name_type(cvar.string_value, PinTypeTexture));
    return found ? found->texture : nullptr;
}
} // namespace

const ComponentDescriptor instancingimagefx::descriptor =
    describeComponent<instancingimagefx>(ComponentType::InstancingImage, kCvars, kGeneratorPins);

TextureHandle* imageInstancingDummyBlack()
{
    if (!dummyBlack)
    {
        dummyBlack = txtCreate("DummyBlack", Texture2D, 1, 1, Rgba8);
        dummyBlack->samplerKind = 4;
        uint8_t black[4] = {0, 0, 0, 0};
        CpuImage image;
        image.pixels = black;
        image.width = 1;
        image.height = 1;
        TextureUpdate(dummyBlack, &image, 0);
    }
    return dummyBlack;
}

void instancingimagefx::OnDeclared()
{
    GpuGenerator::OnDeclared();
    imageInstancingDummyBlack();
}

Matrix instancingimagefx::ItemMatrix() const
{
    Matrix identity;
    mat4Identity(&identity);
    return identity;
}

ImageInstancingRecord instancingimagefx::Record(TextureHandle* const (&bound)[ImageSlotCount]) const
{
    ImageInstancingSettings s;
    s.plane = plane.asFloat();
    s.scaleSampling = scaleSampling.asFloat();
    s.rotationSampling = rotationSampling.asFloat();
    s.colorSampling = colorSampling.asFloat();
    s.gridPattern = gridPattern.asFloat();
    s.alignRotationToImage = alignRotationToImage.asFloat();
    s.dimensions[0] = dimensions.value.x;
    s.dimensions[1] = dimensions.value.y;
    s.replicas[0] = replicas.value.x;
    s.replicas[1] = replicas.value.y;
    s.baseScale = baseScale.asVec3();
    s.scaleFactor = scaleFactor.asVec3();
    s.displacementFactor = displacementFactor.asVec3();
    s.baseRotationDegrees = baseRotation.asVec3();
    s.rotationFactorDegrees = rotationFactor.asVec3();
    s.colorFactor = colorFactor.asFloat();
    for (int slot = 0; slot < ImageSlotCount; ++slot)
    {
        const Cvar& image = this->*kImageCvars[slot];
        s.images[slot] = {.orientation = bound[slot] ? bound[slot]->flipY : 0u,
                          .clip01 = image.clip_01 ? 1u : 0u,
                          .remapFrom = image.remap_from,
                          .remapTo = image.remap_to};
    }
    return imageInstancingRecord(s);
}

void instancingimagefx::PushPreview(Camera* camera)
{
    const float halfX = 0.5f * dimensions.value.x, halfY = 0.5f * dimensions.value.y;
    const float box[6] = {-halfX, -halfY, 0, halfX, halfY, 0};
    for (const Matrix& world : collectDownstreamRendererItems(core.output->id))
        renderPushScenePreview(this, camera, ItemMatrix(), world, box);
}

void instancingimagefx::Generate(Camera* camera, const Matrix&)
{
    PushPreview(camera);
    GpuMarkerBegin(fmt::format("Instancing:Image: {0}", name).c_str());
    {
        GpuTimestampScope timing(fmt::format("Instancing:Image:{0}", name), true);
        TextureHandle* found[ImageSlotCount];
        for (int slot = 0; slot < ImageSlotCount; ++slot)
            found[slot] = namedTexture(this->*kImageCvars[slot]);
        // Missing colour, scale and mask images read as white; missing rotation and displacement as none.
        TextureHandle* const bound[ImageSlotCount] = {
            found[ImageColor] ? found[ImageColor] : txtFallbackWhite(),
            found[ImageScale] ? found[ImageScale] : txtFallbackWhite(),
            found[ImageDisplacement] ? found[ImageDisplacement] : imageInstancingDummyBlack(),
            found[ImageRotation] ? found[ImageRotation] : imageInstancingDummyBlack(),
            found[ImageMask] ? found[ImageMask] : txtFallbackWhite(),
        };
        // Fallbacks carry orientation flag 0.
        const ImageInstancingRecord record = Record(found);
        const GeneratorCount count = imageInstancingCount(record);
        core.resize(*this, count);
        core.rebuildWhenAsked(*this);
        BufferBindings bindings;
        bindings[InstancingGeneratorParamsBuffer] = bufferRangeFromData(&record, sizeof(record));
        const TextureBindings textures = {
            {"sColorImage", textureBindingMip0(bound[ImageColor], kBilinearBase)},
            {"sScaleImage", textureBindingMip0(bound[ImageScale], kBilinearBase)},
            {"sRotationImage", textureBindingMip0(bound[ImageRotation], kBilinearBase)},
            {"sDisplacementImage", textureBindingMip0(bound[ImageDisplacement], kBilinearBase)},
            {"sMaskImage", textureBindingMip0(bound[ImageMask], kBilinearBase)},
        };
        core.dispatch(*this, count.count, bindings, textures);
    }
    GpuMarkerEnd();
}
