#include "graph/component_registry.h"

#include "graph/component_descriptor.h"

namespace
{
constexpr std::array<ComponentTypeInfo, kComponentTypeCount> kTable{{
    {ComponentType::Sceneplayer, "Sceneplayer", ComponentKind::System, "Sceneplayer"},
    {ComponentType::Meshrenderer, "Meshrenderer", ComponentKind::Geometry, "Renderer: Mesh"},
    {ComponentType::Object, "Object", ComponentKind::Geometry, "Object"},
    {ComponentType::DestroyModifier, "DestroyModifier", ComponentKind::System, "Mesh Modifier: Destroy"},
    {ComponentType::Raytracer, "Raytracer", ComponentKind::System, "Raytracer"},
    {ComponentType::Voxelizer, "Voxelizer", ComponentKind::System, "Voxelizer"},
    {ComponentType::Light, "Light", ComponentKind::Light, "Light"},
    {ComponentType::ShadowmapCapture, "ShadowmapCapture", ComponentKind::System, "Shadowmap Capture"},
    {ComponentType::Camera, "Camera", ComponentKind::Camera, "Camera"},
    {ComponentType::Null, "Null", ComponentKind::System, "Null"},
    {ComponentType::Multiplexer, "Multiplexer", ComponentKind::System, "Multiplexer"},
    {ComponentType::GlobalParticles, "GlobalParticles", ComponentKind::Particles, "Global Particles"},
    {ComponentType::ParticleContainer, "ParticleContainer", ComponentKind::Particles, "Particle Container"},
    {ComponentType::ParticleAccelerator, "ParticleAccelerator", ComponentKind::Particles, "Particle Accelerator"},
    {ComponentType::ParticleEmitterPrimitive, "ParticleEmitterPrimitive", ComponentKind::Particles,
     "Particle Emitter: Primitive"},
    {ComponentType::ParticleEmitterGeometry, "ParticleEmitterGeometry", ComponentKind::Particles,
     "Particle Emitter: Geometry"},
    {ComponentType::ParticleEmitterInstances, "ParticleEmitterInstances", ComponentKind::Particles,
     "Particle Emitter: Instances"},
    {ComponentType::ParticleEmitterScreen, "ParticleEmitterScreen", ComponentKind::Particles,
     "Particle Emitter: Screen"},
    {ComponentType::ParticleRendererInstanced, "ParticleRendererInstanced", ComponentKind::Particles,
     "Particle Renderer: Instanced"},
    {ComponentType::ParticleRendererBlended, "ParticleRendererBlended", ComponentKind::Particles,
     "Particle Renderer: Blended"},
    {ComponentType::ParticleRendererRibbon, "ParticleRendererRibbon", ComponentKind::Particles,
     "Particle Renderer: Ribbon"},
    {ComponentType::ParticleRendererTrails, "ParticleRendererTrails", ComponentKind::Particles,
     "Particle Renderer: Trails"},
    {ComponentType::ParticleModifierVelocity, "ParticleModifierVelocity", ComponentKind::Particles,
     "Particle Modifier: Velocity"},
    {ComponentType::ParticleModifierColorize, "ParticleModifierColorize", ComponentKind::Particles,
     "Particle Modifier: Colorize"},
    {ComponentType::ParticleModifierCurl, "ParticleModifierCurl", ComponentKind::Particles, "Particle Modifier: Curl"},
    {ComponentType::ParticleModifierNoiseKill, "ParticleModifierNoiseKill", ComponentKind::Particles,
     "Particle Modifier: Noise Kill"},
    {ComponentType::ParticleModifierKill, "ParticleModifierKill", ComponentKind::Particles, "Particle Modifier: Kill"},
    {ComponentType::ParticleModifierPrimitiveConstraint, "ParticleModifierPrimitiveConstraint",
     ComponentKind::Particles, "Particle Modifier: Primitive Constraint"},
    {ComponentType::ParticleModifierSwirl, "ParticleModifierSwirl", ComponentKind::Particles,
     "Particle Modifier: Swirl"},
    {ComponentType::ParticleModifierGeometryAttractor, "ParticleModifierGeometryAttractor", ComponentKind::Particles,
     "Particle Modifier: Geometry Attractor"},
    {ComponentType::ParticleModifierAttractor, "ParticleModifierAttractor", ComponentKind::Particles,
     "Particle Modifier: Attractor"},
    {ComponentType::ParticleModifierAlongPath, "ParticleModifierAlongPath", ComponentKind::Particles,
     "Particle Modifier: Along Path"},
    {ComponentType::ValueWave, "ValueWave", ComponentKind::Value, "Value: Wave"},
    {ComponentType::ValueLinear, "ValueLinear", ComponentKind::Value, "Value: Linear"},
    {ComponentType::ValueManual, "ValueManual", ComponentKind::Value, "Value: Manual"},
    {ComponentType::ValueNoise, "ValueNoise", ComponentKind::Value, "Value: Noise"},
    {ComponentType::ValueMultiplyAdd, "ValueMultiplyAdd", ComponentKind::Value, "Value: MultiplyAdd"},
    {ComponentType::ValueQuantize, "ValueQuantize", ComponentKind::Value, "Value: Quantize"},
    {ComponentType::Replicator, "Replicator", ComponentKind::Instancing, "Instancing: Replicator"},
    {ComponentType::InstancingGeometry, "InstancingGeometry", ComponentKind::Instancing, "Instancing: Geometry"},
    {ComponentType::InstancingLight, "InstancingLight", ComponentKind::Instancing, "Instancing: Light"},
    {ComponentType::InstancingImage, "InstancingImage", ComponentKind::Instancing, "Instancing: Image"},
    {ComponentType::InstancingVoxelizer, "InstancingVoxelizer", ComponentKind::Instancing, "Instancing: Voxelizer"},
    {ComponentType::InstancingParticles, "InstancingParticles", ComponentKind::Instancing, "Instancing: Particles"},
    {ComponentType::InstancingTraceBounces, "InstancingTraceBounces", ComponentKind::Instancing,
     "Instancing: Trace Bounces"},
    {ComponentType::InstancingPath, "InstancingPath", ComponentKind::Instancing, "Instancing: Path"},
    {ComponentType::InstancingManual, "InstancingManual", ComponentKind::Instancing, "Instancing: Manual"},
    {ComponentType::InstancingRibbon, "InstancingRibbon", ComponentKind::Instancing, "Instancing: Ribbon"},
    {ComponentType::InstancingVolume, "InstancingVolume", ComponentKind::Instancing, "Instancing: Volume"},
    {ComponentType::TextObject, "TextObject", ComponentKind::Geometry, "Object: Test"},
    {ComponentType::Primitive, "Primitive", ComponentKind::Geometry, "Renderer: Primitive"},
    {ComponentType::Material, "Material", ComponentKind::System, "Material"},
    {ComponentType::PostCustom, "PostCustom", ComponentKind::Image, "Post: Custom"},
    {ComponentType::PostCustomExternal, "PostCustomExternal", ComponentKind::Image, "Post: CustomExternal"},
    {ComponentType::PostTonemap, "PostTonemap", ComponentKind::Image, "Post: Tonemap"},
    {ComponentType::PostAberration, "PostAberration", ComponentKind::Image, "Post: Aberration"},
    {ComponentType::PostDisplace, "PostDisplace", ComponentKind::Image, "Post: Displace"},
    {ComponentType::PostGlow, "PostGlow", ComponentKind::Image, "Post: Glow"},
    {ComponentType::PostSimpleImage2D, "PostSimpleImage2D", ComponentKind::Image, "Post: SimpleImage2D"},
    {ComponentType::PostDepthOfField, "PostDepthOfField", ComponentKind::Image, "Post: DepthOfField"},
    {ComponentType::PostScreenshot, "PostScreenshot", ComponentKind::Image, "Post: Screenshot"},
    {ComponentType::PostColorMixer, "PostColorMixer", ComponentKind::Image, "Post: Color Mixer"},
    {ComponentType::OutputBuffer, "OutputBuffer", ComponentKind::Image, "Image Output Buffer"},
    {ComponentType::RaymarchProcedural, "RaymarchProcedural", ComponentKind::System, "Raymarcher: Custom"},
    {ComponentType::VertexModifierNoise, "VertexModifierNoise", ComponentKind::Geometry, "Vertex Modifier: Noise"},
    {ComponentType::VertexModifierTwist, "VertexModifierTwist", ComponentKind::Geometry, "Vertex Modifier: Twist"},
    {ComponentType::VertexModifierCustom, "VertexModifierCustom", ComponentKind::Geometry, "Vertex Modifier: Custom"},
    {ComponentType::VertexModifierUV, "VertexModifierUV", ComponentKind::Geometry, "Vertex Modifier: UV"},
    {ComponentType::VertexModifierDisplace, "VertexModifierDisplace", ComponentKind::Geometry,
     "Vertex Modifier: Displace"},
    {ComponentType::VertexModifierTextureDisplace, "VertexModifierTextureDisplace", ComponentKind::Geometry,
     "Vertex Modifier: Texture Displace"},
    {ComponentType::VertexModifierGerstnerWaves, "VertexModifierGerstnerWaves", ComponentKind::Geometry,
     "Vertex Modifier: Gerstner Waves"},
    {ComponentType::VertexModifierColorize, "VertexModifierColorize", ComponentKind::Geometry,
     "Vertex Modifier: Colorize"},
    {ComponentType::VertexModifierQuantize, "VertexModifierQuantize", ComponentKind::Geometry,
     "Vertex Modifier: Quantize"},
    {ComponentType::TextureGeneratorKinect, "TextureGeneratorKinect", ComponentKind::Image,
     "Texture Generator: Kinect"},
    {ComponentType::TextureGeneratorCustom, "TextureGeneratorCustom", ComponentKind::Image,
     "Texture Generator: Custom"},
    {ComponentType::TextureGeneratorLoopback, "TextureGeneratorLoopback", ComponentKind::Image,
     "Texture Generator: Audio Loopback"},
    {ComponentType::TextureGenerator4PointRamp, "TextureGenerator4PointRamp", ComponentKind::Image,
     "Texture Generator: 4 Point Ramp"},
    {ComponentType::TextureGeneratorMaskFromDepth, "TextureGeneratorMaskFromDepth", ComponentKind::Image,
     "Texture Generator: Mask From Depth"},
    {ComponentType::TextureGeneratorMaskFromTags, "TextureGeneratorMaskFromTags", ComponentKind::Image,
     "Texture Generator: Mask From Tags"},
    {ComponentType::TextureGeneratorFromNormal, "TextureGeneratorFromNormal", ComponentKind::Image,
     "Texture Generator: From Normal"},
    {ComponentType::TextureGeneratorFromDepth, "TextureGeneratorFromDepth", ComponentKind::Image,
     "Texture Generator: From Depth"},
    {ComponentType::SceneGroup, "SceneGroup", ComponentKind::Geometry, "Scene Group"},
    {ComponentType::InstanceModifierRandomizer, "InstanceModifierRandomizer", ComponentKind::Instancing,
     "Instance Randomizer"},
    {ComponentType::InstanceModifierRandomizer2, "InstanceModifierRandomizer2", ComponentKind::Instancing,
     "Instance Randomizer V2"},
    {ComponentType::InstanceModifierFactorToColor, "InstanceModifierFactorToColor", ComponentKind::Instancing,
     "Instance Modifier: Factor To Color"},
    {ComponentType::InstanceModifierFactorToScale, "InstanceModifierFactorToScale", ComponentKind::Instancing,
     "Instance Modifier: Factor To Scale"},
    {ComponentType::InstanceModifierFactorToFlipbook, "InstanceModifierFactorToFlipbook", ComponentKind::Instancing,
     "Instance Modifier: Factor To Flipbook"},
    {ComponentType::InstanceModifierLookAt, "InstanceModifierLookAt", ComponentKind::Instancing,
     "Instance Modifier: Look At"},
    {ComponentType::TexProcessCustom, "TexProcessCustom", ComponentKind::Image, "Texture Modifier: Custom"},
    {ComponentType::TexProcessMerge, "TexProcessMerge", ComponentKind::Image, "Texture Modifier: Merge"},
    {ComponentType::GeometryMirror, "GeometryMirror", ComponentKind::Geometry, "Geometry: Mirror"},
    {ComponentType::GeometrySubdivide, "GeometrySubdivide", ComponentKind::Geometry, "Geometry: Subdivide"},
    {ComponentType::GeometryRebuildNormals, "GeometryRebuildNormals", ComponentKind::Geometry,
     "Geometry: Rebuild Normals"},
    {ComponentType::GeometryCopyDeform, "GeometryCopyDeform", ComponentKind::Geometry, "Geometry: Copy/Deform"},
    {ComponentType::GeometryInstantiate, "GeometryInstantiate", ComponentKind::Geometry, "Geometry: Instantiate"},
    {ComponentType::GeometryCreateAttribute, "GeometryCreateAttribute", ComponentKind::Geometry,
     "Geometry: Create Attribute"},
    {ComponentType::GeometrySeparate, "GeometrySeparate", ComponentKind::Geometry, "Geometry: Separate"},
    {ComponentType::GeometryAnimationBaker, "GeometryAnimationBaker", ComponentKind::Geometry,
     "Geometry: Animation Baker"},
    {ComponentType::GeometryTraceBounces, "GeometryTraceBounces", ComponentKind::Geometry, "Geometry: Trace Bounces"},
    {ComponentType::ResourceTexture, "ResourceTexture", ComponentKind::Resource, "Resource: Texture"},
    {ComponentType::ResourcImageBuffer, "ResourcImageBuffer", ComponentKind::Resource, "Resource: ImageBuffer"},
    {ComponentType::ModifierFactorMulAdd, "ModifierFactorMulAdd", ComponentKind::ModifierFactor,
     "Modifier Factor: Multiply-Add"},
    {ComponentType::ModifierFactorClamp, "ModifierFactorClamp", ComponentKind::ModifierFactor,
     "Modifier Factor: Clamp"},
    {ComponentType::ModifierFactorNoise, "ModifierFactorNoise", ComponentKind::ModifierFactor,
     "Modifier Factor: Noise"},
    {ComponentType::ModifierFactorWrap, "ModifierFactorWrap", ComponentKind::ModifierFactor, "Modifier Factor: Wrap"},
    {ComponentType::ModifierFactorWaveTransfer, "ModifierFactorWaveTransfer", ComponentKind::ModifierFactor,
     "Modifier Factor: Wave Transfer"},
    {ComponentType::ModifierFactorCurveTransfer, "ModifierFactorCurveTransfer", ComponentKind::ModifierFactor,
     "Modifier Factor: Curve Transfer"},
    {ComponentType::ModifierFactorDistanceRadial, "ModifierFactorDistanceRadial", ComponentKind::ModifierFactor,
     "Modifier Factor: Distance Radial"},
    {ComponentType::ModifierFactorDistancePlane, "ModifierFactorDistancePlane", ComponentKind::ModifierFactor,
     "Modifier Factor: Distance Plane"},
    {ComponentType::ModifierFactorInstanceID, "ModifierFactorInstanceID", ComponentKind::ModifierFactor,
     "Modifier Factor: Instance ID"},
    {ComponentType::ModifierFactorHash, "ModifierFactorHash", ComponentKind::ModifierFactor, "Modifier Factor: Hash"},
    {ComponentType::ModifierFactorQuantizePosition, "ModifierFactorQuantizePosition", ComponentKind::ModifierFactor,
     "Modifier Factor: Quantize Position"},
    {ComponentType::ModifierFactorRangeRemap, "ModifierFactorRangeRemap", ComponentKind::ModifierFactor,
     "Modifier Factor: Range Remap"},
    {ComponentType::ModifierFactorNormal, "ModifierFactorNormal", ComponentKind::ModifierFactor,
     "Modifier Factor: Normal"},
    {ComponentType::ModifierFactorFromCustom, "ModifierFactorFromCustom", ComponentKind::ModifierFactor,
     "Modifier Factor: From Custom"},
    {ComponentType::ModifierFactorFromColor, "ModifierFactorFromColor", ComponentKind::ModifierFactor,
     "Modifier Factor: From Color"},
    {ComponentType::ModifierFactorFromPosition, "ModifierFactorFromPosition", ComponentKind::ModifierFactor,
     "Modifier Factor: From Position"},
    {ComponentType::ModifierFactorSet, "ModifierFactorSet", ComponentKind::ModifierFactor, "Modifier Factor: Set"},
    {ComponentType::ModifierFactorAbsolute, "ModifierFactorAbsolute", ComponentKind::ModifierFactor,
     "Modifier Factor: Absolute"},
    {ComponentType::ModifierFactorUseWorldPosition, "ModifierFactorUseWorldPosition", ComponentKind::ModifierFactor,
     "Modifier Factor: Use World Position"},
    {ComponentType::ModifierFactorUseLocalPosition, "ModifierFactorUseLocalPosition", ComponentKind::ModifierFactor,
     "Modifier Factor: Use Local Position"},
    {ComponentType::ModifierFactorFrustumCull, "ModifierFactorFrustumCull", ComponentKind::ModifierFactor,
     "Modifier Factor: Frustum Cull"},
    {ComponentType::OperatorMulAdd, "OperatorMulAdd", ComponentKind::Operator, "Operator: Multiply-Add"},
    {ComponentType::Invalid, "Invalid", ComponentKind::System, "Invalid"},
    {ComponentType::Any, "Any", ComponentKind::System, "Any"},
}};

constexpr bool everyRowHoldsItsId()
{
    for (int32_t id = 0; id < kComponentTypeCount; ++id)
        if (kTable[size_t(id)].type != ComponentType(id))
            return false;
    return true;
}
static_assert(everyRowHoldsItsId(), "registry rows and type ids disagree");

// Factories are filled in at registration.
std::array<ComponentTypeInfo, kComponentTypeCount> rows = kTable;
} // namespace

