#pragma once
#include "core/non_assignable.h"
#include "scene/entity.h"
#include "scene/geometry_information.h"

#include <vector>

struct GltfScene;

// Renderable geometry in a scene. The geometry is not owned: destroying the object leaves it alive.
class Object : public Entity, public NonAssignable
{
  public:
    Object() = default;

    GeometryInformation* geometry = nullptr;
    GltfScene* gltfScene = nullptr; // skins and animations of the imported file, if any
};

// Null when the counts are negative. The bounds stay zero until the caller fills the geometry.
Object* objectCreateWithGeometry(int32_t vertexCount, int32_t surfaceCount,
                                 const std::vector<VertexAttributeDesc>& layout);
Object* objectCreateFromGeometry(GeometryInformation* geometry);
Object* objectCreateEmpty();
// Frees the object and the geometry it was made with, for objects that own theirs (read from a file).
void objectDestroyWithGeometry(Object* object);
