/*
 * Defines the ids, kinds and rows that describe component types, and the functions that register,
 * look up and create them. One macro list yields both the ComponentType enum and the table of
 * stored id and name pairs; the ComponentRow constructor checks itself against that table while
 * compiling. A ComponentRegistration passes descriptors to componentRegistryRegister, which stores
 * each accepted one as a ComponentTypeInfo in a shared map. Code then reads rows through
 * ComponentRegistry or the find functions, and hands a type name to componentRegistryCreate.
 * Static initialisers in other files must not count on seeing a full table, since registration may
 * still be under way.
 */
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

class EngineComponent;
struct ComponentDescriptor;

// Groups rows for componentRegistryListByKind. The compile-time row check compares id and type
// name but not the kind, so a row given another kind still builds and its type moves to that
// kind's list.
enum class ComponentKind : int32_t
{
    // The numbers are written out so that moving or inserting a line does not shift the ones after
    // it.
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

// The types stored files name, each with the id and the type name (its identifier here) that files hold: both
// stay as they are for good. The enum names these ids for code; a type added later gives a free id in its
// descriptor (`ComponentType{125}`) and needs no entry here. Every row a descriptor writes is checked against
// this list when it is compiled.
#define QV_STORED_COMPONENT_TYPES(X)                                                                                   \
    X(Sceneplayer, 0)                                                                                                  \
    X(Meshrenderer, 1)                                                                                                 \
    X(Object, 2)                                                                                                       \
    X(DestroyModifier, 3)                                                                                              \
    X(Raytracer, 4)                                                                                                    \
    X(Voxelizer, 5)                                                                                                    \
    X(Light, 6)                                                                                                        \
    X(ShadowmapCapture, 7)                                                                                             \
    X(Camera, 8)                                                                                                       \
    X(Null, 9)                                                                                                         \
    X(Multiplexer, 10)                                                                                                 \
    X(GlobalParticles, 11)                                                                                             \
    X(ParticleContainer, 12)                                                                                           \
    X(ParticleAccelerator, 13)                                                                                         \
    X(ParticleEmitterPrimitive, 14)                                                                                    \
    X(ParticleEmitterGeometry, 15)                                                                                     \
    X(ParticleEmitterInstances, 16)                                                                                    \
    X(ParticleEmitterScreen, 17)                                                                                       \
    X(ParticleRendererInstanced, 18)                                                                                   \
    X(ParticleRendererBlended, 19)                                                                                     \
    X(ParticleRendererRibbon, 20)                                                                                      \
    X(ParticleRendererTrails, 21)                                                                                      \
    X(ParticleModifierVelocity, 22)                                                                                    \
    X(ParticleModifierColorize, 23)                                                                                    \
    X(ParticleModifierCurl, 24)                                                                                        \
    X(ParticleModifierNoiseKill, 25)                                                                                   \
    X(ParticleModifierKill, 26)                                                                                        \
    X(ParticleModifierPrimitiveConstraint, 27)                                                                         \
    X(ParticleModifierSwirl, 28)                                                                                       \
    X(ParticleModifierGeometryAttractor, 29)                                                                           \
    X(ParticleModifierAttractor, 30)                                                                                   \
    X(ParticleModifierAlongPath, 31)                                                                                   \
    X(ValueWave, 32)                                                                                                   \
    X(ValueLinear, 33)                                                                                                 \
    X(ValueManual, 34)                                                                                                 \
    X(ValueNoise, 35)                                                                                                  \
    X(ValueMultiplyAdd, 36)                                                                                            \
    X(ValueQuantize, 37)                                                                                               \
    X(Replicator, 38)                                                                                                  \
    X(InstancingGeometry, 39)                                                                                          \
    X(InstancingLight, 40)                                                                                             \
    X(InstancingImage, 41)                                                                                             \
    X(InstancingVoxelizer, 42)                                                                                         \
    X(InstancingParticles, 43)                                                                                         \
    X(InstancingTraceBounces, 44)                                                                                      \
    X(InstancingPath, 45)                                                                                              \
    X(InstancingManual, 46)                                                                                            \
    X(InstancingRibbon, 47)                                                                                            \
    X(InstancingVolume, 48)                                                                                            \
    X(TextObject, 49)                                                                                                  \
    X(Primitive, 50)                                                                                                   \
    X(Material, 51)                                                                                                    \
    X(PostCustom, 52)                                                                                                  \
    X(PostCustomExternal, 53)                                                                                          \
    X(PostTonemap, 54)                                                                                                 \
    X(PostAberration, 55)                                                                                              \
    X(PostDisplace, 56)                                                                                                \
    X(PostGlow, 57)                                                                                                    \
    X(PostSimpleImage2D, 58)                                                                                           \
    X(PostDepthOfField, 59)                                                                                            \
    X(PostScreenshot, 60)                                                                                              \
    X(PostColorMixer, 61)                                                                                              \
    X(OutputBuffer, 62)                                                                                                \
    X(RaymarchProcedural, 63)                                                                                          \
    X(VertexModifierNoise, 64)                                                                                         \
    X(VertexModifierTwist, 65)                                                                                         \
    X(VertexModifierCustom, 66)                                                                                        \
    X(VertexModifierUV, 67)                                                                                            \
    X(VertexModifierDisplace, 68)                                                                                      \
    X(VertexModifierTextureDisplace, 69)                                                                               \
    X(VertexModifierGerstnerWaves, 70)                                                                                 \
    X(VertexModifierColorize, 71)                                                                                      \
    X(VertexModifierQuantize, 72)                                                                                      \
    X(TextureGeneratorKinect, 73)                                                                                      \
    X(TextureGeneratorCustom, 74)                                                                                      \
    X(TextureGeneratorLoopback, 75)                                                                                    \
    X(TextureGenerator4PointRamp, 76)                                                                                  \
    X(TextureGeneratorMaskFromDepth, 77)                                                                               \
    X(TextureGeneratorMaskFromTags, 78)                                                                                \
    X(TextureGeneratorFromNormal, 79)                                                                                  \
    X(TextureGeneratorFromDepth, 80)                                                                                   \
    X(SceneGroup, 81)                                                                                                  \
    X(InstanceModifierRandomizer, 82)                                                                                  \
    X(InstanceModifierRandomizer2, 83)                                                                                 \
    X(InstanceModifierFactorToColor, 84)                                                                               \
    X(InstanceModifierFactorToScale, 85)                                                                               \
    X(InstanceModifierFactorToFlipbook, 86)                                                                            \
    X(InstanceModifierLookAt, 87)                                                                                      \
    X(TexProcessCustom, 88)                                                                                            \
    X(TexProcessMerge, 89)                                                                                             \
    X(GeometryMirror, 90)                                                                                              \
    X(GeometrySubdivide, 91)                                                                                           \
    X(GeometryRebuildNormals, 92)                                                                                      \
    X(GeometryCopyDeform, 93)                                                                                          \
    X(GeometryInstantiate, 94)                                                                                         \
    X(GeometryCreateAttribute, 95)                                                                                     \
    X(GeometrySeparate, 96)                                                                                            \
    X(GeometryAnimationBaker, 97)                                                                                      \
    X(GeometryTraceBounces, 98)                                                                                        \
    X(ResourceTexture, 99)                                                                                             \
    X(ResourcImageBuffer, 100)                                                                                         \
    X(ModifierFactorMulAdd, 101)                                                                                       \
    X(ModifierFactorClamp, 102)                                                                                        \
    X(ModifierFactorNoise, 103)                                                                                        \
    X(ModifierFactorWrap, 104)                                                                                         \
    X(ModifierFactorWaveTransfer, 105)                                                                                 \
    X(ModifierFactorCurveTransfer, 106)                                                                                \
    X(ModifierFactorDistanceRadial, 107)                                                                               \
    X(ModifierFactorDistancePlane, 108)                                                                                \
    X(ModifierFactorInstanceID, 109)                                                                                   \
    X(ModifierFactorHash, 110)                                                                                         \
    X(ModifierFactorQuantizePosition, 111)                                                                             \
    X(ModifierFactorRangeRemap, 112)                                                                                   \
    X(ModifierFactorNormal, 113)                                                                                       \
    X(ModifierFactorFromCustom, 114)                                                                                   \
    X(ModifierFactorFromColor, 115)                                                                                    \
    X(ModifierFactorFromPosition, 116)                                                                                 \
    X(ModifierFactorSet, 117)                                                                                          \
    X(ModifierFactorAbsolute, 118)                                                                                     \
    X(ModifierFactorUseWorldPosition, 119)                                                                             \
    X(ModifierFactorUseLocalPosition, 120)                                                                             \
    X(ModifierFactorFrustumCull, 121)                                                                                  \
    X(OperatorMulAdd, 122)                                                                                             \
    X(Invalid, 123)                                                                                                    \
    X(Any, 124)

// The fixed underlying type lets a descriptor write ComponentType{125} for an id without an
// enumerator, and makes the casts to the registry's int32_t keys lossless. A value of this type
// does not prove that a row exists: componentRegistryAt gives null for an id that nothing has
// registered or seeded.
enum class ComponentType : int32_t
{
// Turns X(Light, 6) into the enumerator Light = 6 with a trailing comma, which an enum accepts
// after its last entry too.
#define QV_COMPONENT_TYPE_ENUM(name, id) name = id,
    // Two list entries with one id would compile here, as enumerators may share a value. The clash
    // shows when a row with that id is written: it can match the name of one entry at most, and
    // keepsStoredIdAndName then fails on the other.
    QV_STORED_COMPONENT_TYPES(QV_COMPONENT_TYPE_ENUM)
#undef QV_COMPONENT_TYPE_ENUM
};

// One entry of the list in a form that constant evaluation can loop over; an enum alone offers
// neither its names nor a way to walk them.
struct StoredComponentType
{
    ComponentType type;
    const char* typeName;
};

// Comes from the same list as the enum, so an entry cannot be in one and lacking in the other.
// X(Light, 6) becomes the pair of ComponentType::Light and the text Light. Since the name is
// stringised, changing an entry's spelling changes the key that graph files are matched by, not
// just an identifier.
inline constexpr StoredComponentType kStoredComponentTypes[] = {
#define QV_STORED_COMPONENT_TYPE(name, id) {ComponentType::name, #name},
    QV_STORED_COMPONENT_TYPES(QV_STORED_COMPONENT_TYPE)
#undef QV_STORED_COMPONENT_TYPE
};

namespace component_rows
{
// Does the work of std::strcmp, which cannot run in constant evaluation. Both pointers must be
// non-null and lead to terminated strings. Case counts: Light and light differ.
constexpr bool sameText(const char* a, const char* b)
{
    // Stops at the first difference or at the end of a. If b is the shorter one, its terminator is
    // the difference, so neither string is read past its end.
    while (*a && *a == *b)
        ++a, ++b;
    // The characters at the stop are equal only when both strings ended together. For Light and
    // LightX the loop stops after five steps and compares the terminator with X, which gives
    // false.
    return *a == *b;
}

// A type keeps its stored id and name: a stored id goes with its stored name, and a stored name with its id.
constexpr bool keepsStoredIdAndName(ComponentType type, const char* typeName)
{
    // An entry must match on both sides or on neither. Id 6 with the name Light passes. Id 6 with
    // Lamp fails at the Light entry because the id matches alone, and id 125 with Light fails
    // there because the name matches alone. Id 125 with a name outside the list matches no entry
    // and passes.
    for (const StoredComponentType& stored : kStoredComponentTypes)
        if ((stored.type == type) != sameText(stored.typeName, typeName))
            return false;
    return true;
}
} // namespace component_rows

// A type's registry row: its id, its type name (the key in graph files; compared exactly), its kind and the name
// the editor shows. Written only where it is compiled, so a row that renames or renumbers a stored type does
// not build.
struct ComponentRow
{
    // Being consteval, a call with these four arguments has to be a constant expression, so the
    // strings have to be constants such as literals. The registry relies on that: it stores the
    // pointers without copying the text. Copying a finished row is ordinary and may happen at run
    // time, which is how rows get into the map.
    consteval ComponentRow(ComponentType type, const char* typeName, ComponentKind kind, const char* displayName)
        : type(type), typeName(typeName), kind(kind), displayName(displayName)
    {
        // Reaching the throw during constant evaluation is a compile error, so this is a build
        // check and not an exception that running code could catch.
        if (!component_rows::keepsStoredIdAndName(type, typeName))
            throw "a stored component type keeps its id and its type name";
    }