const std::array<ComponentTypeInfo, kComponentTypeCount>& ComponentRegistry = rows;

void componentRegistryRegister(std::initializer_list<const ComponentDescriptor*> descriptors)
{
    for (const ComponentDescriptor* descriptor : descriptors)
        componentRegistrySetFactory(descriptor->type, descriptor->factory);
}

void componentRegistrySetFactory(ComponentType type, ComponentFactory factory) { rows[size_t(type)].factory = factory; }

const ComponentTypeInfo* componentRegistryFind(const std::string& typeName)
{
    for (const ComponentTypeInfo& row : rows)
        if (typeName == row.typeName)
            return &row;
    return nullptr;
}

const ComponentTypeInfo* componentRegistryAt(int32_t typeId)
{
    return typeId >= 0 && typeId < kComponentTypeCount ? &rows[typeId] : nullptr;
}

std::vector<int32_t> componentRegistryListByKind(ComponentKind kind)
{
    std::vector<int32_t> ids;
    for (int32_t id = 0; id < kComponentTypeCount; ++id)
        if (rows[id].kind == kind && rows[id].factory)
            ids.push_back(id);
    return ids;
}

EngineComponent* componentRegistryCreate(const std::string& typeName, const std::string& name)
{
    const ComponentTypeInfo* row = componentRegistryFind(typeName);
    if (!row || !row->factory)
        return nullptr;
    return row->factory(name);
}
