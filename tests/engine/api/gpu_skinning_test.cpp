/*
 * Skins a small mesh on the GPU through applySkinningPalette and compares positions and normals
 * with the same blend computed on the CPU. The fixture writes rest pose, joint weights and a
 * geometry record into buffers and binds them under the shader's block names. The output holds one
 * copy of the mesh for each card, filled with a marker so that writes to the wrong card show up.
 * Each test passes a palette and a slot, then reads the output buffers back.
 */
#include "asset_shader_test.h"
#include "engine/api/gpu_skinning.h"
#include "gpu_test_helpers.h"

#include <cmath>

namespace
{
// The 33rd vertex is alone in the second group, so rounding the group count down would leave it
// unskinned.
constexpr uint32_t kVertices = 33; // two work groups of 32
constexpr uint32_t kCards = 3;

// Matrices are stored row by row, with the translation in the fourth element of each row.
Matrix translation(float x, float y, float z)
{
    Matrix m;
    mat4Identity(&m);
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// 90 degrees about z, then a lift by 2.
Matrix turnAndLift()
{
    // Maps (x, y, z) to (-y, x, z + 2): the point (4, 0, 0) goes to (0, 4, 2), and the normal (0,
    // 1, 0) to (-1, 0, 0).
    Matrix m = translation(0, 0, 2);
    m.m[0] = 0;
    m.m[1] = -1;
    m.m[4] = 1;
    m.m[5] = 0;
    return m;
}

// w is 1 for points and 0 for normals, which drops the translation.
std::array<float, 3> transform(const Matrix& m, std::array<float, 3> p, float w)
{
    std::array<float, 3> out;
    for (int r = 0; r < 3; r++)
        out[r] = m.m[4 * r] * p[0] + m.m[4 * r + 1] * p[1] + m.m[4 * r + 2] * p[2] + m.m[4 * r + 3] * w;
    return out;
}

GpuBufferHandle* floatBuffer(const char* name, const std::vector<float>& values)
{
    GpuBufferHandle* buffer = gpubufferCreate(name, values.size() * 4);
    gpubufferWrite(buffer, 0, values.size() * 4, values.data());
    return buffer;
}

std::vector<float> floats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A hand-made skinned mesh of 33 vertices on the x axis, normals up (+y), three cards filled with a marker:
// vertex i follows joint 0 (i % 3 == 0), joint 1 (i % 3 == 1) or both halves (i % 3 == 2); vertex 32 has no
// weights at all.
class SkinningTest : public AssetShaderTest
{
  protected:
    void SetUp() override
    {
        AssetShaderTest::SetUp();
        std::vector<float> rest(kVertices * 3, 0.0f), restNormals(kVertices * 3, 0.0f);
        std::vector<uint32_t> bones(kVertices * 4, 0);
        for (uint32_t i = 0; i < kVertices; i++)
        {
            rest[3 * i] = float(i);
            restNormals[3 * i + 1] = 1.0f;
            // Joint k in the low half of word k, its weight in the high half.
            const bool unweighted = i == kVertices - 1;
            // 0xFFFF is full weight and two times 0x8000 an even split. Vertex 32 would fall into
            // the split group because 32 % 3 is 2, so it is tested first.
            const uint32_t weight0 = unweighted ? 0 : i % 3 == 2 ? 0x8000u : 0xFFFFu;
            const uint32_t weight1 = unweighted || i % 3 != 2 ? 0 : 0x8000u;
            // Vertex 4 gets joint 1 at full weight in word 0. Word 1 names joint 1 for every
            // vertex, but its weight is 0 unless the vertex is split.
            bones[4 * i] = (i % 3 == 2 ? 0 : i % 3) | (weight0 << 16);
            bones[4 * i + 1] = 1u | (weight1 << 16);
        }
        std::vector<uint32_t> record(432 / 4, 0);
        // Word 0 of the record is the vertex count and word 3 the number of cards.
        record[0] = kVertices;
        record[2] = (1u << 0) | (1u << 1) | (1u << 5);
        record[3] = kCards;
        // Every card starts at -7, so a component that still reads -7 was not written.
        const std::vector<float> marked(kVertices * 3 * kCards, -7.0f);
        coords = owned(floatBuffer("test:coords", marked));
        normals = owned(floatBuffer("test:normals", marked));
        GpuBufferHandle* recordBuffer = owned(gpubufferCreate("test:record", 432));
        gpubufferWrite(recordBuffer, 0, 432, record.data());
        GpuBufferHandle* bonesBuffer = owned(gpubufferCreate("test:bones", bones.size() * 4));
        gpubufferWrite(bonesBuffer, 0, bones.size() * 4, bones.data());
        GpuBufferHandle* restBuffer = owned(floatBuffer("test:rest", rest));
        GpuBufferHandle* restNormalBuffer = owned(floatBuffer("test:restNormals", restNormals));
        // The Copy blocks hold the rest pose that is read, while VTXCoords and VTXNormals receive
        // the result. Keeping them apart lets the mesh be skinned again from the same start.
        bindings = {{"VTXCoords", {coords, uint32_t(coords->size), 0}},
                    {"VTXNormals", {normals, uint32_t(normals->size), 0}},
                    {"VTXBonesWeights", {bonesBuffer, uint32_t(bonesBuffer->size), 0}},
                    {"VTXCoordsCopy", {restBuffer, uint32_t(restBuffer->size), 0}},
                    {"VTXNormalsCopy", {restNormalBuffer, uint32_t(restNormalBuffer->size), 0}},
                    {"GeometryInformationBuffer", {recordBuffer, 432, 0}}};
    }

    GpuBufferHandle* coords = nullptr;
    GpuBufferHandle* normals = nullptr;
    BufferBindings bindings;
};
} // namespace

TEST_F(SkinningTest, JointsMoveTheirVerticesIntoTheClampedCardOnly)
{
    const std::vector<Matrix> palette = {translation(1, 0, 0), turnAndLift()};
    // Slot 5 of three cards is card 2.
    applySkinningPalette(bindings, kVertices, kCards, 5, palette);
    const std::vector<float> positions = floats(readBack(coords, coords->size));
    const std::vector<float> normalsOut = floats(readBack(normals, normals->size));
    for (uint32_t card = 0; card < 2; card++)
        for (uint32_t k = 0; k < kVertices * 3; k++)
            ASSERT_EQ(positions[card * kVertices * 3 + k], -7.0f) << "card " << card << " was written";

    for (uint32_t i = 0; i < kVertices; i++)
    {
        const std::array<float, 3> p = {float(i), 0, 0}, n = {0, 1, 0};
        // Starts from the joint 0 case. Its matrix only translates, so the normal stays as it was.
        std::array<float, 3> want = transform(palette[0], p, 1), wantNormal = n;
        if (i % 3 == 1)
            want = transform(palette[1], p, 1), wantNormal = transform(palette[1], n, 0);
        if (i % 3 == 2)
        {
            // Vertex 2 at (2, 0, 0) goes to (3, 0, 0) with joint 0 and to (0, 2, 2) with joint 1,
            // so the blend is (1.5, 1, 1).
            const std::array<float, 3> a = transform(palette[0], p, 1), b = transform(palette[1], p, 1);
            const std::array<float, 3> na = transform(palette[0], n, 0), nb = transform(palette[1], n, 0);
            // Blended normals are scaled back to unit length: (0, 1, 0) and (-1, 0, 0) add up to a
            // length of about 1.414. z is left out because neither matrix gives these normals one.
            const float length = std::sqrt((na[0] + nb[0]) * (na[0] + nb[0]) + (na[1] + nb[1]) * (na[1] + nb[1]));
            for (int c = 0; c < 3; c++)
                want[c] = 0.5f * (a[c] + b[c]), wantNormal[c] = (na[c] + nb[c]) / length;
        }
        // Must come after the blend above, because vertex 32 also satisfies i % 3 == 2 and its
        // expected value has to be replaced.
        if (i == kVertices - 1)
            want = p, wantNormal = n; // no weights: the rest pose
        for (int c = 0; c < 3; c++)
        {
            // Card 2 starts after two full cards, at vertex 66 of the buffer.
            EXPECT_NEAR(positions[(2 * kVertices + i) * 3 + c], want[c], 1e-4) << "vertex " << i;
            EXPECT_NEAR(normalsOut[(2 * kVertices + i) * 3 + c], wantNormal[c], 1e-4) << "vertex " << i;
        }
    }
}

TEST_F(SkinningTest, TheSamePaletteGivesTheSameVerticesAndSlotZeroWritesTheFirstCard)
{
    const std::vector<Matrix> palette = {translation(0.25f, -3, 0), turnAndLift()};
    applySkinningPalette(bindings, kVertices, kCards, 0, palette);
    const std::vector<uint8_t> once = readBack(coords, coords->size);
    // A different palette in between overwrites the card. The third run can match the first byte
    // for byte only if it starts from the rest pose and not from the previous output.
    applySkinningPalette(bindings, kVertices, kCards, 0, {translation(9, 9, 9), translation(9, 9, 9)});
    applySkinningPalette(bindings, kVertices, kCards, 0, palette);
    EXPECT_EQ(readBack(coords, coords->size), once);
    const std::vector<float> positions = floats(once);
    // Vertex 0 rests at the origin and follows joint 0, so it lands on that joint's translation.
    EXPECT_FLOAT_EQ(positions[0], 0.25f);
    EXPECT_FLOAT_EQ(positions[1], -3.0f);
    EXPECT_EQ(positions[kVertices * 3], -7.0f); // card 1 untouched

    // The header holds the vertex count and the card; the palette follows it.
    const std::vector<uint8_t> params = readBack(skinningParamsBuffer(), 16 + 64 * 2);
    uint32_t header[4];
    memcpy(header, params.data(), 16);
    EXPECT_EQ(header[0], kVertices);
    EXPECT_EQ(header[1], 0u);
    // The matrices are uploaded exactly as they lie in memory, 64 bytes each, right after the 16
    // byte header.
    EXPECT_EQ(memcmp(params.data() + 16, palette.data(), 128), 0);
    // 16 + 64 x 1024 bytes: the buffer has room for 1024 matrices whatever the palette's size.
    EXPECT_EQ(skinningParamsBuffer()->size, 65552u);
}
