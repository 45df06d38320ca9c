/*
 * Fills an instance set from a grid of columns x rows, with up to five named images steering
 * colour, scale, displacement, rotation and masking. Generate looks the images up by name, puts a
 * fallback texture in each empty slot, packs the cvars and the remap of each image into the
 * parameter block, sizes the set and dispatches one invocation per instance. The ImageSlot order
 * ties the steps together: the cvar table, the textures found and the textures bound are all
 * indexed by it. The black fallback is shared by all nodes and created on first use.
 */
#include "fx/instancing/image_instancing.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/instancing_generator.h"
#include "graph/component_links.h"
#include "graph/resource_registry.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

#include <cstdio>

namespace
{
using namespace declare;
using F = instancingimagefx;

const char* const kPlanes[] = {"YZ", "XZ", "XY", nullptr};
const char* const kSampling[] = {"Luminance", "Color", nullptr};
const char* const kGridPatterns[] = {"Uniform Grid", "Even-Odd Offset Grid", nullptr};

constexpr const char* kParams = "InstancingGeneratorParamsBuffer";

// How a row's value reaches its member on the way.
enum Form : uint8_t
{
    HalfTurns = 1, // degrees to half turns: the program turns by value x pi
};

// Rows marked HalfTurns pass through convertRow on their way into the block. The image rows fill
// nothing here: Params writes their orientation and remap, and Generate binds their textures.
constexpr CvarDescriptor kCvars[] = {
    Enum("Plane", kPlanes, 2).fills(kParams, "plane"),
    ResourceName(&F::scaleImage, "Scale Image", "", PinTypeTexture, TextureRemap),
    Enum("Scale Sampling", kSampling, 0).fills(kParams, "scale_sampling"),
    ResourceName(&F::rotationImage, "Rotation Image", "", PinTypeTexture, TextureRemap),
    Enum("Rotation Sampling", kSampling, 0).fills(kParams, "rotation_sampling"),
    Bool("Align Rotation To Image", true).fills(kParams, "align_rotation_to_image"),
    ResourceName(&F::colorImage, "Color Image", "", PinTypeTexture),
    Enum("Color Sampling", kSampling, 0).fills(kParams, "color_sampling"),
    Float("Color Factor", 1.0f, 0.0f, 1.0f, Animatable).fills(kParams, "color_factor"),
    ResourceName(&F::displacementImage, "Displacement Image", "", PinTypeTexture, TextureRemap),
    Enum("Displacement Sampling", kSampling, 0),
    ResourceName(&F::maskImage, "Mask Image", "", PinTypeTexture, TextureRemap),
    Enum("Grid Pattern", kGridPatterns, 0).fills(kParams, "grid_pattern"),
    Vec2(&F::dimensions, "Dimmensions", 10, 10).fills(kParams, "dimensions"),
    Vec3("Base Scale", {0, 0, 0}, Animatable).fills(kParams, "base_scale"),
    Vec3("Scale Factor", {1, 1, 1}, Animatable).fills(kParams, "scale_factor"),
    Vec3("Base Rotation", {0, 0, 0}, Animatable).fills(kParams, "base_rotation", HalfTurns),
    Vec3("Rotation Factor", {1, 1, 1}, Animatable).fills(kParams, "rotation_factor", HalfTurns),
    Vec3("Displacement Factor", {1, 1, 1}, Animatable).fills(kParams, "displacement_factor"),
    Vec2(&F::replicas, "Replicas", 8, 8),
};

constexpr int32_t kBilinearBase = 3;

// The image cvar of each slot and the block member that carries its remap.
struct ImageSlotBlock
{
    Cvar F::*cvar;
    const char* member;
};
// Indexed by ImageSlot, so the rows must stay in the order of that enum; a swapped pair would send
// one image's remap to another image's block.
constexpr ImageSlotBlock kImageSlots[ImageSlotCount] = {{&F::colorImage, "color_block"},
                                                        {&F::scaleImage, "scale_block"},
                                                        {&F::displacementImage, "displacement_block"},
                                                        {&F::rotationImage, "rotation_block"},
                                                        {&F::maskImage, "mask_block"}};

// Writes the member itself for rows of the HalfTurns form and leaves other forms alone. 90 degrees
// becomes 0.5, which the program multiplies by pi to get a quarter turn.
void convertRow(GpuBlock& block, const EngineComponent&, const CvarDescriptor& row, const Cvar& cvar)
{
    if (row.gpuForm == HalfTurns)
        block.set(row.gpuMember, vec3{cvar.value.x / 180, cvar.value.y / 180, cvar.value.z / 180});
}

TextureHandle* dummyBlack = nullptr;

// Gives null when no texture has that name, and the caller chooses the fallback. The downcast
// relies on the lookup being limited to PinTypeTexture.
TextureHandle* namedTexture(const Cvar& cvar)
{
    auto* found = static_cast<TextureResource*>(get_by_name_type(cvar.string_value, PinTypeTexture));
    return found ? found->texture : nullptr;
}
} // namespace