    ComponentType type;
    const char* typeName;
    ComponentKind kind;
    // For display alone: registration does not compare it and no lookup here uses it, so two rows
    // may share one.
    const char* displayName;
};

// Makes a component of the row's class with its pins and its cvar branch; null on failure.
using ComponentFactory = EngineComponent* (*)(const std::string& name);

// What the registry holds for a type. It is an aggregate, so initialisers list the base row first,
// then factory, then descriptor; leaving out the last two gives a row that can be found but not
// created. The rows sit in a std::map, whose nodes do not move, so a pointer from
// componentRegistryFind or componentRegistryAt stays valid while others are added, until that row
// is erased.
struct ComponentTypeInfo : ComponentRow
{
    // A copy taken at registration; replacing it leaves the descriptor's own factory unchanged.
    // Test it before calling, as componentRegistryCreate does.
    ComponentFactory factory = nullptr;              // none for the stored types without a class
    // Points at the registered object itself, not at a copy, so the descriptor must live as long
    // as its row. Null for the rows seeded without a class.
    const ComponentDescriptor* descriptor = nullptr; // the registered one
};

// The registered rows by type id, in id order.
class ComponentRows
{
  public:
    using Map = std::map<int32_t, ComponentTypeInfo>;
    // Wraps the map's iterator so that a loop gets rows and not pairs of id and row; the id is
    // still in the row's type. It has what a range-based for needs and declares none of the
    // iterator traits that standard algorithms may ask for.
    class Iterator
    {
      public:
        explicit Iterator(Map::const_iterator at) : at(at) {}
        const ComponentTypeInfo& operator*() const { return at->second; }
        // Steps to the row with the next greater id in the table, which may skip numbers: as
        // seeded, 3 is followed by 11.
        Iterator& operator++()
        {
            ++at;
            return *this;
        }
        // Compares the wrapped iterators. C++20 derives the != that a range-based for uses from
        // it.
        bool operator==(const Iterator&) const = default;

