/*
 * Checks that a model survives the trip through lwoEncodeMessage and lwoDecodeMessage, and that a
 * damaged one is refused with a fitting error. Each case starts from the same sound quad and may
 * spoil the model before encoding or the bytes after it, which separates contents that disagree
 * from a message that cannot be parsed. One loop expects either an exact copy or a refusal that
 * leaves the receiver without meshes. A last step sends a failure report in place of a model.
 */
#include "scene/lwo_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// A quad of four vertices with normals and colours, as an importer that went right sends it.
LwoModel quadModel()
{
    LwoModel model;
    model.hasNormals = model.hasColours = true;
    LwoMesh& mesh = model.meshes.emplace_back();
    mesh.material = "paint";
    mesh.doubleSided = true;
    // Four vertices of three floats make 12 values, and normals and colours must have the same
    // length. Valid indices are 0 to 3.
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    mesh.colours = mesh.normals;
    mesh.triangles = {0, 1, 2, 0, 2, 3};
    return model;
}
} // namespace

// The parent takes nothing from an importer's answer until every count, size and index agrees: an importer that
// went wrong without dying must not make it copy past its buffers.
TEST(LwoMessageTest, AnswersWithBadCountsOrIndicesAreRefused)
{
    const struct
    {
        const char* name;
        // Changes the model before encoding. Setting positions[7] to 3e7, for example, moves the y
        // of vertex 2, as 7 = 3 * 2 + 1, so the error names vertex 2.
        std::function<void(LwoModel&)> spoil;
        // Changes the encoded bytes. The offsets in the table hold only for this quad and an empty
        // error text: the mesh count starts at byte 1 + 8 + 2 + 8 = 19 and the sidedness sits at
        // byte 52, so a longer material name would move the latter.
        std::function<void(std::string&)> cut;
        const char* error; // null: taken as it was sent
    } cases[] = {
        {"sound", [](LwoModel&) {}, nullptr, nullptr},
        {"index past the vertices", [](LwoModel& m) { m.meshes[0].triangles[4] = 4; }, nullptr,
         "a triangle index 4 past its 4 vertices"},
        {"short normals", [](LwoModel& m) { m.meshes[0].normals.resize(9); }, nullptr,
         "normals that do not match its positions"},
        {"long colours", [](LwoModel& m) { m.meshes[0].colours.resize(15); }, nullptr,
         "colours that do not match its positions"},
        {"colours it says it lacks", [](LwoModel& m) { m.hasColours = false; }, nullptr,
         "colours that do not match its positions"},
        {"partial triangle", [](LwoModel& m) { m.meshes[0].triangles.pop_back(); }, nullptr, "a partial triangle"},
        {"partial position", [](LwoModel& m) { m.meshes[0].positions.pop_back(); }, nullptr, "a partial position"},
        {"no meshes", [](LwoModel& m) { m.meshes.clear(); }, nullptr, "the importer sent no meshes"},
        {"no vertices", [](LwoModel& m) { m.meshes[0] = LwoMesh(); }, nullptr, "the importer sent no vertices"},
        {"cut short", [](LwoModel&) {}, [](std::string& b) { b.pop_back(); }, "the importer's answer is garbled"},
        {"trailing bytes", [](LwoModel&) {}, [](std::string& b) { b += "x"; }, "the importer's answer is garbled"},
        // The mesh count sits after the flag, the error text, two flags and the dropped-face count.
        {"mesh count past the bytes", [](LwoModel&) {},
         [](std::string& b) { b.replace(1 + 8 + 2 + 8, 8, std::string(8, '\x7f')); },
         "the importer's answer is garbled"},
        {"vector length past the bytes", [](LwoModel&) {},
         [](std::string& b) { b.replace(1 + 8 + 2 + 8 + 8 + 8 + 5 + 12 + 1, 8, std::string(8, '\xff')); },
         "the importer's answer is garbled"},
        // The sidedness follows the material's name and diffuse colour.
        {"sidedness other than one or two sides", [](LwoModel&) {},
         [](std::string& b) { b[1 + 8 + 2 + 8 + 8 + 8 + 5 + 12] = 2; }, "the importer's answer is garbled"},
        {"vertex past the range", [](LwoModel& m) { m.meshes[0].positions[7] = 3e7f; }, nullptr,
         "mesh 0 vertex 2 lies at (1, 30000000, 0), farther than 10000000 from the origin on an axis"},
        {"vertex not a number", [](LwoModel& m) { m.meshes[0].positions[0] = NAN; }, nullptr,
         "mesh 0 vertex 0 lies at (nan, 0, 0), which is not a point in space"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LwoModel sent = quadModel();
        c.spoil(sent);
        std::string message = lwoEncodeMessage(true, sent, "");
        if (c.cut)
            c.cut(message);
        LwoModel received;
        // Three stale meshes make leftovers visible: success must leave exactly one mesh, and a
        // refusal none.
        received.meshes.resize(3); // whatever it held before goes
        std::string error;
        const bool accepted = lwoDecodeMessage(message, received, error);
        if (!c.error)
        {
            EXPECT_TRUE(accepted) << error;
            EXPECT_EQ(error, "");
            ASSERT_EQ(received.meshes.size(), 1u);
            const LwoMesh& mesh = received.meshes[0];
            EXPECT_EQ(mesh.material, "paint");
            EXPECT_TRUE(mesh.doubleSided);
            EXPECT_EQ(mesh.positions, sent.meshes[0].positions);
            EXPECT_EQ(mesh.normals, sent.meshes[0].normals);
            EXPECT_EQ(mesh.colours, sent.meshes[0].colours);
            EXPECT_EQ(mesh.triangles, sent.meshes[0].triangles);
            EXPECT_TRUE(received.hasNormals && received.hasColours);
            continue;
        }
        EXPECT_FALSE(accepted);
        // Looks for a part of the text only, so the decoder may put details around it.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(received.meshes.empty());
    }
    LwoModel received;
    std::string error;
    // With the flag false the message is well formed but reports a failure: decoding still returns
    // false, and the importer's text comes out unchanged.
    EXPECT_FALSE(lwoDecodeMessage(lwoEncodeMessage(false, LwoModel(), "it holds no meshes"), received, error));
    EXPECT_EQ(error, "it holds no meshes");
}
