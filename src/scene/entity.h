#pragma once
#include "core/math.h"

#include <cstdint>
#include <string>

// What an entity is; code holding an Entity* tells cameras and lights apart by it.
enum EntityKind : int32_t
{
    EntityKindObject = 0,
    EntityKindCamera = 1,
    EntityKindLight = 3,
};

// A placed thing: name, Euler rotation in degrees, position, scale and the world matrix built from them.
class Entity
{
  public:
    Entity() = default;
    Entity(const Entity&) = default;
    Entity& operator=(const Entity&) = default;
    virtual ~Entity() = default;

    EntityKind kind = EntityKindObject;
    vec3 rotation = {0, 0, 0};
    vec3 position = {0, 0, 0};
    vec3 scale = {1, 1, 1};
    Matrix world = {};
    vec3 boundsMin = {0, 0, 0};
    vec3 boundsMax = {0, 0, 0};
    std::string name;
};

// world = translation x rotation x scale; cameras and lights also get their projection.
void entSetupTransformation(Entity* entity);

// Inverse of a rotation-plus-translation matrix; exact only for an orthonormal rotation.
Matrix& matrixInverseRigid(const Matrix& m, Matrix& out);
