#pragma once
#include "core/math.h"

#include <array>
#include <cstdint>
#include <span>

struct TextureHandle;

// The shaders' record of a drawn surface's material, one element of the frame's material table.
inline constexpr const char* kMaterialRecordBlock = "MaterialPropertiesGPU";

// How a value reaches its member of the record: the forms of the material rows (CvarDescriptor::gpuForm).
enum MaterialRecordForm : uint8_t
{
    kMaterialValue = 0,         // the value as its type gives it
    kMaterialTexture = 1,       // a texture, as its element of "material_textures" (-1 for none), linear view
    kMaterialColourTexture = 2, // the same, through the view of the texture's own colour space
    kMaterialFlag = 64,         // kMaterialFlag + n: bit n of the member, set while the value is on
};
constexpr uint8_t materialFlag(uint8_t bit) { return uint8_t(kMaterialFlag + bit); }

// The bits of "flags", each the shaders' MATERIAL_FLAG_* of the same name (materials/commons.glsl).
enum MaterialFlagBit : uint8_t
{
    kMaterialFlagReflective = 0,
    kMaterialFlagReflect = 2,
    kMaterialFlagSsr = 3,
    kMaterialFlagVoxelize = 4,
    kMaterialFlagTransparent = 5, // set from the transparency when the record is packed
    kMaterialFlagDoublesided = 6,
    kMaterialFlagFlat = 7,
    kMaterialFlagShadowCast = 8,
    kMaterialFlagShadowReceive = 9,
    kMaterialFlagTriplanar = 10,
    kMaterialFlagTerminateRaytracing = 11,
    kMaterialFlagSpecularVx = 14,
    kMaterialFlagDiffuseVx = 15,
    kMaterialFlagReproject = 16,
};

// One value of a record, by the member it fills.
struct MaterialRecordValue
{
    const char* member = nullptr; // a text that outlives the record, such as a row's
    uint8_t form = kMaterialValue;
    uint8_t width = 0; // floats of `value` the member takes
    vec4 value{0, 0, 0, 0};
    TextureHandle* texture = nullptr;
};

// One entry of the frame's material table: what a drawn surface looks like. Its values fill the shaders' record
// by member name when the table is packed; the members no value names stay zero. A surface's material rows
// write their values (MeshMaterialParams::fillGpuMaterial), the renderers add their flags.
class SurfaceMaterialRecord
{
  public:
    // The defaults: visible, no textures, and the values the material rows give every record
    // (materialRecordDefaults).
    SurfaceMaterialRecord();
    // The entry that stands for "no material": zeros and no textures.
    static SurfaceMaterialRecord none();

    // Each replaces the value set before for the same member (and bit).
    SurfaceMaterialRecord& set(const char* member, std::span<const float> value, uint8_t form = kMaterialValue);
    SurfaceMaterialRecord& set(const char* member, float value) { return set(member, std::span(&value, 1)); }
    SurfaceMaterialRecord& set(const char* member, vec3 value) { return set(member, std::span(&value.x, 3)); }
    SurfaceMaterialRecord& setFlag(uint8_t bit, bool on, const char* member = "flags");
    SurfaceMaterialRecord& setTexture(const char* member, TextureHandle* texture, uint8_t form = kMaterialTexture);

    std::span<const MaterialRecordValue> values() const { return std::span(entries.data(), count); }
    // The value set for the member in that form, or none.
    const MaterialRecordValue* find(const char* member, uint8_t form = kMaterialValue) const;
    // The texture set for the member, or none.
    TextureHandle* texture(const char* member) const;

    uint64_t owner = 0; // uuid of the drawing component
    // What the renderers read themselves.
    uint8_t visible = 1;
    uint8_t doublesided = 0; // drawn without culling
    uint8_t flat = 0;        // its program evaluates flat shading

  private:
    struct Empty
    {
    };
    explicit SurfaceMaterialRecord(Empty) {}
    MaterialRecordValue& entry(const char* member, uint8_t form);

    std::array<MaterialRecordValue, 32> entries{};
    uint8_t count = 0;
};
