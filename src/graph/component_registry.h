#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class EngineComponent;

enum class ComponentKind : int32_t
{
    Value = 0,
    Geometry = 1,
    Particles = 2,
    Image = 3,
    System = 4,
    Instancing = 5,
    Resource = 6,
    Light = 7,
    Camera = 8,
    ModifierFactor = 9,
    Operator = 10,
};

// A type id is the row of its type in the registry table; the table checks every row against this list.
enum class ComponentType : int32_t
{
    Sceneplayer = 0,
    Meshrenderer = 1,
    Object = 2,
    DestroyModifier = 3,
    Raytracer = 4,
    Voxelizer = 5,
    Light = 6,
    ShadowmapCapture = 7,
    Camera = 8,
    Null = 9,
    Multiplexer = 10,
    GlobalParticles = 11,
    ParticleContainer = 12,
    ParticleAccelerator = 13,
    ParticleEmitterPrimitive = 14,
    ParticleEmitterGeometry = 15,
    ParticleEmitterInstances = 16,
    ParticleEmitterScreen = 17,
    ParticleRendererInstanced = 18,
    ParticleRendererBlended = 19,
    ParticleRendererRibbon = 20,
    ParticleRendererTrails = 21,
    ParticleModifierVelocity = 22,
    ParticleModifierColorize = 23,
    ParticleModifierCurl = 24,
    ParticleModifierNoiseKill = 25,
    ParticleModifierKill = 26,
    ParticleModifierPrimitiveConstraint = 27,
    ParticleModifierSwirl = 28,
    ParticleModifierGeometryAttractor = 29,
    ParticleModifierAttractor = 30,
    ParticleModifierAlongPath = 31,
    ValueWave = 32,
    ValueLinear = 33,
    ValueManual = 34,
    ValueNoise = 35,
    ValueMultiplyAdd = 36,
    ValueQuantize = 37,
    Replicator = 38,
    InstancingGeometry = 39,
    InstancingLight = 40,
    InstancingImage = 41,
    InstancingVoxelizer = 42,
    InstancingParticles = 43,
    InstancingTraceBounces = 44,
    InstancingPath = 45,
    InstancingManual = 46,
    InstancingRibbon = 47,
    InstancingVolume = 48,
    TextObject = 49,
    Primitive = 50,
    Material = 51,
    PostCustom = 52,
    PostCustomExternal = 53,
    PostTonemap = 54,
    PostAberration = 55,
    PostDisplace = 56,
    PostGlow = 57,
    PostSimpleImage2D = 58,
    PostDepthOfField = 59,
    PostScreenshot = 60,
    PostColorMixer = 61,
    OutputBuffer = 62,
    RaymarchProcedural = 63,
    VertexModifierNoise = 64,
    VertexModifierTwist = 65,
    VertexModifierCustom = 66,
    VertexModifierUV = 67,
    VertexModifierDisplace = 68,
    VertexModifierTextureDisplace = 69,
    VertexModifierGerstnerWaves = 70,
    VertexModifierColorize = 71,
    VertexModifierQuantize = 72,
    TextureGeneratorKinect = 73,
    TextureGeneratorCustom = 74,
    TextureGeneratorLoopback = 75,
    TextureGenerator4PointRamp = 76,
    TextureGeneratorMaskFromDepth = 77,
    TextureGeneratorMaskFromTags = 78,
    TextureGeneratorFromNormal = 79,
    TextureGeneratorFromDepth = 80,
    SceneGroup = 81,
    InstanceModifierRandomizer = 82,
    InstanceModifierRandomizer2 = 83,
    InstanceModifierFactorToColor = 84,
    InstanceModifierFactorToScale = 85,
    InstanceModifierFactorToFlipbook = 86,
    InstanceModifierLookAt = 87,
    TexProcessCustom = 88,
    TexProcessMerge = 89,
    GeometryMirror = 90,
    GeometrySubdivide = 91,
    GeometryRebuildNormals = 92,
    GeometryCopyDeform = 93,
    GeometryInstantiate = 94,
    GeometryCreateAttribute = 95,
    GeometrySeparate = 96,
    GeometryAnimationBaker = 97,
    GeometryTraceBounces = 98,
    ResourceTexture = 99,
    ResourcImageBuffer = 100,
    ModifierFactorMulAdd = 101,
    ModifierFactorClamp = 102,
    ModifierFactorNoise = 103,
    ModifierFactorWrap = 104,
    ModifierFactorWaveTransfer = 105,
    ModifierFactorCurveTransfer = 106,
    ModifierFactorDistanceRadial = 107,
    ModifierFactorDistancePlane = 108,
    ModifierFactorInstanceID = 109,
    ModifierFactorHash = 110,
    ModifierFactorQuantizePosition = 111,
    ModifierFactorRangeRemap = 112,
    ModifierFactorNormal = 113,
    ModifierFactorFromCustom = 114,
    ModifierFactorFromColor = 115,
    ModifierFactorFromPosition = 116,
    ModifierFactorSet = 117,
    ModifierFactorAbsolute = 118,
    ModifierFactorUseWorldPosition = 119,
    ModifierFactorUseLocalPosition = 120,
    ModifierFactorFrustumCull = 121,
    OperatorMulAdd = 122,
    Invalid = 123,
    Any = 124,
};

// Makes a component of the row's class with its pins and its cvar branch; null on failure.
using ComponentFactory = EngineComponent* (*)(const std::string& name);

struct ComponentTypeInfo
{
    ComponentType type;
    const char* typeName; // the key in graph files; compared exactly
    ComponentKind kind;
    const char* displayName;
    ComponentFactory factory = nullptr; // none until the class registers it
};

constexpr int32_t kComponentTypeCount = int32_t(ComponentType::Any) + 1;

// Row i describes type id i.
extern const std::array<ComponentTypeInfo, kComponentTypeCount>& ComponentRegistry;

struct ComponentDescriptor;

// The component classes hand their descriptors in at start-up, before any graph is loaded.
void componentRegistryRegister(std::initializer_list<const ComponentDescriptor*> descriptors);
// A factory for one row, for components made outside the descriptors.
void componentRegistrySetFactory(ComponentType type, ComponentFactory factory);
// The first row with exactly that type name; null when none matches.
const ComponentTypeInfo* componentRegistryFind(const std::string& typeName);
// Null outside 0 .. 124.
const ComponentTypeInfo* componentRegistryAt(int32_t typeId);
// Type ids of the creatable rows of one kind, in id order.
std::vector<int32_t> componentRegistryListByKind(ComponentKind kind);
// Null, without a message, for an unknown type name, a row without a factory or a failing factory.
EngineComponent* componentRegistryCreate(const std::string& typeName, const std::string& name);
