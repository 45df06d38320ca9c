/*
 * Checks the parameter record that the ray tracing partition hands to shaders, word by word at
 * fixed byte offsets. One partition with distinctive values goes through each factory function,
 * and the resulting record is flattened to a map from offset to word and compared with a sparse
 * table. A second test covers the rule that decides when a bounding box is needed.
 */
#include "engine/api/gpu_capacities.h"
#include "renderer/raytrace_partition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace
{
// The record as words, so that each column can be compared at the byte offsets the shaders read.
std::map<uint32_t, uint32_t> wordsAt(const TransformGeometryParams& p)
{
    // 36 words make 144 bytes, so the record must be at least that large. Copying the bytes keeps
    // float columns as raw bit patterns.
    uint32_t words[36];
    memcpy(words, &p, sizeof(words));
    std::map<uint32_t, uint32_t> out;
    for (uint32_t i = 0; i < 36; i++)
        out[i * 4] = words[i];
    return out;
}

// Gives the bit pattern of a float, so that it can stand beside integer words in the expected
// table.
uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
} // namespace

TEST(TransformGeometryParams, EachColumnFillsItsWords)
{
    RaytracePartition partition;
    partition.instanceCount = 5;
    partition.surfacesSinceTransform = 2;
    partition.automaticBounds = 1;
    partition.bounds[2][0] = -4.0f;
    partition.bounds[3][2] = 7.5f;
    // Read from the live limits, so the expected words follow the configured capacities.
    const uint32_t vertices = uint32_t(gpuCapacities.partitionVertexLimit);
    const uint32_t nodes = uint32_t(gpuCapacities.partitionNodeLimit);

    struct Column
    {
        const char* name;
        TransformGeometryParams params;
        std::map<uint32_t, uint32_t> expected; // offsets not listed are 0
    };
    // The compute arguments after the partition land at separate offsets: surface at 80, voxelize
    // at 40, reflect at 44, the next number at 48 and the last flag at 60. In the bounding box
    // record, bounds rows are 16 bytes apart starting at 80: row 2 column 0 is at 80 + 32 = 112,
    // and row 3 column 2 at 80 + 48 + 8 = 136.
    const Column columns[] = {
        {"compute, reflecting surface 3",
         TransformGeometryParams::forCompute(partition, 3, false, true, 9, true),
         {{0, 3},
          {4, 2},
          {8, 2},
          {16, vertices},
          {20, nodes},
          {32, 5},
          {36, 2},
          {44, 1},
          {48, 9},
          {60, 1},
          {76, 1},
          {80, 3}}},
        {"compute, voxelizing without normals",
         TransformGeometryParams::forCompute(partition, 0, true, false, 2, false),
         {{0, 3}, {4, 2}, {8, 2}, {16, vertices}, {20, nodes}, {32, 5}, {36, 2}, {40, 1}, {48, 2}, {76, 1}}},
        {"draw",
         TransformGeometryParams::forDraw(partition, true),
         {{0, 3}, {4, 2}, {8, 2}, {16, vertices}, {20, nodes}, {32, 5}, {60, 1}}},
        {"bounding box",
         TransformGeometryParams::forBoundingBox(partition),
         {{32, 5}, {64, 1}, {68, 1}, {112, bits(-4.0f)}, {136, bits(7.5f)}}},
        {"draw-indirect, ray tracer",
         TransformGeometryParams::forDrawIndirect(partition, true, false),
         {{32, 5}, {44, 1}}},
        {"draw-indirect, voxelizer",
         TransformGeometryParams::forDrawIndirect(partition, false, true),
         {{32, 5}, {40, 1}}},
    };
    for (const Column& c : columns)
    {
        // Unlisted offsets are filled with 0 first, so a value written to a wrong word fails as
        // surely as a missing one.
        std::map<uint32_t, uint32_t> expected;
        for (uint32_t offset = 0; offset < 144; offset += 4)
            expected[offset] = 0;
        for (const auto& [offset, value] : c.expected)
            expected[offset] = value;
        EXPECT_EQ(wordsAt(c.params), expected) << c.name;
    }
}

TEST(TransformGeometryParams, NeedsABoxWhenReflectingOrVoxelizingIntoAnAutomaticBox)
{
    RaytracePartition partition;
    struct Case
    {
        bool voxelize, reflect;
        uint8_t automaticBounds;
        uint32_t needsBox;
    };
    // Reflecting needs the box even when bounds are not automatic. Voxelizing needs it only with
    // automatic bounds, and automatic bounds alone do not require it.
    const Case cases[] = {{false, true, 0, 1}, {true, false, 1, 1}, {true, false, 0, 0}, {false, false, 1, 0}};
    for (const Case& c : cases)
    {
        partition.automaticBounds = c.automaticBounds;
        EXPECT_EQ(TransformGeometryParams::forCompute(partition, 0, c.voxelize, c.reflect, 0, false).needsBox,
                  c.needsBox)
            << c.voxelize << c.reflect << int(c.automaticBounds);
    }
}
