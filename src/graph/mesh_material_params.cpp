#include "graph/mesh_material_params.h"

#include "core/project.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

namespace
{
const char* const kMappingModes[] = {"Planar", "TriPlanar", nullptr};

uint8_t flag(const Cvar& cvar) { return cvar.value.x > 0.5f ? 1 : 0; }

vec3 xyz(const Cvar& cvar) { return {cvar.value.x, cvar.value.y, cvar.value.z}; }

void setScalar(Cvar& cvar, float value) { cvar.value = {value, 0, 0, 0}; }

void setXyz(Cvar& cvar, float x, float y, float z)
{
    cvar.value.x = x;
    cvar.value.y = y;
    cvar.value.z = z;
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
    CvarTreeRegisterResource(&materialOverride, "Material Override", "", PinTypeMaterial);
    CvarTreeRegisterEnum(&textureMappingMode, "texture mapping mode", kMappingModes,
                         cvarTruncateToInt(textureMappingMode.value.x));
    CvarTreeRegisterColor(&diffuse, "diffuse", {diffuse.value.x, diffuse.value.y, diffuse.value.z, 0});
    CvarTreeRegisterColor(&emissive, "emmisive", emissive.value);
    CvarTreeRegisterFloat(&transparency, "transparency", transparency.value.x, 0, 1);
    CvarTreeRegisterFloat(&roughness, "roughness", roughness.value.x, 0, 1);
    CvarTreeRegisterFloat(&metalness, "metalness", metalness.value.x, 0, 1);
    CvarTreeRegisterFloat(&normalFactor, "normal factor", normalFactor.value.x, 0, 1);
    CvarTreeRegisterFloat(&emissiveFactor, "emissive factor", emissiveFactor.value.x, 0, 100);
    CvarTreeRegisterFloat(&temporalAccumulationFactor, "temporal accumulation factor",
                          temporalAccumulationFactor.value.x, 0, 1);
    CvarTreeRegisterVec3(&triplanarMappingScale, "triplanar mapping scale", xyz(triplanarMappingScale));
    CvarTreeRegisterFloat(&shadowmapBias, "shadowmap bias", shadowmapBias.value.x, -0.01f, 0.01f);
    CvarTreeRegisterBool(&flat, "flat", flat.value.x);
    CvarTreeRegisterBool(&doublesided, "doublesided", doublesided.value.x);
    CvarTreeRegisterBool(&reflective, "reflective", reflective.value.x);
    CvarTreeRegisterBool(&ssr, "ssr", ssr.value.x);
    CvarTreeRegisterBool(&terminateRaytracing, "terminate raytracing", terminateRaytracing.value.x);
    CvarTreeRegisterBool(&specularVoxelLighting, "Specular VX Lighting", specularVoxelLighting.value.x);
    CvarTreeRegisterBool(&diffuseVoxelLighting, "Diffuse VX Lighting", diffuseVoxelLighting.value.x);
    CvarTreeRegisterBool(&reprojectLighting, "Reproject Lighting", reprojectLighting.value.x);
    CvarTreeRegisterBool(&visible, "visible", visible.value.x);
    CvarTreeRegisterMaterial(&materialSelection, "material", material);
    CvarTreeRegisterResource(&albedoTexture, "albedo texture", albedoTexture.string_value, PinTypeTexture);
    CvarTreeRegisterResource(&emissiveTexture, "emissive texture", emissiveTexture.string_value, PinTypeTexture);
    CvarTreeRegisterResource(&metallicRoughnessTexture, "metalic roughness texture",
                             metallicRoughnessTexture.string_value, PinTypeTexture);
    CvarTreeRegisterResource(&normalTexture, "normal texture", normalTexture.string_value, PinTypeTexture);
    CvarTreeRegisterText(&shader, "shader", MaterialOverrideTemplate);

    // The editor's reset restores the surface defaults, not the zeros a new block registers with.
    textureMappingMode.default_value = {0, 0, 0, 0};
    diffuse.default_value = {1, 1, 1, 0};
    emissive.default_value = {0, 0, 0, 0};
    transparency.default_value = {0, 0, 0, 0};
    roughness.default_value = {0.5f, 0, 0, 0};
    metalness.default_value = {0, 0, 0, 0};
    normalFactor.default_value = {1, 0, 0, 0};
    emissiveFactor.default_value = {1, 0, 0, 0};
    temporalAccumulationFactor.default_value = {1, 0, 0, 0};
    triplanarMappingScale.default_value = {1, 1, 1, 0};
    shadowmapBias.default_value = {0, 0, 0, 0};
    for (Cvar* off : {&flat, &doublesided, &reflective, &ssr, &terminateRaytracing})
        off->default_value = {0, 0, 0, 0};
    for (Cvar* on : {&specularVoxelLighting, &diffuseVoxelLighting, &reprojectLighting, &visible})
        on->default_value = {1, 0, 0, 0};

    diffuse.has_alpha = 0;
    emissive.has_alpha = 0;
    flat.display_name = "Flat";
    doublesided.display_name = "Doublesided";
    reflective.display_name = "Reflective";
    terminateRaytracing.display_name = "Terminate Raytracing";
    visible.display_name = "Visible";
    CvarVisibilityCondition& planarOnly = triplanarMappingScale.visibility;
    planarOnly.active = 1;
    planarOnly.form = CvarVisibilityCondition::Form::Comparison;
    planarOnly.source = &textureMappingMode;
    planarOnly.value = 0;
    planarOnly.comparison = 0;
    planarOnly.output = Disabled;
    for (Cvar* animated : {&diffuse, &emissive, &transparency, &roughness, &metalness, &normalFactor, &emissiveFactor,
                           &reflective, &visible})
        animated->animatable = 1;
    triplanarMappingScale.fine_drag = 1;
}

void MeshMaterialParams::resetDefaults(bool showTerminateRaytracing)
{
    setXyz(diffuse, 1, 1, 1);
    setXyz(emissive, 0, 0, 0);
    setScalar(transparency, 0);
    setScalar(roughness, 0.5f);
    setScalar(metalness, 0);
    setScalar(normalFactor, 1);
    setScalar(emissiveFactor, 1);
    setScalar(flat, 0);
    setScalar(reflective, 0);
    setScalar(ssr, 0);
    setScalar(doublesided, 0);
    setScalar(textureMappingMode, 0);
    setXyz(triplanarMappingScale, 1, 1, 1);
    setScalar(visible, 1);
    setScalar(temporalAccumulationFactor, 1);
    setScalar(shadowmapBias, 0);
    setScalar(terminateRaytracing, 0);
    setScalar(specularVoxelLighting, 1);
    setScalar(diffuseVoxelLighting, 1);
    setScalar(reprojectLighting, 1);
    ssr.visibility = hidden();
    terminateRaytracing.visibility = showTerminateRaytracing ? CvarVisibilityCondition() : hidden();
}

std::string MeshMaterialParams::shaderName() const
{
    const MaterialResource* node = findOverride(*this);
    return groupSource(*this, node, &MaterialResource::overrideShader).shader.string_value;
}

void MeshMaterialParams::fillGpuMaterial(uint64_t owner, SurfaceMaterialRecord& record) const
{
    const MaterialResource* node = findOverride(*this);
    const MeshMaterialParams& properties = groupSource(*this, node, &MaterialResource::overrideProperties);
    const MeshMaterialParams& colour = groupSource(*this, node, &MaterialResource::overrideColor);
    const MeshMaterialParams& textures = groupSource(*this, node, &MaterialResource::overrideTextures);
    const MeshMaterialParams& mapping = groupSource(*this, node, &MaterialResource::overrideTextureMapping);

    record.owner = owner;
    record.diffuse = xyz(colour.diffuse);
    record.emissive = xyz(colour.emissive);
    record.transparency = properties.transparency.value.x;
    record.roughness = properties.roughness.value.x;
    record.metalness = properties.metalness.value.x;
    record.normalFactor = mapping.normalFactor.value.x;
    record.shadowmapBias = shadowmapBias.value.x;
    record.emissiveFactor = properties.emissiveFactor.value.x;
    record.temporalAccumulationFactor = temporalAccumulationFactor.value.x;
    record.triplanarScale = xyz(mapping.triplanarMappingScale);
    record.albedoTexture = lookupTexture(textures.albedoTexture);
    record.emissiveTexture = lookupTexture(textures.emissiveTexture);
    record.normalTexture = lookupTexture(textures.normalTexture);
    record.metallicRoughnessTexture = lookupTexture(textures.metallicRoughnessTexture);
    record.textureMappingMode = cvarTruncateToInt(mapping.textureMappingMode.value.x);
    record.visible = flag(visible);
    record.reflective = flag(properties.reflective);
    record.ssr = flag(properties.ssr);
    record.doublesided = flag(properties.doublesided);
    record.flat = flag(properties.flat);
    record.terminateRaytracing = flag(terminateRaytracing);
    record.specularVoxelLighting = flag(specularVoxelLighting);
    record.diffuseVoxelLighting = flag(diffuseVoxelLighting);
    record.reprojectLighting = flag(reprojectLighting);
}

MaterialResource* registryAddMaterialToCurrent(const std::string& name, const MeshMaterialParams* params)
{
    auto* resource = new MaterialResource(name);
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
