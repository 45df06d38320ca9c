#include "graph/mesh_material_params.h"

#include "core/project.h"
#include "graph/component_descriptor.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

namespace
{
using namespace declare;
using P = MeshMaterialParams;

const char* const kMappingModes[] = {"Planar", "TriPlanar", nullptr};

// The block in registration order. A row's value is the surface default that reset restores; a new block
// registers with what its cvar holds (zeros), and resource names, the material and the shader text are kept.
struct SettingRow
{
    Cvar P::*cvar;
    CvarDescriptor row;
};
const SettingRow kSettings[] = {
    {&P::materialOverride, ResourceName("Material Override", "", PinTypeMaterial)},
    {&P::textureMappingMode, Enum("texture mapping mode", kMappingModes, 0)},
    {&P::diffuse, Color("diffuse", {1, 1, 1, 0}, Animatable | NoAlpha)},
    {&P::emissive, Color("emmisive", {0, 0, 0, 0}, Animatable | NoAlpha)},
    {&P::transparency, Float("transparency", 0, 0, 1, Animatable)},
    {&P::roughness, Float("roughness", 0.5f, 0, 1, Animatable)},
    {&P::metalness, Float("metalness", 0, 0, 1, Animatable)},
    {&P::normalFactor, Float("normal factor", 1, 0, 1, Animatable)},
    {&P::emissiveFactor, Float("emissive factor", 1, 0, 100, Animatable)},
    {&P::temporalAccumulationFactor, Float("temporal accumulation factor", 1, 0, 1)},
    {&P::triplanarMappingScale, Vec3("triplanar mapping scale", {1, 1, 1}, FineStep)},
    {&P::shadowmapBias, Float("shadowmap bias", 0, -0.01f, 0.01f)},
    {&P::flat, Bool("flat", false).shownAs("Flat")},
    {&P::doublesided, Bool("doublesided", false).shownAs("Doublesided")},
    {&P::reflective, Bool("reflective", false, Animatable).shownAs("Reflective")},
    {&P::ssr, Bool("ssr", false)},
    {&P::terminateRaytracing, Bool("terminate raytracing", false).shownAs("Terminate Raytracing")},
    {&P::specularVoxelLighting, Bool("Specular VX Lighting", true)},
    {&P::diffuseVoxelLighting, Bool("Diffuse VX Lighting", true)},
    {&P::reprojectLighting, Bool("Reproject Lighting", true)},
    {&P::visible, Bool("visible", true, Animatable).shownAs("Visible")},
    {&P::materialSelection, {.name = "material", .type = CvarType::Material}},
    {&P::albedoTexture, ResourceName("albedo texture", "", PinTypeTexture)},
    {&P::emissiveTexture, ResourceName("emissive texture", "", PinTypeTexture)},
    {&P::metallicRoughnessTexture, ResourceName("metalic roughness texture", "", PinTypeTexture)},
    {&P::normalTexture, ResourceName("normal texture", "", PinTypeTexture)},
    {&P::shader, Text("shader", "")},
};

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

// The texture of a texture resource of that name, or none.
TextureHandle* lookupTexture(const Cvar& cvar)
{
    if (cvar.string_value.empty())
        return nullptr;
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
    return resource && resource->params ? resource : nullptr;
}

// The block a group of settings comes from: the node's when its switch for the group is on.
const MeshMaterialParams& groupSource(const MeshMaterialParams& own, const MaterialResource* node,
                                      uint8_t MaterialResource::*groupSwitch)
{
    return node && node->*groupSwitch ? *node->params : own;
}
} // namespace