const ComponentDescriptor instancingimagefx::descriptor = describeComponent<instancingimagefx>(
    {ComponentType::InstancingImage, "InstancingImage", ComponentKind::Instancing, "Instancing: Image"}, kCvars,
    kGeneratorPins);
static const ComponentRegistration registration{&instancingimagefx::descriptor};

// Later calls return the same 1 x 1 texture, so callers must not change or release it.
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

// The base call comes first because it creates the core and its program. Asking for the black
// texture here means it exists before the first Generate.
void instancingimagefx::OnDeclared()
{
    GpuGenerator::OnDeclared();
    imageInstancingDummyBlack();
}

// The grid has no placement of its own; the matrices of the downstream renderers place it, as
// PushPreview shows.
Matrix instancingimagefx::ItemMatrix() const
{
    Matrix identity;
    mat4Identity(&identity);
    return identity;
}

ImageGrid instancingimagefx::Grid() const { return imageInstancingGrid(replicas.value.x, replicas.value.y); }

// Expects the textures as found, with null for a missing one, not the fallbacks that get bound: a
// null slot writes flip_y 0.
GpuBlock instancingimagefx::Params(TextureHandle* const (&bound)[ImageSlotCount]) const
{
    const ImageGrid grid = Grid();
    GpuBlock block(shaderProgramBlockLayout(core.program, kParams), kParams);
    block.fill(*this, convertRow).set("columns", grid.columns).set("rows", grid.rows);
    for (int slot = 0; slot < ImageSlotCount; ++slot)
    {
        const Cvar& image = this->*kImageSlots[slot].cvar;
        char name[40];
        const auto field = [&](const char* inner)
        {
            // All names share one buffer, so each set call must be finished with its name before
            // the next field call overwrites it. The chain below keeps that order, since C++17 and
            // later evaluate the object of a call before its arguments. The longest name,
            // displacement_block.remap_from, takes 29 of the 40 characters.
            snprintf(name, sizeof(name), "%s.%s", kImageSlots[slot].member, inner);
            return name;
        };
        block.set(field("flip_y"), int32_t(bound[slot] ? bound[slot]->flipY : 0))
            .set(field("clip_01"), int32_t(image.clip_01 ? 1 : 0))
            .set(field("remap_from"), image.remap_from)
            .set(field("remap_to"), image.remap_to);
    }
    return block;
}

void instancingimagefx::PushPreview(Camera* camera)
{
    // Half extents, as the preview is centred on the origin: dimensions of 10 x 10 give a flat box
    // from -5 to 5 at z = 0. It is pushed once per downstream renderer matrix, so with no renderer
    // attached nothing is drawn.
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
        // Looked up again on each Generate instead of being kept, so a changed image name takes
        // effect at the next run.
        for (int slot = 0; slot < ImageSlotCount; ++slot)
            found[slot] = namedTexture(this->*kImageSlots[slot].cvar);
        // Missing colour, scale and mask images read as white; missing rotation and displacement as none.
        TextureHandle* const bound[ImageSlotCount] = {
            found[ImageColor] ? found[ImageColor] : txtFallbackWhite(),
            found[ImageScale] ? found[ImageScale] : txtFallbackWhite(),
            found[ImageDisplacement] ? found[ImageDisplacement] : imageInstancingDummyBlack(),
            found[ImageRotation] ? found[ImageRotation] : imageInstancingDummyBlack(),
            found[ImageMask] ? found[ImageMask] : txtFallbackWhite(),
        };
        // Fallbacks carry orientation flag 0.
        const GpuBlock params = Params(found);
        // The default 8 x 8 replicas give 64 instances. Above the bound, the clamped count sets
        // both the set size and the invocations, while columns and rows in the block keep the size
        // asked for.
        const GeneratorCount count = imageInstancingCount(Grid());
        core.resize(*this, count);
        core.rebuildWhenAsked(*this);
        BufferBindings bindings;
        bindings[kParams] = bufferRangeOf(params);
        const TextureBindings textures = {
            {"sColorImage", textureBindingMip0(bound[ImageColor], kBilinearBase)},
            {"sScaleImage", textureBindingMip0(bound[ImageScale], kBilinearBase)},
            {"sRotationImage", textureBindingMip0(bound[ImageRotation], kBilinearBase)},
            {"sDisplacementImage", textureBindingMip0(bound[ImageDisplacement], kBilinearBase)},
            {"sMaskImage", textureBindingMip0(bound[ImageMask], kBilinearBase)},
        };
        // Runs count.count invocations, the same number that sized the set, so there is one
        // invocation per slot.
        core.dispatch(*this, count.count, bindings, textures);
    }
    GpuMarkerEnd();
}