      private:
        Map::const_iterator at;
    };

    // The row of a registered id (std::out_of_range for any other).
    const ComponentTypeInfo& operator[](size_t typeId) const;
    Iterator begin() const;
    Iterator end() const;
    // Counts the rows, including those without a factory; it is not a bound for ids. Before any
    // registration it is 8, with ids such as 2, 11 and 124, so an index loop from 0 to size()
    // would throw at 0. Walk the rows with begin and end instead.
    size_t size() const;
};
// Holds no data: its members reach the shared map in the source file, so a copy of it would show
// the same rows. Being constexpr it needs no start-up code of its own and can be used from static
// initialisers, though it then shows just the types registered so far.
inline constexpr ComponentRows ComponentRegistry{};

// Adds the descriptor's row with its factory; refused (false, nothing changed) when its id or its type name is
// taken. Types register themselves through a ComponentRegistration next to their descriptors.
bool componentRegistryRegister(const ComponentDescriptor& descriptor);
// The row with exactly that type name; null when none matches.
const ComponentTypeInfo* componentRegistryFind(const std::string& typeName);
// Null for an id no type has.
const ComponentTypeInfo* componentRegistryAt(int32_t typeId);
// Type ids of the creatable rows of one kind, in id order.
std::vector<int32_t> componentRegistryListByKind(ComponentKind kind);
// Null, without a message, for an unknown type name, a row without a factory or a failing factory.
EngineComponent* componentRegistryCreate(const std::string& typeName, const std::string& name);

// Registers descriptors when the program starts, from a static object next to them. A refused one ends the
// program: two types claiming one id or one type name would make every file that names them ambiguous.
struct ComponentRegistration
{
    // Takes descriptors that are separate objects. The pointers must not be null, and while the
    // list itself may be a temporary, the descriptors it points to must outlive their rows. They
    // are registered in list order, and the first refused one ends the program before the rest are
    // tried.
    ComponentRegistration(std::initializer_list<const ComponentDescriptor*> descriptors);
    // Takes an array of descriptors. The address of each element goes into its row, so the array
    // must have static storage; a span over a local array would leave the rows with dangling
    // descriptor pointers. Explicit, so an array does not turn into a registration by accident.
    explicit ComponentRegistration(std::span<const ComponentDescriptor> descriptors);
};