void MeshMaterialParams::registerCvars()
{
    for (const auto& [member, declared] : kSettings)
    {
        Cvar& cvar = this->*member;
        CvarDescriptor row = declared;
        if (holdsValue(row))
            row.value = cvar.value;
        else if (row.type == CvarType::Resource)
            row.text = cvar.string_value.c_str();
        else if (row.type == CvarType::Text)
            row.text = MaterialOverrideTemplate;
        cvarRegisterRow(&cvar, row, CvarTreeCurrent, material);
        if (holdsValue(row))
            cvar.default_value = declared.value;
    }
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
    for (const auto& [member, row] : kSettings)
    {
        if (!holdsValue(row))
            continue;
        Cvar& cvar = this->*member;
        // Colours and vectors keep the fourth component they hold.
        if (row.type == CvarType::Color || row.type == CvarType::Vec3)
            cvar.value = {row.value.x, row.value.y, row.value.z, cvar.value.w};
        else
            cvar.value = row.value;
    }
    ssr.visibility = hidden();
    terminateRaytracing.visibility = showTerminateRaytracing ? CvarVisibilityCondition() : hidden();
}

std::string MeshMaterialParams::shaderName(const std::string& ownName) const
{
    const MaterialResource* node = findOverride(*this);
    const MeshMaterialParams& source = groupSource(*this, node, &MaterialResource::overrideShader);
    std::string text;
    shaderAppendNamedText(text, &source == this ? ownName : node->name, source.shader.string_value);
    return text;
}

void MeshMaterialParams::fillGpuMaterial(uint64_t owner, SurfaceMaterialRecord& record) const
{
    const MaterialResource* node = findOverride(*this);
    const MeshMaterialParams& properties = groupSource(*this, node, &MaterialResource::overrideProperties);
    const MeshMaterialParams& colour = groupSource(*this, node, &MaterialResource::overrideColor);
    const MeshMaterialParams& textures = groupSource(*this, node, &MaterialResource::overrideTextures);
    const MeshMaterialParams& mapping = groupSource(*this, node, &MaterialResource::overrideTextureMapping);

    record.owner = owner;
    record.diffuse = colour.diffuse.asVec3();
    record.emissive = colour.emissive.asVec3();
    record.transparency = properties.transparency.asFloat();
    record.roughness = properties.roughness.asFloat();
    record.metalness = properties.metalness.asFloat();
    record.normalFactor = mapping.normalFactor.asFloat();
    record.shadowmapBias = shadowmapBias.asFloat();
    record.emissiveFactor = properties.emissiveFactor.asFloat();
    record.temporalAccumulationFactor = temporalAccumulationFactor.asFloat();
    record.triplanarScale = mapping.triplanarMappingScale.asVec3();
    record.albedoTexture = lookupTexture(textures.albedoTexture);
    record.emissiveTexture = lookupTexture(textures.emissiveTexture);
    record.normalTexture = lookupTexture(textures.normalTexture);
    record.metallicRoughnessTexture = lookupTexture(textures.metallicRoughnessTexture);
    record.textureMappingMode = mapping.textureMappingMode.asInt();
    record.visible = visible.isOn();
    record.reflective = properties.reflective.isOn();
    record.ssr = properties.ssr.isOn();
    record.doublesided = properties.doublesided.isOn();
    record.flat = properties.flat.isOn();
    record.terminateRaytracing = terminateRaytracing.isOn();
    record.specularVoxelLighting = specularVoxelLighting.isOn();
    record.diffuseVoxelLighting = diffuseVoxelLighting.isOn();
    record.reprojectLighting = reprojectLighting.isOn();
}

MaterialResource* registryAddMaterialToCurrent(const std::string& name, const MeshMaterialParams* params)
{
    auto* resource = registryAdopt(currentRegistry, new MaterialResource(name));
    resource->params = params;
    if (!currentRegistry->resources.contains(name))
        registryInsert(name, resource);
    return resource;
}

void SetMaterialEvaluateDefines(ShaderProgram* program, const SurfaceMaterialRecord& record)
{
    if (!program)
        return;
    auto flag = [program](const char* name, bool on) { program->defines[name] = std::string(1, on ? '1' : '0'); };
    flag("MATERIAL_EVALUATE_FLAT", record.flat != 0);
    flag("MATERIAL_EVALUATE_NORMAL_TEXTURE", record.normalTexture != nullptr);
    flag("MATERIAL_EVALUATE_ALBEDO_TEXTURE", record.albedoTexture != nullptr);
    flag("MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE", record.metallicRoughnessTexture != nullptr);
}
