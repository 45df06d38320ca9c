/*
 * Tests a node that gives the triangles of a mesh vertices of their own, stores a face number with
 * them, and offers three modifier records with parameter buffers. Its inputs fall into two groups:
 * a new source or piece separation rebuilds the mesh and tells the consumers, while the unwrap
 * values leave the mesh alone and reach the GPU through the buffers. PostConfigure has to come
 * before the buffers are used, since it creates them; Process then fills them from the cvars.
 */
#include "fx/geometry/geometry_separate.h"
#include "shaders/modifier_templates.h"

#include "geometry_fixture.h"

#include <algorithm>
#include <cstring>

namespace
{
using GeometrySeparateTest = GeometryGpuTest;

// Two quads that share no vertex: two pieces of two faces each.
GeometryInformation* twoQuads()
{
    GeometryInformation* g = geometryCreate(8, 1, 1024, 1, {vtxCoordsDesc, vtxUV0Desc});
    for (uint32_t v = 0; v < 8; ++v)
    {
        // Vertices 0 to 3 form a unit square and 4 to 7 the same square moved by 3 in x: vertex 6
        // is at (3, 1, 0).
        const float p[3] = {float(v % 4 % 2) + 3.0f * float(v / 4), float(v % 4 / 2), 0.0f};
        memcpy(geometryAttributeElement(g, GeometrySlotCoords, v), p, 12);
    }
    for (uint32_t base : {0u, 4u})
    {
        surfaceAddTriangle(g->surfaces[0], base, base + 1, base + 2);
        // Shares the edge from base + 1 to base + 2 with the triangle before it, which joins the
        // two faces into one piece.
        surfaceAddTriangle(g->surfaces[0], base + 2, base + 1, base + 3);
    }
    return g;
}

// Takes the first words of a buffer, which may be longer than the count; it must not be shorter.
std::vector<uint32_t> words(const std::vector<uint8_t>& bytes, size_t count)
{
    std::vector<uint32_t> out(count);
    memcpy(out.data(), bytes.data(), 4 * count);
    return out;
}

// Gives the float's bit pattern, so that floats and integers can stand in one list of expected
// words.
uint32_t bitsOf(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

void setSource(geometryseparatefx* node, const char* name)
{
    node->objectName.string_value = name;
    // Writing the name does not reach the node by itself; this call makes it look the source up
    // again.
    node->VariableResourceModified(&node->objectName);
}
} // namespace

TEST_F(GeometrySeparateTest, RebuildsTheMeshOnlyWhenItsSourceOrSeparationChanges)
{
    source("quads", twoQuads());
    source("no triangles", geometryCreate(3, 1, 1024, 1, {vtxCoordsDesc}));
    auto* separate = node<geometryseparatefx>("GeometrySeparate", "sep");
    auto* consumer = new InputConsumer("obj", PinTypeObjects);
    appendComponentToCurrentList(consumer);
    consumer->FindInput("obj")->connections.push_back(separate->allOutputs.front()->id);

    setSource(separate, "quads");
    GeometryInformation* built = outputOf(separate);
    ASSERT_NE(built, nullptr);
    // Four triangles with three vertices each; the source had 8 shared ones.
    EXPECT_EQ(built->vertexCount, 12u);
    EXPECT_EQ(consumer->heard, 1);
    // What the mesh renderers read is on the GPU: the face values of both pieces, three vertices each.
    const std::vector<uint32_t> tween =
        words(readBack(geometryFindAttributeBuffer(built, "VTXTweenIdx"), 48), built->vertexCount);
    // The face number sits above the lowest two bits: 2 >> 2 is 0 and 4 >> 2 is 1, repeated for
    // the three vertices of a face.
    EXPECT_EQ(std::vector<uint32_t>(tween.begin(), tween.begin() + 6), (std::vector<uint32_t>{2, 2, 2, 4, 4, 4}));
    // Whichever face starts the second piece, it counts from 0.
    std::vector<uint32_t> second = {tween[6] >> 2, tween[9] >> 2};
    // Entries 6 and 9 are the first vertices of the third and fourth triangles. Sorting makes the
    // check independent of their order.
    std::sort(second.begin(), second.end());
    EXPECT_EQ(second, (std::vector<uint32_t>{0, 1}));

    // The unwrap parameters reach the GPU through the records only.
    separate->unwrapFactor.value.x = 7.0f;
    separate->VariableResourceModified(&separate->unwrapFactor);
    separate->faceIdxFunction.value.x = 3.0f;
    separate->VariableResourceModified(&separate->faceIdxFunction);
    // The same pointer and an unchanged count show that neither value caused a rebuild.
    EXPECT_EQ(outputOf(separate), built);
    EXPECT_EQ(consumer->heard, 1);

    separate->pieceSeparation.value.x = 10.0f;
    separate->VariableResourceModified(&separate->pieceSeparation);
    ASSERT_NE(outputOf(separate), nullptr);
    EXPECT_EQ(consumer->heard, 2);
    const uint32_t* values =
        reinterpret_cast<const uint32_t*>(geometryFindAttributeData(outputOf(separate), "VTXTweenIdx"));
    second = {values[6] >> 2, values[9] >> 2};
    std::sort(second.begin(), second.end());
    // The separation moves the second piece's numbers up by 10, so its faces 0 and 1 become 10 and
    // 11.
    EXPECT_EQ(second, (std::vector<uint32_t>{10, 11}));

    // Nothing to separate: the output is cleared and the consumers are told, as without a source.
    for (const char* name : {"no triangles", "missing"})
    {
        const int32_t heard = consumer->heard;
        setSource(separate, name);
        EXPECT_EQ(outputOf(separate), nullptr) << name;
        EXPECT_TRUE(static_cast<ObjectListResource*>(separate->allOutputs.front()->value)->objects.empty()) << name;
        EXPECT_EQ(consumer->heard, heard + 1) << name;
    }
}

TEST_F(GeometrySeparateTest, BuffersFollowTheCvarsAndKeepTheirNames)
{
    auto* separate = node<geometryseparatefx>("GeometrySeparate", "sep");
    const struct
    {
        const char* pin;
        int32_t kind;
        const char* name;
        ModifierCode* record;
    } records[] = {
        {"vm", PinTypeVertexModifier, "geometryseparatefx/VM/sep", &separate->vm},
        {"mf1", PinTypeModifierFactor, "geometryseparatefx/MF1/sep", &separate->mf1},
        {"mf2", PinTypeModifierFactor, "geometryseparatefx/MF2/sep", &separate->mf2},
    };
    for (const auto& r : records)
    {
        const OutputPin* pin = nullptr;
        for (const OutputPin* output : separate->allOutputs)
            pin = output->name == r.pin ? output : pin;
        ASSERT_NE(pin, nullptr) << r.pin;
        // The pin holds the address of the node's own record, so users of the pin see the buffer
        // once it is set there.
        EXPECT_EQ(pin->value, r.record) << r.pin;
        EXPECT_EQ(r.record->type, r.kind) << r.pin;
        EXPECT_EQ(r.record->name, r.name) << r.pin;
        EXPECT_EQ(r.record->paramsBuffer, nullptr) << r.pin; // not configured yet
    }

    separate->PostConfigure();
    for (const auto& r : records)
    {
        ASSERT_NE(r.record->paramsBuffer, nullptr) << r.pin;
        // Compares addresses: the record must refer to the very template registered for this node
        // and pin, not to an equal one.
        EXPECT_EQ(r.record->paramsTemplate, modifierTemplateFind("GeometrySeparate", r.pin)->params) << r.pin;
    }

    const struct
    {
        float unwrapFactor, faceStretching, unwrapSpacing, faceIdxFunction, unwrapFunction;
        // Expected words in the order of the block. Functions are integers, so 4.7 becomes 4,
        // while the other values are the bits of a float. The unwrap factor and spacing appear in
        // both vm and mf2, so one cvar has to reach two buffers.
        std::vector<uint32_t> vm, mf1, mf2;
    } cases[] = {
        // The defaults; functions are "Override".
        {0.5f, 1, 1, 1, 1, {bitsOf(0.5f), bitsOf(1), bitsOf(1), 0}, {1}, {1, bitsOf(0.5f), bitsOf(1)}},
        // "Multiply" and "Keep"; an enum value is truncated.
        {3, 2, 0.25f, 4.7f, 0, {bitsOf(3), bitsOf(2), bitsOf(0.25f), 0}, {4}, {0, bitsOf(3), bitsOf(0.25f)}},
    };
    for (const auto& c : cases)
    {
        separate->unwrapFactor.value.x = c.unwrapFactor;
        separate->faceStretching.value.x = c.faceStretching;
        separate->unwrapSpacing.value.x = c.unwrapSpacing;
        separate->faceIdxFunction.value.x = c.faceIdxFunction;
        separate->unwrapFunction.value.x = c.unwrapFunction;
        RenderList list;
        separate->Process(&list, Timestep{});
        // The node draws nothing itself; Process is called for the buffers it fills.
        EXPECT_TRUE(list.items.empty());
        const std::vector<uint32_t>* expected[] = {&c.vm, &c.mf1, &c.mf2};
        for (size_t i = 0; i < 3; ++i)
        {
            // Every field the template declares is filled, and nothing else is written.
            const PackOutcome outcome = packOutcome(separate->RecordParams(i));
            EXPECT_EQ(outcome.faults, "") << records[i].pin;
            EXPECT_EQ(outcome.unwritten, "") << records[i].pin;
            GpuBufferHandle* buffer = records[i].record->paramsBuffer;
            ASSERT_EQ(buffer->size, 16u); // a std140 block is read whole
            // Just the listed words are compared. For mf1 that is one of the four words in its 16
            // bytes.
            EXPECT_EQ(words(readBack(buffer, buffer->size), expected[i]->size()), *expected[i]) << records[i].pin;
        }
    }

    // Renaming moves the exported object only; the records keep the name they were given.
    source("quads", twoQuads());
    setSource(separate, "quads");
    separate->exportFlag.value.x = 1.0f;
    EXPECT_FALSE(separate->IsOnDemand());
    // The export flag registers nothing until the node is configured again.
    separate->PostConfigure();
    ASSERT_NE(get_by_name("geometryseparatefx/sep/Object"), nullptr);
    separate->name = "renamed";
    separate->OnRenamed();
    EXPECT_EQ(get_by_name_type("geometryseparatefx/renamed/Object", PinTypeObjects),
              separate->allOutputs.front()->value);
    EXPECT_EQ(currentRegistry->resources.count("geometryseparatefx/sep/Object"), 0u);
    // Renaming must leave these names alone, although they contain the node's old name.
    for (const auto& r : records)
        EXPECT_EQ(r.record->name, r.name) << r.pin;
}
