#include "graph/component_registry.h"

namespace
{
std::array<ComponentTypeInfo, kComponentTypeCount> rows{{
    {"Sceneplayer", ComponentKind::System, "Sceneplayer"},
    {"Meshrenderer", ComponentKind::Geometry, "Renderer: Mesh"},
    {"Object", ComponentKind::Geometry, "Object"},
    {"DestroyModifier", ComponentKind::System, "Mesh Modifier: Destroy"},
    {"Raytracer", ComponentKind::System, "Raytracer"},
    {"Voxelizer", ComponentKind::System, "Voxelizer"},
    {"Light", ComponentKind::Light, "Light"},
    {"ShadowmapCapture", ComponentKind::System, "Shadowmap Capture"},
    {"Camera", ComponentKind::Camera, "Camera"},
    {"Null", ComponentKind::System, "Null"},
    {"Multiplexer", ComponentKind::System, "Multiplexer"},
    {"GlobalParticles", ComponentKind::Particles, "Global Particles"},
    {"ParticleContainer", ComponentKind::Particles, "Particle Container"},
    {"ParticleAccelerator", ComponentKind::Particles, "Particle Accelerator"},
    {"ParticleEmitterPrimitive", ComponentKind::Particles, "Particle Emitter: Primitive"},
    {"ParticleEmitterGeometry", ComponentKind::Particles, "Particle Emitter: Geometry"},
    {"ParticleEmitterInstances", ComponentKind::Particles, "Particle Emitter: Instances"},
    {"ParticleEmitterScreen", ComponentKind::Particles, "Particle Emitter: Screen"},
    {"ParticleRendererInstanced", ComponentKind::Particles, "Particle Renderer: Instanced"},
    {"ParticleRendererBlended", ComponentKind::Particles, "Particle Renderer: Blended"},
    {"ParticleRendererRibbon", ComponentKind::Particles, "Particle Renderer: Ribbon"},
    {"ParticleRendererTrails", ComponentKind::Particles, "Particle Renderer: Trails"},
    {"ParticleModifierVelocity", ComponentKind::Particles, "Particle Modifier: Velocity"},
    {"ParticleModifierColorize", ComponentKind::Particles, "Particle Modifier: Colorize"},
    {"ParticleModifierCurl", ComponentKind::Particles, "Particle Modifier: Curl"},
    {"ParticleModifierNoiseKill", ComponentKind::Particles, "Particle Modifier: Noise Kill"},
    {"ParticleModifierKill", ComponentKind::Particles, "Particle Modifier: Kill"},
    {"ParticleModifierPrimitiveConstraint", ComponentKind::Particles, "Particle Modifier: Primitive Constraint"},
    {"ParticleModifierSwirl", ComponentKind::Particles, "Particle Modifier: Swirl"},
    {"ParticleModifierGeometryAttractor", ComponentKind::Particles, "Particle Modifier: Geometry Attractor"},
    {"ParticleModifierAttractor", ComponentKind::Particles, "Particle Modifier: Attractor"},
    {"ParticleModifierAlongPath", ComponentKind::Particles, "Particle Modifier: Along Path"},
    {"ValueWave", ComponentKind::Value, "Value: Wave"},
    {"ValueLinear", ComponentKind::Value, "Value: Linear"},
    {"ValueManual", ComponentKind::Value, "Value: Manual"},
    {"ValueNoise", ComponentKind::Value, "Value: Noise"},
    {"ValueMultiplyAdd", ComponentKind::Value, "Value: MultiplyAdd"},
    {"ValueQuantize", ComponentKind::Value, "Value: Quantize"},
    {"Replicator", ComponentKind::Instancing, "Instancing: Replicator"},
    {"InstancingGeometry", ComponentKind::Instancing, "Instancing: Geometry"},
    {"InstancingLight", ComponentKind::Instancing, "Instancing: Light"},
    {"InstancingImage", ComponentKind::Instancing, "Instancing: Image"},
    {"InstancingVoxelizer", ComponentKind::Instancing, "Instancing: Voxelizer"},
    {"InstancingParticles", ComponentKind::Instancing, "Instancing: Particles"},
    {"InstancingTraceBounces", ComponentKind::Instancing, "Instancing: Trace Bounces"},
    {"InstancingPath", ComponentKind::Instancing, "Instancing: Path"},
    {"InstancingManual", ComponentKind::Instancing, "Instancing: Manual"},
    {"InstancingRibbon", ComponentKind::Instancing, "Instancing: Ribbon"},
    {"InstancingVolume", ComponentKind::Instancing, "Instancing: Volume"},
    {"TextObject", ComponentKind::Geometry, "Object: Test"},
    {"Primitive", ComponentKind::Geometry, "Renderer: Primitive"},
    {"Material", ComponentKind::System, "Material"},
    {"PostCustom", ComponentKind::Image, "Post: Custom"},
    {"PostCustomExternal", ComponentKind::Image, "Post: CustomExternal"},
    {"PostTonemap", ComponentKind::Image, "Post: Tonemap"},
    {"PostAberration", ComponentKind::Image, "Post: Aberration"},
    {"PostDisplace", ComponentKind::Image, "Post: Displace"},
    {"PostGlow", ComponentKind::Image, "Post: Glow"},
    {"PostSimpleImage2D", ComponentKind::Image, "Post: SimpleImage2D"},
    {"PostDepthOfField", ComponentKind::Image, "Post: DepthOfField"},
    {"PostScreenshot", ComponentKind::Image, "Post: Screenshot"},
    {"PostColorMixer", ComponentKind::Image, "Post: Color Mixer"},
    {"OutputBuffer", ComponentKind::Image, "Image Output Buffer"},
    {"RaymarchProcedural", ComponentKind::System, "Raymarcher: Custom"},
    {"VertexModifierNoise", ComponentKind::Geometry, "Vertex Modifier: Noise"},
    {"VertexModifierTwist", ComponentKind::Geometry, "Vertex Modifier: Twist"},
    {"VertexModifierCustom", ComponentKind::Geometry, "Vertex Modifier: Custom"},
    {"VertexModifierUV", ComponentKind::Geometry, "Vertex Modifier: UV"},
    {"VertexModifierDisplace", ComponentKind::Geometry, "Vertex Modifier: Displace"},
    {"VertexModifierTextureDisplace", ComponentKind::Geometry, "Vertex Modifier: Texture Displace"},
    {"VertexModifierGerstnerWaves", ComponentKind::Geometry, "Vertex Modifier: Gerstner Waves"},
    {"VertexModifierColorize", ComponentKind::Geometry, "Vertex Modifier: Colorize"},
    {"VertexModifierQuantize", ComponentKind::Geometry, "Vertex Modifier: Quantize"},
    {"TextureGeneratorKinect", ComponentKind::Image, "Texture Generator: Kinect"},
    {"TextureGeneratorCustom", ComponentKind::Image, "Texture Generator: Custom"},
    {"TextureGeneratorLoopback", ComponentKind::Image, "Texture Generator: Audio Loopback"},
    {"TextureGenerator4PointRamp", ComponentKind::Image, "Texture Generator: 4 Point Ramp"},
    {"TextureGeneratorMaskFromDepth", ComponentKind::Image, "Texture Generator: Mask From Depth"},
    {"TextureGeneratorMaskFromTags", ComponentKind::Image, "Texture Generator: Mask From Tags"},
    {"TextureGeneratorFromNormal", ComponentKind::Image, "Texture Generator: From Normal"},
    {"TextureGeneratorFromDepth", ComponentKind::Image, "Texture Generator: From Depth"},
    {"SceneGroup", ComponentKind::Geometry, "Scene Group"},
    {"InstanceModifierRandomizer", ComponentKind::Instancing, "Instance Randomizer"},
    {"InstanceModifierRandomizer2", ComponentKind::Instancing, "Instance Randomizer V2"},
    {"InstanceModifierFactorToColor", ComponentKind::Instancing, "Instance Modifier: Factor To Color"},
    {"InstanceModifierFactorToScale", ComponentKind::Instancing, "Instance Modifier: Factor To Scale"},
    {"InstanceModifierFactorToFlipbook", ComponentKind::Instancing, "Instance Modifier: Factor To Flipbook"},
    {"InstanceModifierLookAt", ComponentKind::Instancing, "Instance Modifier: Look At"},
    {"TexProcessCustom", ComponentKind::Image, "Texture Modifier: Custom"},
    {"TexProcessMerge", ComponentKind::Image, "Texture Modifier: Merge"},
    {"GeometryMirror", ComponentKind::Geometry, "Geometry: Mirror"},
    {"GeometrySubdivide", ComponentKind::Geometry, "Geometry: Subdivide"},
    {"GeometryRebuildNormals", ComponentKind::Geometry, "Geometry: Rebuild Normals"},
    {"GeometryCopyDeform", ComponentKind::Geometry, "Geometry: Copy/Deform"},
    {"GeometryInstantiate", ComponentKind::Geometry, "Geometry: Instantiate"},
    {"GeometryCreateAttribute", ComponentKind::Geometry, "Geometry: Create Attribute"},
    {"GeometrySeparate", ComponentKind::Geometry, "Geometry: Separate"},
    {"GeometryAnimationBaker", ComponentKind::Geometry, "Geometry: Animation Baker"},
    {"GeometryTraceBounces", ComponentKind::Geometry, "Geometry: Trace Bounces"},
    {"ResourceTexture", ComponentKind::Resource, "Resource: Texture"},
    {"ResourcImageBuffer", ComponentKind::Resource, "Resource: ImageBuffer"},
    {"ModifierFactorMulAdd", ComponentKind::ModifierFactor, "Modifier Factor: Multiply-Add"},
    {"ModifierFactorClamp", ComponentKind::ModifierFactor, "Modifier Factor: Clamp"},
    {"ModifierFactorNoise", ComponentKind::ModifierFactor, "Modifier Factor: Noise"},
    {"ModifierFactorWrap", ComponentKind::ModifierFactor, "Modifier Factor: Wrap"},
    {"ModifierFactorWaveTransfer", ComponentKind::ModifierFactor, "Modifier Factor: Wave Transfer"},
    {"ModifierFactorCurveTransfer", ComponentKind::ModifierFactor, "Modifier Factor: Curve Transfer"},
    {"ModifierFactorDistanceRadial", ComponentKind::ModifierFactor, "Modifier Factor: Distance Radial"},
    {"ModifierFactorDistancePlane", ComponentKind::ModifierFactor, "Modifier Factor: Distance Plane"},
    {"ModifierFactorInstanceID", ComponentKind::ModifierFactor, "Modifier Factor: Instance ID"},
    {"ModifierFactorHash", ComponentKind::ModifierFactor, "Modifier Factor: Hash"},
    {"ModifierFactorQuantizePosition", ComponentKind::ModifierFactor, "Modifier Factor: Quantize Position"},
    {"ModifierFactorRangeRemap", ComponentKind::ModifierFactor, "Modifier Factor: Range Remap"},
    {"ModifierFactorNormal", ComponentKind::ModifierFactor, "Modifier Factor: Normal"},
    {"ModifierFactorFromCustom", ComponentKind::ModifierFactor, "Modifier Factor: From Custom"},
    {"ModifierFactorFromColor", ComponentKind::ModifierFactor, "Modifier Factor: From Color"},
    {"ModifierFactorFromPosition", ComponentKind::ModifierFactor, "Modifier Factor: From Position"},
    {"ModifierFactorSet", ComponentKind::ModifierFactor, "Modifier Factor: Set"},
    {"ModifierFactorAbsolute", ComponentKind::ModifierFactor, "Modifier Factor: Absolute"},
    {"ModifierFactorUseWorldPosition", ComponentKind::ModifierFactor, "Modifier Factor: Use World Position"},
    {"ModifierFactorUseLocalPosition", ComponentKind::ModifierFactor, "Modifier Factor: Use Local Position"},
    {"ModifierFactorFrustumCull", ComponentKind::ModifierFactor, "Modifier Factor: Frustum Cull"},
    {"OperatorMulAdd", ComponentKind::Operator, "Operator: Multiply-Add"},
    {"Invalid", ComponentKind::System, "Invalid"},
    {"Any", ComponentKind::System, "Any"},
}};
} // namespace

const std::array<ComponentTypeInfo, kComponentTypeCount>& ComponentRegistry = rows;

void componentRegistrySetFactory(int32_t typeId, ComponentFactory factory)
{
    if (typeId >= 0 && typeId < kComponentTypeCount)
        rows[typeId].factory = factory;
}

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
