// Indirect argument records built on the GPU from counts that only the GPU knows. One entry per program;
// every entry runs as a single work group and writes only inside the ranges it was given.
//
// Parameter words shared by the entries: x the record index in the output range, y the source word (or the
// surface / value the entry reads), z the elements per counted item, w the divisor (draws) or the work-group
// size (dispatches). The instance count is the first word of the instance parameters.

#include <shaders/geometry_information.glsl>

#define INDIRECT_MAX_GROUPS 65535u

uint indirectScaled(uint count, uint multiplier, uint divisor)
{
    return (count * multiplier + max(divisor, 1u) - 1u) / max(divisor, 1u);
}

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER)
uniform BuildDrawIndirectFromBufferParamsBuffer
{
    uvec4 buildParams;
};
readonly buffer DrawIndirectSourceBuffer
{
    uint drawSourceWords[];
};
#endif

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER) || \
    defined(MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY) ||                                         \
    defined(MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY)
uniform DrawIndirectInstanceParamsBuffer
{
    uvec4 instanceParams;
};
#endif

#if defined(MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY)
uniform DispatchIndirectInstanceParamsBuffer
{
    uvec4 instanceParams;
};
buffer DispatchIndirectParamsBuffer
{
    uint dispatchWords[];
};

void writeDispatch(uint threads, uint groupSize)
{
    if (dispatchWords.length() < 3)
        return;
    dispatchWords[0] = min(indirectScaled(threads, 1u, groupSize), INDIRECT_MAX_GROUPS);
    dispatchWords[1] = 1u;
    dispatchWords[2] = 1u;
}
#endif

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER) || \
    defined(MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY)
buffer DrawElementsIndirectParamsBuffer
{
    uint drawElementsWords[];
};

// {index count, instance count, first index, vertex offset, first instance}
void writeDrawElements(uint record, uint indexCount, uint firstIndex)
{
    uint at = record * 5u;
    if (at + 5u > uint(drawElementsWords.length()))
        return;
    drawElementsWords[at] = indexCount;
    drawElementsWords[at + 1u] = instanceParams.x;
    drawElementsWords[at + 2u] = firstIndex;
    drawElementsWords[at + 3u] = 0u;
    drawElementsWords[at + 4u] = 0u;
}
#endif

#if defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY)
buffer DrawArraysIndirectParamsBuffer
{
    uint drawArraysWords[];
};

// {vertex count, instance count, first vertex, first instance}
void writeDrawArrays(uint record, uint vertexCount)
{
    uint at = record * 4u;
    if (at + 4u > uint(drawArraysWords.length()))
        return;
    drawArraysWords[at] = vertexCount;
    drawArraysWords[at + 1u] = instanceParams.x;
    drawArraysWords[at + 2u] = 0u;
    drawArraysWords[at + 3u] = 0u;
}
#endif

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER)
uint sourceCount()
{
    return buildParams.y < uint(drawSourceWords.length()) ? drawSourceWords[buildParams.y] : 0u;
}
#endif

#if defined(MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY) || \
    defined(MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY)
readonly buffer DrawIndirectGeometryInformationParamsBuffer
{
    GeometryRecord drawGeometry;
};
#endif

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER)
layout(local_size_x = 1) in;
void MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER()
{
    writeDrawElements(buildParams.x, indirectScaled(sourceCount(), buildParams.z, buildParams.w), 0u);
}
#endif

#if defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER)
layout(local_size_x = 1) in;
void MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER()
{
    writeDrawArrays(buildParams.x, indirectScaled(sourceCount(), buildParams.z, buildParams.w));
}
#endif

#if defined(MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY)
layout(local_size_x = GEOMETRY_MAX_SURFACES) in;

uniform BuildDrawTrianglesIndirectFromGeometryInformationParamsBuffer
{
    uvec4 buildParams; // z: the last surface
};

// One invocation per surface of the record. Surfaces whose triangles lie in the GPU-only pool start after those
// of the surfaces before them; others have an index buffer each.
void MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY()
{
    uint surface = gl_LocalInvocationID.x;
    if (surface > buildParams.z)
        return;
    uint firstIndex = 0u;
    if (drawGeometry.indexInPool != 0u)
    {
        firstIndex = drawGeometry.indexBase;
        for (uint s = 0u; s < surface; s++)
            firstIndex += drawGeometry.triangleCounts[s] * 3u;
    }
    writeDrawElements(surface, drawGeometry.triangleCounts[surface] * 3u, firstIndex);
}
#endif

#if defined(MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY)
layout(local_size_x = 1) in;

uniform BuildDrawPointsIndirectFromGeometryInformationParamsBuffer
{
    uvec4 buildParams; // x: the record
};

void MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY()
{
    writeDrawArrays(buildParams.x, drawGeometry.vertexCount);
}
#endif

#if defined(MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER)
layout(local_size_x = 1) in;

uniform BuildDispatchIndirectFromBufferParamsBuffer
{
    uvec4 buildParams;
    uvec4 buildReserved[2];
};
readonly buffer DispatchIndirectSourceBuffer
{
    uint dispatchSourceWords[];
};

// Threads: the source's count times the instance count times z, in groups of w.
void MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER()
{
    uint count = buildParams.y < uint(dispatchSourceWords.length()) ? dispatchSourceWords[buildParams.y] : 0u;
    writeDispatch(count * instanceParams.x * buildParams.z, buildParams.w);
}
#endif

#if defined(MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY)
layout(local_size_x = 1) in;

uniform BuildDispatchIndirectFromTransformedGeometryParamsBuffer
{
    uvec4 buildParams; // y: the instance whose faces are processed
};

// One 16-word location record per instance of the ray-trace partition; word 0 holds the instance's
// transformed face count.
readonly buffer TransformedDataLocationBuffer
{
    uint locationWords[];
};

void MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY()
{
    uint at = buildParams.y * 16u;
    uint faces = at < uint(locationWords.length()) ? locationWords[at] : 0u;
    writeDispatch(faces * instanceParams.x * buildParams.z, buildParams.w);
}
#endif
