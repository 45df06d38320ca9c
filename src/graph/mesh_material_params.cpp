/*
 * Describes a surface's material settings in one table and derives the rest from it: cvar
 * registration, reset, lookup by name and the filling of the GPU record. A setting's row index
 * leads to its cvar, held either in a named member or in the block's rowCvars. When the block
 * names a material node, each group of settings whose switch is on in that node is read from the
 * node's block instead of the surface's own. The same choice is made for the shader text, and the
 * filled record then decides the shader defines.
 */
#include "graph/mesh_material_params.h"

#include "core/project.h"
#include "graph/component_descriptor.h"
#include "graph/component_naming.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace declare;
using P = MeshMaterialParams;

// The position is the cvar's value, so 0 is Planar and 1 is TriPlanar; writeRow sets the triplanar
// flag for values above 0.5.
const char* const kMappingModes[] = {"Planar", "TriPlanar", nullptr};

// The block in registration order. A row's value is the surface default that reset restores; a new block
// registers with what its cvar holds (zeros), and resource names, the material and the shader text are kept.
// A row without a member is held by the block for the shaders alone. `group` is the material node's switch
// under which the row's value comes from the node (none: always the surface's own). Every record starts from
// the defaults of the rows marked `recordDefault`, and from zeros elsewhere.
struct SettingRow
{
    Cvar P::*cvar;
    uint8_t MaterialResource::*group;
    CvarDescriptor row;
    bool recordDefault = false;
};
constexpr bool kRecordDefault = true;
constexpr auto kColour = &MaterialResource::overrideColor;
constexpr auto kProperties = &MaterialResource::overrideProperties;
constexpr auto kMapping = &MaterialResource::overrideTextureMapping;
constexpr auto kTextures = &MaterialResource::overrideTextures;
constexpr const char* kRecord = kMaterialRecordBlock;
// The row order is also the index that rowCvar takes, and memberless rows are numbered by their
// order here. A row's name is the key that setting() compares, spelling included, so "emmisive"
// has to be asked for as it stands.
constexpr SettingRow kSettings[] = {
    {&P::materialOverride, nullptr, ResourceName("Material Override", "", PinTypeMaterial)},
    {&P::textureMappingMode, kMapping,
     Enum("texture mapping mode", kMappingModes, 0).fills(kRecord, "flags", materialFlag(kMaterialFlagTriplanar))},
    {&P::diffuse, kColour, Color("diffuse", {1, 1, 1, 0}, Animatable | NoAlpha).fills(kRecord, "diffuse")},
    {&P::emissive, kColour, Color("emmisive", {0, 0, 0, 0}, Animatable | NoAlpha).fills(kRecord, "emissive")},
    {&P::transparency, kProperties, Float("transparency", 0, 0, 1, Animatable).fills(kRecord, "transparency")},
    {&P::roughness, kProperties, Float("roughness", 0.5f, 0, 1, Animatable).fills(kRecord, "roughness")},
    {&P::metalness, kProperties, Float("metalness", 0, 0, 1, Animatable).fills(kRecord, "metalness")},
    {nullptr, kMapping, Float("normal factor", 1, 0, 1, Animatable).fills(kRecord, "normal_factor")},
    {nullptr, kProperties, Float("emissive factor", 1, 0, 100, Animatable).fills(kRecord, "emissive_factor"),
     kRecordDefault},
    {nullptr, nullptr, Float("temporal accumulation factor", 1, 0, 1).fills(kRecord, "temporal_accumulation_factor"),
     kRecordDefault},
    {&P::triplanarMappingScale, kMapping,
     Vec3("triplanar mapping scale", {1, 1, 1}, FineStep).fills(kRecord, "triplanar_scale"), kRecordDefault},
    {nullptr, nullptr, Float("shadowmap bias", 0, -0.01f, 0.01f).fills(kRecord, "shadowmap_bias")},
    {&P::flat, kProperties,
     Bool("flat", false).shownAs("Flat").fills(kRecord, "flags", materialFlag(kMaterialFlagFlat))},
    {&P::doublesided, kProperties,
     Bool("doublesided", false).shownAs("Doublesided").fills(kRecord, "flags", materialFlag(kMaterialFlagDoublesided))},
    {nullptr, kProperties,
     Bool("reflective", false, Animatable)
         .shownAs("Reflective")
         .fills(kRecord, "flags", materialFlag(kMaterialFlagReflective))},
    {&P::ssr, kProperties, Bool("ssr", false).fills(kRecord, "flags", materialFlag(kMaterialFlagSsr))},
    {&P::terminateRaytracing, nullptr,
     Bool("terminate raytracing", false)
         .shownAs("Terminate Raytracing")
         .fills(kRecord, "flags", materialFlag(kMaterialFlagTerminateRaytracing))},
    {nullptr, nullptr,
     Bool("Specular VX Lighting", true).fills(kRecord, "flags", materialFlag(kMaterialFlagSpecularVx)), kRecordDefault},
    {nullptr, nullptr, Bool("Diffuse VX Lighting", true).fills(kRecord, "flags", materialFlag(kMaterialFlagDiffuseVx)),
     kRecordDefault},
    {nullptr, nullptr, Bool("Reproject Lighting", true).fills(kRecord, "flags", materialFlag(kMaterialFlagReproject)),
     kRecordDefault},
    {&P::visible, nullptr, Bool("visible", true, Animatable).shownAs("Visible")},
    {&P::materialSelection, nullptr, {.name = "material", .type = CvarType::Material}},
    {&P::albedoTexture, kTextures,
     ResourceName("albedo texture", "", PinTypeTexture).fills(kRecord, "albedo_texture", kMaterialColourTexture)},
    {nullptr, kTextures,
     ResourceName("emissive texture", "", PinTypeTexture).fills(kRecord, "emissive_texture", kMaterialTexture)},
    {&P::metallicRoughnessTexture, kTextures,
     ResourceName("metalic roughness texture", "", PinTypeTexture)
         .fills(kRecord, "metalic_roughness_texture", kMaterialTexture)},
    {&P::normalTexture, kTextures,
     ResourceName("normal texture", "", PinTypeTexture).fills(kRecord, "normal_texture", kMaterialTexture)},
    {&P::shader, nullptr, Text("shader", "")},
};
constexpr size_t kRowCount = std::size(kSettings);
// Adding or removing a memberless row without changing kRowSettings stops the build, which keeps
// the block's count in step with this table.
static_assert(std::count_if(std::begin(kSettings), std::end(kSettings),
                            [](const SettingRow& setting) { return !setting.cvar; }) == P::kRowSettings,
              "MeshMaterialParams::kRowSettings counts the rows without a member");

