#include "engine/api/gpu_capacities.h"
#include "fx/geometry/geometry_animation_baker.h"
#include "log_capture.h"
#include "scene/gltf_import.h"
#include "scene/gltf_scene.h"

#include "geometry_fixture.h"

#include <algorithm>
#include <cmath>

namespace
{
using AnimationBakerTest = GeometryGpuTest;
using Times = std::array<float, geometryanimationbakerfx::kCards>;

// n vertices at (k, first + k, 0); one triangle when there are three or more.
GeometryInformation* strip(uint32_t n, float first)
{
    GeometryInformation* g = geometryCreate(n, 1, 1024, 1, {vtxCoordsDesc, vtxAlbedoDesc});
    for (uint32_t v = 0; v < n; ++v)
    {
        const float p[3] = {float(v), first + float(v), 0.0f};
        memcpy(geometryAttributeElement(g, GeometrySlotCoords, v), p, 12);
    }
    if (n >= 3)
        surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
    return g;
}

std::vector<Object*> outputsOf(EngineComponent* baker)
{
    const auto* list = static_cast<const ObjectListResource*>(baker->allOutputs.front()->value);
    return list ? list->objects : std::vector<Object*>{};
}

// The sample column's swing about z: keys every second, +50 degrees at 1 s, -50 at 3 s, 0 at the even seconds,
// turned at constant speed between keys. Skinning reads hundredths of seconds and repeats every 10 s.
float swingDegrees(float skinningTime)
{
    const float seconds = std::fmod(skinningTime * 0.01f, 10.0f);
    const auto key = [](int k) { return k % 4 == 1 ? 50.0f : k % 4 == 3 ? -50.0f : 0.0f; };
    const int k = int(std::floor(seconds));
    return key(k) + (key(k + 1) - key(k)) * (seconds - float(k));
}
} // namespace

TEST(AnimationBakerTimes, CardsStepByTheDeltaAndWrapByTheRepeat)
{
    const struct
    {
        float time, delta, repeat;
        Times expected;
    } cases[] = {
        {1, 0.5f, 4, {1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f}},
        // No wrapping at all with a repeat of 0.
        {2, 1, 0, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        // Keyed below the range: wrapped into [0, repeat) like any other time.
        {-1, 0.25f, 2, {1, 1.25f, 1.5f, 1.75f, 0, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f, 0, 0.25f, 0.5f, 0.75f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bakerCardTimes(c.time, c.delta, c.repeat), c.expected)
            << c.time << " + j x " << c.delta << " repeating every " << c.repeat;
}

TEST_F(AnimationBakerTest, EverySourceObjectGetsSixteenCardsInOrderWhateverTheReplicas)
{
    registryAddObjectsToCurrent("trio", {ownObject(strip(3, 0)), ownObject(strip(4, 10)), ownObject(strip(5, 20))});
    auto* baker = node<geometryanimationbakerfx>("GeometryAnimationBaker", "B");
    auto* consumer = new InputConsumer("obj", PinTypeObjects);
    appendComponentToCurrentList(consumer);
    consumer->FindInput("obj")->connections.push_back(baker->allOutputs.front()->id);
    baker->replicas.value.x = 3;
    baker->exportFlag.value.x = 1;
    useSource(baker, "trio");

    const std::vector<Object*> outputs = outputsOf(baker);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(consumer->heard, 1);
    EXPECT_EQ(get_by_name_type("geometryanimationbakerfx/B/Object", PinTypeObjects), baker->allOutputs.front()->value);
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const GeometryInformation* g = outputs[i]->geometry;
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->cardCount, 16);
        EXPECT_EQ(g->vertexCount, 3 + i);
        EXPECT_EQ(geometryTriangleCount(g), 1);
        EXPECT_TRUE(geometryHasSemantic(g, 2)) << "the whole layout is kept, albedo too";
        EXPECT_EQ(outputs[i]->gltfScene, nullptr);
        // Every card starts as the source: coordinates of card 15 are those of card 0.
        const float* coords = reinterpret_cast<const float*>(geometryFindAttributeData(g, "VTXCoords"));
        EXPECT_EQ(coords[1], 10.0f * float(i));
        EXPECT_EQ(coords[15 * g->vertexCount * 3 + 1], 10.0f * float(i));
    }

    // Without a source the outputs go: emptied, unregistered, consumers told.
    useSource(baker, "none");
    EXPECT_TRUE(outputsOf(baker).empty());
    EXPECT_EQ(get_by_name("geometryanimationbakerfx/B/Object"), nullptr);
    EXPECT_EQ(consumer->heard, 2);
}

TEST_F(AnimationBakerTest, ASourceWhoseCardsExceedTheStorageRangeIsRefusedWithOneLine)
{
    const uint64_t range = gpuCapacities.storageRangeBytes;
    // Three vertices of 12-byte coordinates in 16 cards need 576 bytes.
    gpuCapacities.storageRangeBytes = 575;
    registryAddObjectsToCurrent("pair", {ownObject(strip(3, 0)), ownObject(strip(2, 5))});
    auto* baker = node<geometryanimationbakerfx>("GeometryAnimationBaker", "B");
    const std::string log = capturedLog([&] { useSource(baker, "pair"); });
    gpuCapacities.storageRangeBytes = range;

    const std::vector<Object*> outputs = outputsOf(baker);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0]->geometry, nullptr);
    ASSERT_NE(outputs[1]->geometry, nullptr);
    EXPECT_EQ(outputs[1]->geometry->cardCount, 16);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("<B>: 3 vertices need 576 bytes of \"VTXCoords\" for 16 cards, more than a storage buffer "
                       "binds (575): not baked"),
              std::string::npos)
        << log;
    frame({baker}); // the empty output is passed over
}

