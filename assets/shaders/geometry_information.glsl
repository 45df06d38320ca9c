// The GPU record of a geometry ("GeometryInformationBuffer"), 432 bytes. Programs declare their own block
// around it, under the name their host binds it with.
#ifndef GEOMETRY_INFORMATION_GLSL
#define GEOMETRY_INFORMATION_GLSL

#define GEOMETRY_SLOT_COUNT 8
#define GEOMETRY_MAX_SURFACES 64

struct GeometryRecord
{
    uint vertexCount;
    uint surfaceCount;
    uint attributeMask; // bit (semantic AND 31) per attribute
    uint cardCount;
    uint indexBase;   // with indexInPool: the pool word of surface 0's first index
    uint indexInPool; // 1: the surfaces' triangles follow one another in the pool from indexBase
    uint meshPoolBytes;  // pool memory of this mesh, for GPU-allocated geometry
    uint totalPoolBytes; // pool memory in use after this mesh
    uvec4 reserved2;
    uvec4 slots[GEOMETRY_SLOT_COUNT]; // per semantic slot: {offset in words, stride in words, 0, 0}
    uint triangleCounts[GEOMETRY_MAX_SURFACES];
};

#endif
