#version 460
// Poses one card of a skinned geometry: position and normal of every vertex are the weighted sum of its rest
// pose (the "Copy" attributes, card 0) moved by up to four joints of the palette. A vertex whose weights sum
// to zero keeps its rest pose. Buffers too short for the vertex count are left alone.

#include <shaders/geometry_information.glsl>

layout(local_size_x = 32) in;

#define SKINNING_MAX_JOINTS 1024u
#define SEMANTIC_COORDS 0u
#define SEMANTIC_NORMALS 1u
#define SEMANTIC_BONES_WEIGHTS 5u

readonly buffer ApplySkinningParamsBuffer
{
    uint skinVertexCount;
    uint skinCardSlot;
    uint skinReserved0;
    uint skinReserved1;
    vec4 skinJointRows[]; // four rows a joint, row-major
};

readonly buffer GeometryInformationBuffer
{
    GeometryRecord skinGeometry;
};

readonly buffer VTXBonesWeights
{
    uint boneWords[]; // a vertex: four words of joint k (low 16 bits) and its weight k (high 16 bits)
};
readonly buffer VTXCoordsCopy
{
    float restCoords[];
};
readonly buffer VTXNormalsCopy
{
    float restNormals[];
};
buffer VTXCoords
{
    float coords[];
};
buffer VTXNormals
{
    float normals[];
};

bool hasSemantic(uint semantic)
{
    return (skinGeometry.attributeMask & (1u << semantic)) != 0u;
}

vec3 loadVec3(uint base, bool normal)
{
    return normal ? vec3(restNormals[base], restNormals[base + 1u], restNormals[base + 2u])
                  : vec3(restCoords[base], restCoords[base + 1u], restCoords[base + 2u]);
}

vec4 jointRow(uint joint, uint row)
{
    return skinJointRows[min(joint, SKINNING_MAX_JOINTS - 1u) * 4u + row];
}

void main()
{
    uint vertex = gl_GlobalInvocationID.x;
    uint count = skinVertexCount;
    uint target = (skinCardSlot * count + vertex) * 3u;
    if (vertex >= count || !hasSemantic(SEMANTIC_COORDS) || !hasSemantic(SEMANTIC_BONES_WEIGHTS) ||
        uint(boneWords.length()) < count * 4u || uint(restCoords.length()) < count * 3u ||
        uint(coords.length()) < target + 3u)
        return;

    uint joints[4];
    vec4 weights;
    for (int k = 0; k < 4; k++)
    {
        vec2 pair = unpackUnorm2x16(boneWords[vertex * 4u + uint(k)]);
        joints[k] = boneWords[vertex * 4u + uint(k)] & 0xFFFFu;
        weights[k] = pair.y;
    }
    float total = weights.x + weights.y + weights.z + weights.w;

    bool withNormals = hasSemantic(SEMANTIC_NORMALS) && uint(restNormals.length()) >= count * 3u &&
                       uint(normals.length()) >= target + 3u;
    vec4 restPosition = vec4(loadVec3(vertex * 3u, false), 1.0);
    vec3 restNormal = withNormals ? loadVec3(vertex * 3u, true) : vec3(0.0);
    vec3 position = restPosition.xyz;
    vec3 normal = restNormal;
    if (total > 0.0)
    {
        position = vec3(0.0);
        normal = vec3(0.0);
        for (int k = 0; k < 4; k++)
        {
            float w = weights[k] / total;
            vec4 r0 = jointRow(joints[k], 0u);
            vec4 r1 = jointRow(joints[k], 1u);
            vec4 r2 = jointRow(joints[k], 2u);
            position += w * vec3(dot(r0, restPosition), dot(r1, restPosition), dot(r2, restPosition));
            normal += w * vec3(dot(r0.xyz, restNormal), dot(r1.xyz, restNormal), dot(r2.xyz, restNormal));
        }
    }
    coords[target] = position.x;
    coords[target + 1u] = position.y;
    coords[target + 2u] = position.z;
    if (withNormals)
    {
        normal = dot(normal, normal) > 0.0 ? normalize(normal) : restNormal;
        normals[target] = normal.x;
        normals[target + 1u] = normal.y;
        normals[target + 2u] = normal.z;
    }
}
