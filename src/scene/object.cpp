/*
 * Makes objects around new, given or no geometry, and tears down an object along with its
 * geometry.
 */
#include "scene/object.h"

#include "core/log.h"
#include "scene/geometry_information.h"

Object* objectCreateWithGeometry(int32_t vertexCount, int32_t surfaceCount,
                                 const std::vector<VertexAttributeDesc>& layout)
{
    // Checked before the casts below, which would turn -1 into 4294967295; counts of zero pass.
    if (vertexCount < 0 || surfaceCount < 0)
    {
        LOG_ERROR("objectCreateWithGeometry", __LINE__, "invalid counts: %d vertices, %d surfaces", vertexCount,
                  surfaceCount);
        return nullptr;
    }
    Object* object = new Object();
    object->geometry = geometryCreate(uint32_t(vertexCount), 1, 1024, uint32_t(surfaceCount), layout);
    return object;
}

Object* objectCreateFromGeometry(GeometryInformation* geometry)
{
    Object* object = new Object();
    object->geometry = geometry;
    float bounds[6] = {0, 0, 0, 0, 0, 0};
    // A snapshot: the copied bounds do not follow later edits of the vertices by themselves.
    geometryComputeBounds(geometry, bounds);
    object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    return object;
}

Object* objectCreateEmpty() { return new Object(); }

void objectDestroyWithGeometry(Object* object)
{
    if (!object)
        return;
    // Goes first, as the pointer is read from the object.
    geometryDestroy(object->geometry);
    delete object;
}