// Where each row's cvar is: its member's, or the block's row cvar of that index.
const std::array<int32_t, kRowCount>& rowCvarIndices()
{
    static const std::array<int32_t, kRowCount> indices = []
    {
        std::array<int32_t, kRowCount> found{};
        int32_t next = 0;
        // Members get -1 and the others count up: "normal factor" is row 7 and gets 0, "emissive
        // factor" is row 8 and gets 1.
        for (size_t i = 0; i < kRowCount; ++i)
            found[i] = kSettings[i].cvar ? -1 : next++;
        return found;
    }();
    return indices;
}

// A colour or vector row: three floats (colours have no alpha here).
bool vectorRow(const CvarDescriptor& row) { return row.type == CvarType::Color || row.type == CvarType::Vec3; }

// The rows that hold a value: reset restores them, the others are names and texts the block keeps.
bool holdsValue(const CvarDescriptor& row)
{
    return row.type != CvarType::Resource && row.type != CvarType::Text && row.type != CvarType::Material;
}

CvarVisibilityCondition hidden()
{
    CvarVisibilityCondition condition;
    condition.active = 1;
    condition.output = Hidden;
    return condition;
}

// Writes a value row's value into the member it fills.
void writeRow(SurfaceMaterialRecord& record, const CvarDescriptor& row, const vec4& value)
{
    // Forms from kMaterialFlag upwards carry the flag in their offset from it, so this test must
    // come before the form is used as a plain value format. Booleans and the mapping mode arrive
    // as floats, hence the 0.5 threshold.
    if (row.gpuForm >= kMaterialFlag)
        record.setFlag(uint8_t(row.gpuForm - kMaterialFlag), value.x > 0.5f, row.gpuMember);
    else
        record.set(row.gpuMember, std::span(&value.x, vectorRow(row) ? 3 : 1), row.gpuForm);
}

// The texture of a texture resource of that name, or none.
TextureHandle* lookupTexture(const Cvar& cvar)
{
    if (cvar.string_value.empty())
        return nullptr;
    // A name that finds nothing, or a record of another class, makes the cast null and counts as
    // no texture.
    auto* resource = dynamic_cast<TextureResource*>(get_by_name_type(cvar.string_value, PinTypeTexture));
    return resource ? resource->texture : nullptr;
}

