#include "fx/instancing/gpu_generator_records.h"
#include "renderer/modifier_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One expected word of a record: its byte offset and its bits as i32, u32 or f32.
struct Word
{
    size_t offset;
    enum Kind
    {
        I,
        U,
        F
    } kind;
    double value;
};

template <class Record> void expectWords(const Record& record, const std::vector<Word>& words, const std::string& what)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (const Word& w : words)
    {
        ASSERT_LE(w.offset + 4, sizeof(Record)) << what;
        int32_t i;
        uint32_t u;
        float f;
        memcpy(&i, bytes + w.offset, 4);
        memcpy(&u, bytes + w.offset, 4);
        memcpy(&f, bytes + w.offset, 4);
        const std::string at = what + " @" + std::to_string(w.offset);
        if (w.kind == Word::I)
            EXPECT_EQ(i, int32_t(w.value)) << at;
        else if (w.kind == Word::U)
            EXPECT_EQ(u, uint32_t(w.value)) << at;
        else
            EXPECT_FLOAT_EQ(f, float(w.value)) << at;
    }
}

constexpr Word::Kind I = Word::I, U = Word::U, F = Word::F;
} // namespace

TEST(GpuGeneratorRecords, ImageRecordFromCvars)
{
    struct Case
    {
        float replicas[2];
        int32_t columns, rows;
        uint32_t count;
        bool clamped;
    };
    const Case cases[] = {
        {{8, 8}, 8, 8, 64, false},
        {{0, 5}, 1, 5, 5, false},
        {{-3, 5}, 1, 5, 5, false},
        {{1.9f, 2.9f}, 1, 2, 2, false},
        {{1024, 1024}, 1024, 1024, 1048576, false},
        // 65,536 x 65,536 wraps a u32 product to 0; counted in 64 bits it clamps.
        {{65536, 65536}, 65536, 65536, 1048576, true},
        {{3e9f, 3e9f}, 2147483520, 2147483520, 1048576, true},
        {{kNaN, 4}, 1, 4, 4, false},
    };
    for (const Case& c : cases)
    {
        ImageInstancingSettings s;
        s.replicas[0] = c.replicas[0];
        s.replicas[1] = c.replicas[1];
        const ImageInstancingRecord record = imageInstancingRecord(s);
        const std::string what = std::to_string(c.replicas[0]) + "x" + std::to_string(c.replicas[1]);
        EXPECT_EQ(record.columns, c.columns) << what;
        EXPECT_EQ(record.rows, c.rows) << what;
        const GeneratorCount count = imageInstancingCount(record);
        EXPECT_EQ(count.count, c.count) << what;
        EXPECT_EQ(count.clamped, c.clamped) << what;
    }

    ImageInstancingSettings s;
    s.plane = 1;
    s.scaleSampling = 1;
    s.rotationSampling = 0;
    s.colorSampling = 1;
    s.gridPattern = 1;
    s.alignRotationToImage = 0.4f;
    s.dimensions[0] = 20;
    s.dimensions[1] = 5;
    s.baseScale = {1, 2, 3};
    s.scaleFactor = {4, 5, 6};
    s.displacementFactor = {7, 8, 9};
    s.baseRotationDegrees = {90, 0, 180};
    s.rotationFactorDegrees = {45, -180, 360};
    s.colorFactor = 0.5f;
    s.images[ImageColor] = {0, 1, 0.25f, 0.75f};
    s.images[ImageMask] = {1, 0, -1, 2};
    expectWords(imageInstancingRecord(s),
                {{0, U, 0},      {4, I, 1},   {8, I, 0},   {12, I, 1},     {16, U, 0},   {20, I, 1},  {24, I, 1},
                 {28, U, 0},     {32, F, 20}, {36, F, 5},  {40, I, 8},     {44, I, 8},   {48, F, 1},  {56, F, 3},
                 {60, U, 0},     {64, F, 4},  {76, U, 0},  {80, F, 7},     {88, F, 9},   {92, U, 0},  {96, F, 0.5},
                 {100, F, 0},    {104, F, 1}, {108, U, 0}, {112, F, 0.25}, {116, F, -1}, {120, F, 2}, {124, U, 0},
                 {128, F, 0.5},  {132, U, 0}, {136, U, 0}, {140, U, 0},    {144, U, 0},  {148, U, 1}, {152, F, 0.25},
                 {156, F, 0.75}, {160, U, 0}, {164, U, 0}, {168, F, 0},    {172, F, 1},  {176, F, 0}, {188, F, 1},
                 {192, F, 0},    {204, F, 1}, {208, U, 1}, {212, U, 0},    {216, F, -1}, {220, F, 2}},
                "image");
}