// The sample column bends at y = 1.5 by its swing angle; a vertex at height y follows the upper joint with
// weight clamp(y - 1, 0, 1). Its resource also lists simplified copies without a skeleton.
TEST_F(AnimationBakerTest, CardJOfABakedColumnHoldsThePoseAtItsTime)
{
    ASSERT_TRUE(loadGltfScene("models/column.glb"));
    auto* baker = node<geometryanimationbakerfx>("GeometryAnimationBaker", "B");
    baker->time.value.x = 50;
    baker->timeDelta.value.x = 30;
    baker->timeRepeat.value.x = 400;
    const char* column = "column.glb/mesh/0/column";
    useSource(baker, column);
    const std::vector<Object*> sources = static_cast<ObjectListResource*>(get_by_name(column))->objects;
    const std::vector<Object*> outputs = outputsOf(baker);
    ASSERT_EQ(outputs.size(), sources.size());

    frame({baker});
    const Times times = bakerCardTimes(50, 30, 400);
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const GeometryInformation* g = outputs[i]->geometry;
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(outputs[i]->gltfScene, nullptr) << "the skeleton is lent for the task only";
        const uint32_t n = g->vertexCount;
        const std::vector<uint8_t> bytes = readBack(geometryFindAttributeBuffer(g, "VTXCoords"), 16ull * n * 12);
        const float* posed = reinterpret_cast<const float*>(bytes.data());
        const float* rest =
            reinterpret_cast<const float*>(geometryFindAttributeData(sources[i]->geometry, "VTXCoords"));
        // The column's levels of detail have no skeleton: every card keeps the rest pose.
        const bool skinned = sources[i]->gltfScene != nullptr;
        EXPECT_EQ(skinned, i == 0);
        for (uint32_t j = 0; j < 16; ++j)
        {
            const float angle = skinned ? swingDegrees(times[j]) * 0.017453292f : 0.0f;
            for (uint32_t v = 0; v < n; ++v)
            {
                const float x = rest[3 * v], y = rest[3 * v + 1], z = rest[3 * v + 2];
                const float w = std::clamp(y - 1.0f, 0.0f, 1.0f);
                const float bentX = std::cos(angle) * x - std::sin(angle) * (y - 1.5f);
                const float bentY = std::sin(angle) * x + std::cos(angle) * (y - 1.5f) + 1.5f;
                const float* p = posed + 3 * (j * n + v);
                EXPECT_NEAR(p[0], (1 - w) * x + w * bentX, 2e-3f) << "object " << i << " card " << j << " vertex " << v;
                EXPECT_NEAR(p[1], (1 - w) * y + w * bentY, 2e-3f) << "object " << i << " card " << j << " vertex " << v;
                EXPECT_NEAR(p[2], z, 1e-4f) << "object " << i << " card " << j << " vertex " << v;
            }
        }
    }
}