// The material node named by the block's "Material Override", when it names one with a block.
const MaterialResource* findOverride(const MeshMaterialParams& params)
{
    if (params.materialOverride.string_value.empty())
        return nullptr;
    auto* resource =
        dynamic_cast<MaterialResource*>(get_by_name_type(params.materialOverride.string_value, PinTypeMaterial));
    // A node without a block is treated as no override, so callers may follow params without a
    // check of their own.
    return resource && resource->params ? resource : nullptr;
}

// The block a group of settings comes from: the node's when its switch for the group is on.
const MeshMaterialParams& groupSource(const MeshMaterialParams& own, const MaterialResource* node,
                                      uint8_t MaterialResource::*groupSwitch)
{
    // The choice is made per group: a node with overrideColor on and overrideProperties off
    // supplies diffuse and emissive, while roughness stays the surface's.
    return node && node->*groupSwitch ? *node->params : own;
}
} // namespace

const Cvar& MeshMaterialParams::rowCvar(size_t index) const
{
    // A negative index means that the cvar is a named member; otherwise it is the slot in
    // rowCvars.
    const int32_t held = rowCvarIndices()[index];
    return held < 0 ? this->*kSettings[index].cvar : rowCvars[size_t(held)];
}

Cvar* MeshMaterialParams::setting(const char* name)
{
    // Linear search by exact name; an unknown name gives null.
    for (size_t i = 0; i < kRowCount; ++i)
        if (std::strcmp(kSettings[i].row.name, name) == 0)
            return const_cast<Cvar*>(&rowCvar(i));
    return nullptr;
}

std::span<const std::pair<const char*, uint8_t>> materialTextureMembers()
{
    // Collected once, in table order. The returned span stays valid because the vector is static
    // and is not changed afterwards.
    static const std::vector<std::pair<const char*, uint8_t>> members = []
    {
        std::vector<std::pair<const char*, uint8_t>> found;
        for (const SettingRow& setting : kSettings)
            if (setting.row.gpuForm == kMaterialTexture || setting.row.gpuForm == kMaterialColourTexture)
                found.emplace_back(setting.row.gpuMember, setting.row.gpuForm);
        return found;
    }();
    return members;
}

void MeshMaterialParams::registerCvars()
{
    for (size_t i = 0; i < kRowCount; ++i)
    {
        const CvarDescriptor& declared = kSettings[i].row;
        Cvar& cvar = const_cast<Cvar&>(rowCvar(i));
        // Works on a copy, because the table is constant and the row has to carry what this
        // block's cvar holds at the moment.
        CvarDescriptor row = declared;
        if (holdsValue(row))
            row.value = cvar.value;
        else if (row.type == CvarType::Resource)
            row.text = cvar.string_value.c_str();
        else if (row.type == CvarType::Text)
            row.text = MaterialOverrideTemplate;
        cvarRegisterRow(&cvar, row, CvarTreeCurrent, material);
        // The row was registered with the current value, so the declared default is put in
        // afterwards. A roughness cvar holding 0 registers with 0 and still gets 0.5 as its
        // default.
        if (holdsValue(row))
            cvar.default_value = declared.value;
    }
    // The condition keeps a pointer to this block's own mapping mode, so the block must stay at
    // its address once registered; a copy's condition would still look at the original.
    CvarVisibilityCondition& planarOnly = triplanarMappingScale.visibility;
    planarOnly.active = 1;
    planarOnly.form = CvarVisibilityCondition::Form::Comparison;
    planarOnly.source = &textureMappingMode;
    planarOnly.value = 0;
    planarOnly.comparison = 0;
    planarOnly.output = Disabled;
}

void MeshMaterialParams::resetDefaults(bool showTerminateRaytracing)
{
    for (size_t i = 0; i < kRowCount; ++i)
    {
        const CvarDescriptor& row = kSettings[i].row;
        // Resource names, the material selection and the shader text pass through a reset
        // untouched.
        if (!holdsValue(row))
            continue;
        Cvar& cvar = const_cast<Cvar&>(rowCvar(i));
        // Colours and vectors keep the fourth component they hold.
        if (vectorRow(row))
            cvar.value = {row.value.x, row.value.y, row.value.z, cvar.value.w};
        else
            cvar.value = row.value;
    }
    // Visibility is set anew on each reset: ssr is hidden in both cases, and an empty condition
    // undoes an earlier hiding of the raytracing switch.
    ssr.visibility = hidden();
    terminateRaytracing.visibility = showTerminateRaytracing ? CvarVisibilityCondition() : hidden();
}

std::string MeshMaterialParams::shaderName(const EngineComponent& owner) const
{
    const MaterialResource* node = findOverride(*this);
    const MeshMaterialParams& source = groupSource(*this, node, &MaterialResource::overrideShader);
    std::string text;
    // The text is labelled with the name of whoever supplies it. Reading node->name needs no null
    // check, since the source can differ from this block only when a node was found.
    shaderAppendNamedText(text, componentTextName(owner, &source == this ? owner.name : node->name),
                          source.shader.string_value);
    return text;
}