TEST(GpuGeneratorRecords, BoxWorldMatrixScalesThenMoves)
{
    const Matrix box = boxWorldMatrix({1, 2, 3}, {4, 5, 6});
    const float expected[16] = {4, 0, 0, 1, 0, 5, 0, 2, 0, 0, 6, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(box.m[i], expected[i]) << i;
}

TEST(GpuGeneratorRecords, GridThreadsAndMaxInstancesCountIn64Bits)
{
    struct Case
    {
        vec3 resolution;
        uint64_t threads;
    };
    const Case grids[] = {
        {{64, 64, 64}, 262144},
        {{0.5f, -2, 3}, 3},
        {{kNaN, 1, 1}, 1},
        // 2048^3 wraps a u32 product to 0.
        {{2048, 2048, 2048}, 8589934592ull},
    };
    for (const Case& c : grids)
        EXPECT_EQ(gridThreads(gridCells(c.resolution)), c.threads) << c.resolution.x;

    struct CountCase
    {
        float asked;
        uint32_t count;
        bool clamped;
    };
    const CountCase counts[] = {
        {100000, 100000, false},  {0, 1, false},         {-5, 1, false},   {1048576, 1048576, false},
        {1048577, 1048576, true}, {5e9f, 1048576, true}, {kNaN, 1, false},
    };
    for (const CountCase& c : counts)
    {
        const GeneratorCount count = maxInstancesCount(c.asked);
        EXPECT_EQ(count.count, c.count) << c.asked;
        EXPECT_EQ(count.clamped, c.clamped) << c.asked;
    }
}

TEST(GpuGeneratorRecords, TraceBouncesRecordAndCount)
{
    const Matrix item = boxWorldMatrix({1, 2, 3}, {1, 1, 1});
    struct Case
    {
        uint32_t sourceCount;
        float bounces;
        uint32_t v, count;
        bool clamped;
    };
    const Case cases[] = {
        {10, 4, 10, 40, false},
        {0, 4, 1, 4, false}, // an empty source counts as one instance
        {10, 0, 10, 10, false},
        {10, -3, 10, 10, false},
        {1048576, 2, 1048576, 1048576, true},
        // 65,536 x 65,536 wraps a u32 product to 0.
        {65536, 65536, 65536, 1048576, true},
    };
    for (const Case& c : cases)
    {
        const TraceBouncesRecord record = traceBouncesRecord(item, c.sourceCount);
        const std::string what = std::to_string(c.sourceCount) + " x " + std::to_string(c.bounces);
        EXPECT_EQ(record.sourceCount, c.v) << what;
        EXPECT_EQ(memcmp(&record.itemMatrix, &item, sizeof(item)), 0) << what;
        const GeneratorCount count = traceBouncesCount(c.bounces, record.sourceCount);
        EXPECT_EQ(count.count, c.count) << what;
        EXPECT_EQ(count.clamped, c.clamped) << what;
    }
}

TEST(GpuGeneratorRecords, DirectionalWindowMapsTheUnitSquareOntoTheLightsWindow)
{
    // diag(8, 4, 100, 1) x T(-0.5, -0.5, 0), row-major with the translation in the fourth column.
    const Matrix window = directionalLightWindow(8, 4, 100);
    const float expected[16] = {8, 0, 0, -4, 0, 4, 0, -2, 0, 0, 100, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(window.m[i], expected[i]) << i;
}

TEST(GpuGeneratorRecords, LightReplicasBoundedBothWays)
{
    struct Case
    {
        float replicas;
        uint32_t count;
        bool clamped;
    };
    const Case cases[] = {
        {1000, 1000, false},       {0, 0, false},         {-1, 0, true},
        {-5e10f, 0, true},         {2e6f, 1048576, true}, {kNaN, 0, false},
        {1048576, 1048576, false},
    };
    for (const Case& c : cases)
    {
        const GeneratorCount count = lightInstancingCount(c.replicas);
        EXPECT_EQ(count.count, c.count) << c.replicas;
        EXPECT_EQ(count.clamped, c.clamped) << c.replicas;
    }
}

TEST(GpuGeneratorRecords, DispatchesStayWithin65535GroupsPerAxis)
{
    struct Case
    {
        uint64_t threads;
        uint32_t x, y;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {64, 1, 1},
        {65, 2, 1},
        {262144, 4096, 1},
        {65535ull * 64, 65535, 1},
        // One more group than fits on x: a second row over y.
        {65535ull * 64 + 1, 65535, 2},
        {8589934592ull, 65535, 2049},
        // Beyond 65,535 x 65,535 groups the dispatch is cut.
        {~0ull >> 1, 65535, 65535},
    };
    for (const Case& c : cases)
    {
        const DispatchGroups groups = dispatchGroupsFor(c.threads);
        EXPECT_EQ(groups.x, c.x) << c.threads;
        EXPECT_EQ(groups.y, c.y) << c.threads;
        if (c.threads && c.y < 65535)
        {
            EXPECT_GE(uint64_t(groups.x) * groups.y * 64, c.threads) << c.threads << " covers every thread";
        }
    }
}