bool MeshMaterialParams::shaderTyped() const
{
    const MaterialResource* node = findOverride(*this);
    // The node's flag counts only while its overrideShader switch is on; with the switch off the
    // surface's own text is used and the answer is false.
    return node && node->shaderTyped && &groupSource(*this, node, &MaterialResource::overrideShader) != this;
}

void MeshMaterialParams::fillGpuMaterial(uint64_t owner, SurfaceMaterialRecord& record) const
{
    // Looked up once for the whole fill, so that all groups are resolved against the same node.
    const MaterialResource* node = findOverride(*this);
    for (size_t i = 0; i < kRowCount; ++i)
    {
        const auto& [member, group, row, recordDefault] = kSettings[i];
        // Rows that fill nothing in the record, such as the override name, the visibility and the
        // shader text, are skipped.
        if (!row.gpuBlock || std::strcmp(row.gpuBlock, kMaterialRecordBlock) != 0)
            continue;
        // With a surface roughness of 0.5 and a node roughness of 0.8, the record gets 0.8 if
        // overrideProperties is on and 0.5 if not. Rows without a group, such as the shadowmap
        // bias, come from the surface in both cases.
        const Cvar& cvar = (group ? groupSource(*this, node, group) : *this).rowCvar(i);
        if (row.gpuForm == kMaterialTexture || row.gpuForm == kMaterialColourTexture)
            record.setTexture(row.gpuMember, lookupTexture(cvar), row.gpuForm);
        else
            writeRow(record, row, cvar.value);
    }
    record.owner = owner;
    // Taken from the surface's own block even under an override, so a material node cannot hide a
    // surface.
    record.visible = visible.isOn();
    // These two are also written as flags by the loop. Reading them through the same group keeps
    // the fields and the flags in agreement.
    const MeshMaterialParams& properties = groupSource(*this, node, kProperties);
    record.doublesided = properties.doublesided.isOn();
    record.flat = properties.flat.isOn();
}

void materialRecordDefaults(SurfaceMaterialRecord& record)
{
    // Writes the marked rows only, for example an emissive factor of 1 and a triplanar scale of 1,
    // 1, 1. Nothing else is cleared, so the other members must already be zero when the record
    // comes in.
    for (const SettingRow& setting : kSettings)
        if (setting.recordDefault)
            writeRow(record, setting.row, setting.row.value);
}

MaterialResource* registryAddMaterialToCurrent(const std::string& name, const MeshMaterialParams* params)
{
    auto* resource = registryAdopt(currentRegistry, new MaterialResource(name));
    // Only the pointer is stored, and fillGpuMaterial reads through it each time: edits to the
    // node's block reach the surfaces at their next fill, and the block must live as long as the
    // resource is used.
    resource->params = params;
    // A name already in the map keeps its present entry; the new resource is returned all the
    // same.
    if (!currentRegistry->resources.contains(name))
        registryInsert(name, resource);
    return resource;
}

bool SetMaterialEvaluateDefines(ShaderProgram* program, const SurfaceMaterialRecord& record)
{
    // Without a program there is nothing to set, and the result reports no change.
    if (!program)
        return false;
    // Looked up every frame: the names are made once.
    static const std::array<std::string, 4> names = {"MATERIAL_EVALUATE_FLAT", "MATERIAL_EVALUATE_NORMAL_TEXTURE",
                                                     "MATERIAL_EVALUATE_ALBEDO_TEXTURE",
                                                     "MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE"};
    // Matches `names` position by position, so the two lists have to be changed together. The
    // record must have been filled before, since flat and the textures are read from it.
    const std::array<bool, 4> on = {record.flat != 0, record.texture("normal_texture") != nullptr,
                                    record.texture("albedo_texture") != nullptr,
                                    record.texture("metalic_roughness_texture") != nullptr};
    bool changed = false;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const char value = on[i] ? '1' : '0';
        const auto found = program->defines.find(names[i]);
        // Compares the single character in place, so an unchanged define costs no new string.
        if (found != program->defines.end() && found->second.size() == 1 && found->second[0] == value)
            continue;
        // Reached for a missing define as well as a differing one. When a surface gains a normal
        // texture, its define goes from 0 to 1 and the function returns true; a second call with
        // the same record returns false.
        program->defines[names[i]] = std::string(1, value);
        changed = true;
    }
    return changed;
}
