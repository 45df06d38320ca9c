#include "fx/scene/gltf_graph_import.h"
#include "fx/scene/mesh_renderer.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "scene/gltf_import.h"
#include "scene/primitive_meshes.h"
#include "tools/model_writers.h"

#include "scene_drawing_fixture.h"
#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// The drawing scene with the sphere drawn by a mesh renderer instead: the sphere's object is registered as
// the first level of "ball" (a small box far below the ground is the second), and the primitive itself stays
// out of the scene.
class MeshDrawingTest : public SceneDrawingTest
{
  protected:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        group->childInput->connections.pop_back();
        std::erase(player->FindInput("fx")->connections, output(sphere, "obj")->id);
        // Coarse enough that its wireframe leaves gaps at this size.
        sphere->subdivisions1.value.x = 1.0f;
        sphere->PostConfigure();
        Object* coarse = ownObject(primitiveCubeSplitFaces({vtxCoordsDesc, vtxNormalsDesc}, 0.1f, 1));
        coarse->position = {0, 0, 0};
        registryAddObjectsToCurrent("ball", {sphere->object, coarse});
        mesh = static_cast<meshrendererfx*>(create("Meshrenderer", "mesh"));
        mesh->objectName.string_value = "ball";
        mesh->position.value = {centre.x, centre.y, centre.z, 0};
        mesh->VariableResourceModified(&mesh->objectName);
        mesh->PostConfigure();
        mesh->materialSlots[0].diffuse.value = {1, 0, 0, 1};
        group->childInput->connections.push_back(mesh->entityOutput->id);
    }

    size_t redPixels(const std::vector<uint8_t>& frame) const
    {
        size_t count = 0;
        for (size_t i = 0; i < frame.size(); i += 4)
            count += frame[i] > frame[i + 1] + 40;
        return count;
    }

    meshrendererfx* mesh = nullptr;
};
} // namespace

TEST_F(MeshDrawingTest, ImportedMeshIsLitCastsAShadowAndKeepsItWhenHidden)
{
    ASSERT_EQ(mesh->ResolveObject(0), sphere->object);
    EXPECT_TRUE(mesh->GetSurfaceIds().empty()); // no surface has reached a partition
    std::vector<uint8_t> frame = render();
    frame = render();
    const float lit = brightness(frame, litSide), dark = brightness(frame, darkSide);
    EXPECT_GT(lit, 60.0f) << "the light does not reach the mesh";
    EXPECT_GT(lit, dark + 40.0f) << "the side away from the light is as bright as the lit side";
    const float inShadow = brightness(frame, shadowed), inLight = brightness(frame, open);
    EXPECT_GT(inLight, inShadow + 40.0f) << "no shadow under the mesh";
    const vec3 red = colour(frame, front);
    EXPECT_GT(red.x, red.y + 40.0f) << "the mesh does not show its slot's colour";
    EXPECT_NE(mesh->geometryStats.string_value.find("Faces:   "), std::string::npos);

    mesh->shadowCast.value.x = 0.0f;
    frame = render();
    EXPECT_GT(brightness(frame, shadowed), inShadow + 40.0f) << "\"shadow cast\" off still casts";

    mesh->shadowCast.value.x = 1.0f;
    mesh->hidden.value.x = 1.0f;
    frame = render();
    EXPECT_LT(brightness(frame, shadowed), inLight - 40.0f) << "a hidden mesh lost its shadow";
    const vec3 grey = colour(frame, front);
    EXPECT_LT(grey.x - grey.y, 10.0f) << "a hidden mesh is drawn";
}

TEST_F(MeshDrawingTest, ASlotTurnedInvisibleIsNeitherDrawnNorShadowed)
{
    render();
    const float inShadow = brightness(render(), shadowed);
    mesh->materialSlots[0].visible.value.x = 0.0f;
    const std::vector<uint8_t> frame = render();
    EXPECT_GT(brightness(frame, shadowed), inShadow + 40.0f) << "an invisible surface still casts its shadow";
    const vec3 grey = colour(frame, front);
    EXPECT_LT(grey.x - grey.y, 10.0f) << "an invisible surface is drawn";
}

// Modifiers place vertices in model space: the model's inverse reaches them, here turning a lift in the world
// into the model's own.
TEST_F(MeshDrawingTest, AVertexModifierSeesTheInverseOfTheModel)
{
    render();
    const vec3 lifted = {front.x, front.y + 1.5f, front.z};
    auto* lift = new ModifierStandIn(
        "lift", PinTypeVertexModifier,
        "\n\n{\n\tvtx_input.pos += mat3(cs_transforms.mat_local_to_model_inv) * vec3(0.0, 1.5, 0.0);\n}\n\n");
    appendComponentToCurrentList(lift);
    mesh->FindInput("vm")->connections.push_back(lift->allOutputs.front()->id);
    mesh->PostConfigure();
    render();
    const std::vector<uint8_t> frame = render();
    const vec3 left = colour(frame, front), arrived = colour(frame, lifted);
    EXPECT_LT(left.x - left.y, 10.0f) << "the mesh is still where it was";
    EXPECT_GT(arrived.x - arrived.y, 40.0f) << "the mesh is not where the modifier moved it";
}

TEST_F(MeshDrawingTest, LevelsOfDetailClampToTheListAndWireframeDrawsLines)
{
    const std::pair<float, size_t> levels[] = {{0.0f, 0}, {1.9f, 1}, {5.0f, 1}, {-3.0f, 0}};
    for (const auto& [lod, index] : levels)
        EXPECT_EQ(mesh->ResolveObject(int32_t(lod)),
                  static_cast<ObjectListResource*>(get_by_name_type("ball", PinTypeObjects))->objects[index])
            << lod;
    render();
    const size_t solid = redPixels(render());
    ASSERT_GT(solid, 50u);
    mesh->wireframe.value.x = 1.0f;
    const size_t lines = redPixels(render());
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, solid * 3 / 4) << "wireframe fills the triangles";
    mesh->wireframe.value.x = 0.0f;
    mesh->lodForRendering.value.x = 5.0f; // the tiny box far below: nothing red in view
    EXPECT_LT(redPixels(render()), solid / 4);
}

TEST_F(MeshDrawingTest, ALinkedObjectListWinsOverTheNameAndOtherValuesAreIgnored)
{
    ASSERT_TRUE(mesh->ConnectInput("obj", output(sphere, "obj")->id));
    mesh->OnInputChanged(mesh->FindInput("obj")->id);
    EXPECT_EQ(mesh->ResolveObject(3), sphere->object); // the primitive's list holds one object
    mesh->FindInput("obj")->connections = {output(light, "light")->id};
    EXPECT_EQ(mesh->ResolveObject(0), nullptr);
}

TEST_F(MeshDrawingTest, ImportedSceneIsAGroupOfLinkedMeshRenderersWithTheirNodesOwnTransforms)
{
    // A mesh node below an empty node that moves it far away; the mesh node itself is lifted and turned 90
    // degrees about z.
    GltfWriter gltf;
    const int32_t position = gltf.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    gltf.add("materials", {{"name", "leaf"}, {"doubleSided", true}});
    gltf.add("meshes", {{"name", "tri"},
                        {"primitives", nlohmann::json::array({{{"attributes", {{"POSITION", position}}},
                                                               {"indices", gltf.addIndices({0, 1, 2})},
                                                               {"material", 0}}})}});
    const float half = std::sqrt(0.5f);
    gltf.add("nodes", {{"translation", {50, 0, 0}}, {"children", {1}}});
    gltf.add("nodes", {{"mesh", 0}, {"translation", {0, 1, 0}}, {"rotation", {0, 0, half, half}}});
    ScopedTempDir folder;
    writeTextFile(folder.path / "assets/nested.gltf", gltf.text());
    dataSetBasePath("assets/");
    const size_t before = currentComponents->size();
    ASSERT_TRUE(graph_load_scene("nested.gltf"));
    dataSetBasePath(QV_TEST_ASSET_DIR);

    ASSERT_EQ(currentComponents->size(), before + 2);
    EngineComponent* imported = (*currentComponents)[before];
    auto* renderer = dynamic_cast<meshrendererfx*>((*currentComponents)[before + 1]);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(imported->name, "nested.gltf"); // no scene: named after the file, roots are the parentless nodes
    EXPECT_TRUE(imported->collapsed);
    EXPECT_EQ(imported->childInput->connections, std::vector<int32_t>{renderer->entityOutput->id});
    EXPECT_EQ(renderer->objectName.string_value, "nested.gltf/mesh/0/tri");
    ASSERT_NE(renderer->ResolveObject(0), nullptr);
    EXPECT_TRUE(renderer->materialSlots[0].doublesided.isOn()); // the material's sides
    const Matrix m = renderer->BuildTransform();
    EXPECT_NEAR(m.m[3], 0.0f, 1e-6f); // the empty parent's move is not taken
    EXPECT_NEAR(m.m[7], 1.0f, 1e-6f);
    EXPECT_NEAR(m.m[4], 1.0f, 1e-5f); // x turns into y, as the node's own rotation does
    EXPECT_NEAR(m.m[0], 0.0f, 1e-5f);
}

TEST_F(MeshDrawingTest, ImportedSampleColumnDraws)
{
    mesh->hidden.value.x = 1.0f; // the ball leaves the view
    mesh->shadowCast.value.x = 0.0f;
    render();
    const std::vector<uint8_t> empty = render();
    const size_t before = currentComponents->size();
    ASSERT_TRUE(graph_load_scene("models/column.glb"));
    EngineComponent* imported = (*currentComponents)[before];
    EXPECT_EQ(imported->name, "column"); // the default scene's name
    ASSERT_EQ(imported->childInput->connections.size(), 1u);
    group->childInput->connections.push_back(imported->entityOutput->id);
    render();
    const std::vector<uint8_t> drawn = render();
    size_t changed = 0;
    for (size_t i = 0; i < drawn.size(); i += 4)
        changed += std::abs(int(drawn[i]) - int(empty[i])) + std::abs(int(drawn[i + 1]) - int(empty[i + 1])) > 30;
    EXPECT_GT(changed, 40u) << "the column does not show";
}

// A geometry of two cards: the ball where it stands, then the ball sunk far below the ground. Each instance draws
// the card its flipbook entry picks; an entry past the last card draws the last.
TEST_F(MeshDrawingTest, EachInstanceDrawsTheCardItsFlipbookEntryPicks)
{
    GeometryInformation* cards = geometryCloneWithCards(sphere->object->geometry, 2);
    float* coords = reinterpret_cast<float*>(geometryFindAttributeData(cards, "VTXCoords"));
    for (uint32_t v = 0; v < cards->vertexCount; ++v)
        coords[3 * (cards->vertexCount + v) + 1] -= 100.0f;
    registryAddObjectsToCurrent("cards", {ownObject(cards)});
    mesh->objectName.string_value = "cards";
    mesh->VariableResourceModified(&mesh->objectName);
    mesh->materialSlots[0].diffuse.value = {1, 0, 0, 1}; // the new object's surfaces start with their defaults
    auto* copies = new OffsetInstances({0.0f});
    appendComponentToCurrentList(copies);
    mesh->FindInput("inst")->connections.push_back(copies->allOutputs.front()->id);
    mesh->OnInputChanged(mesh->FindInput("inst")->id);

    const struct
    {
        uint32_t card;
        bool shown;
    } cases[] = {{0, true}, {1, false}, {7, false}, {0, true}};
    for (const auto& c : cases)
    {
        gpubufferWrite(copies->set->flipbookCards, 0, 4, &c.card);
        render();
        const vec3 seen = colour(render(), front);
        EXPECT_EQ(seen.x > seen.y + 40.0f, c.shown) << "card " << c.card;
    }
}

// A card in the air seen from above by the camera and the light. Turned upside down it shows them its back: a
// single-sided surface is then neither drawn nor shadowed, and one whose file says double-sided (its slot takes
// that when the renderer is pointed at it) is both, lit from the side the camera sees.
TEST_F(MeshDrawingTest, ADoubleSidedSurfaceIsDrawnAndShadowedFromBehind)
{
    const struct
    {
        const char* name;
        bool upsideDown, doubleSided, shown;
    } cases[] = {
        {"upright", false, false, true},
        {"upright, double-sided", false, true, true},
        {"upside down", true, false, false},
        {"upside down, double-sided", true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeometryInformation* card = primitivePlane({vtxCoordsDesc, vtxNormalsDesc}, 1.6f, 1, false, true);
        if (c.upsideDown)
        {
            float* normals = reinterpret_cast<float*>(geometryFindAttributeData(card, "VTXNormals"));
            for (uint32_t i = 0; i < card->vertexCount * 3; ++i)
                normals[i] = -normals[i];
            const Surface* surface = card->surfaces[0];
            for (uint32_t t = 0; t < surface->triangleCount; ++t)
                std::swap(surfaceTrianglePtr(surface, t)[1], surfaceTrianglePtr(surface, t)[2]);
        }
        card->surfaces[0]->doubleSided = c.doubleSided;
        registryAddObjectsToCurrent(c.name, {ownObject(card)});
        mesh->objectName.string_value = c.name;
        // Configured as a graph file loads it, the slot keeps the value the file saved...
        mesh->materialSlots[0].doublesided.value.x = c.doubleSided ? 0.0f : 1.0f;
        mesh->PreConfigure();
        mesh->PostConfigure();
        EXPECT_NE(mesh->materialSlots[0].doublesided.isOn(), c.doubleSided);
        // ...and pointed at the model, it takes the model's sidedness with its colours.
        mesh->materialSlots[0].doublesided.value.x = c.doubleSided ? 0.0f : 1.0f;
        mesh->VariableResourceModified(&mesh->objectName);
        EXPECT_EQ(mesh->materialSlots[0].doublesided.isOn(), c.doubleSided);
        mesh->materialSlots[0].diffuse.value = {1, 0, 0, 1};
        render();
        const std::vector<uint8_t> frame = render();
        const vec3 middle = colour(frame, centre);
        EXPECT_EQ(middle.x > middle.y + 40.0f, c.shown) << middle.x << " " << middle.y;
        if (c.shown)
        {
            EXPECT_GT(middle.x, 60.0f) << "the card is drawn unlit";
        }
        const float inShadow = brightness(frame, shadowed), inLight = brightness(frame, open);
        EXPECT_EQ(inLight > inShadow + 40.0f, c.shown) << inShadow << " " << inLight;
    }
}

// A graph written without material slots (by hand) draws the model's own material: a red, double-sided glTF card
// seen from behind is red, drawn and shadowed. Each value the graph stores still wins over the model's.
TEST_F(MeshDrawingTest, ValuesAGraphDoesNotStoreForASlotComeFromTheModel)
{
    // The card turned away from the camera, as a glTF file with the material.
    GeometryInformation* card =
        ownObject(primitivePlane({vtxCoordsDesc, vtxNormalsDesc}, 1.6f, 1, false, true))->geometry;
    std::vector<float> positions(card->vertexCount * 3), normals(card->vertexCount * 3);
    memcpy(positions.data(), geometryFindAttributeData(card, "VTXCoords"), positions.size() * 4);
    memcpy(normals.data(), geometryFindAttributeData(card, "VTXNormals"), normals.size() * 4);
    for (float& n : normals)
        n = -n;
    std::vector<uint32_t> indices;
    const Surface* surface = card->surfaces[0];
    for (uint32_t t = 0; t < surface->triangleCount; ++t)
    {
        const uint32_t* triangle = surfaceTrianglePtr(surface, t);
        indices.insert(indices.end(), {triangle[0], triangle[2], triangle[1]});
    }
    GltfWriter gltf;
    const int32_t position = gltf.addFloats(positions, "VEC3");
    const int32_t normal = gltf.addFloats(normals, "VEC3");
    gltf.add("materials", {{"name", "paint"},
                           {"doubleSided", true},
                           {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}, {"metallicFactor", 0.25}}}});
    gltf.add("meshes",
             {{"name", "card"},
              {"primitives", nlohmann::json::array({{{"attributes", {{"POSITION", position}, {"NORMAL", normal}}},
                                                     {"indices", gltf.addIndices(indices)},
                                                     {"material", 0}}})}});
    ScopedTempDir folder;
    writeTextFile(folder.path / "assets/card.gltf", gltf.text());
    dataSetBasePath("assets/");
    ASSERT_TRUE(loadGltfScene("card.gltf"));
    dataSetBasePath(QV_TEST_ASSET_DIR);
    group->childInput->connections.pop_back(); // the ball leaves the scene

    // What a graph stores for the node: its variables as a fresh node saves them, with slot 0 edited.
    auto storedVariables = [this](const std::function<void(nlohmann::json & materials)>& edit)
    {
        auto* fresh = static_cast<meshrendererfx*>(create("Meshrenderer", "fresh"));
        fresh->objectName.string_value = "card.gltf/mesh/0/card";
        fresh->position.value = {centre.x, centre.y, centre.z, 0};
        nlohmann::json variables = nlohmann::json::parse(CvarTreeToString(fresh->GetCvarBranch()));
        for (nlohmann::json& child : variables["children"])
            if (child["branch_name"] == "materials")
                edit(child);
        std::erase(*currentComponents, fresh);
        return variables;
    };
    auto slotVariables = [](nlohmann::json& materials) -> nlohmann::json&
    {
        for (nlohmann::json& slot : materials["children"])
            if (slot["branch_name"] == "Material 0")
                return slot["variables"];
        throw std::runtime_error("no slot 0");
    };
    const struct
    {
        const char* what;
        std::function<void(nlohmann::json&)> edit;
        bool doubleSided, red;
        float metalness;
    } cases[] = {
        {"no slot stored", [](nlohmann::json& materials) { materials.erase("children"); }, true, true, 0.25f},
        {"every value of the slot stored, as saved today", [](nlohmann::json&) {}, false, false, 0.0f},
        {"only the colour stored (blue)",
         [&](nlohmann::json& materials)
         {
             nlohmann::json& variables = slotVariables(materials);
             nlohmann::json colour;
             for (const nlohmann::json& variable : variables)
                 if (variable["name"] == "diffuse")
                     colour = variable;
             colour["value"] = {{"r", 0}, {"g", 0}, {"b", 1}, {"a", 1}};
             variables = nlohmann::json::array({colour});
         },
         true, false, 0.25f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto* node = static_cast<meshrendererfx*>(create("Meshrenderer", "card"));
        resolve_for_component(node, {{node, storedVariables(c.edit)}});
        const MeshMaterialParams& slot = node->materialSlots[0];
        EXPECT_EQ(slot.doublesided.isOn(), c.doubleSided);
        EXPECT_EQ(slot.diffuse.value.x == 1.0f && slot.diffuse.value.y == 0.0f, c.red);
        EXPECT_EQ(slot.metalness.value.x, c.metalness);
        group->childInput->connections.push_back(node->entityOutput->id);
        render();
        const std::vector<uint8_t> frame = render();
        const vec3 middle = colour(frame, centre);
        EXPECT_EQ(std::max(middle.x, middle.z) > middle.y + 40.0f, c.doubleSided) << middle.x << " " << middle.z;
        EXPECT_EQ(middle.x > middle.z + 40.0f, c.red && c.doubleSided) << middle.x << " " << middle.z;
        const float inShadow = brightness(frame, shadowed), inLight = brightness(frame, open);
        EXPECT_EQ(inLight > inShadow + 40.0f, c.doubleSided) << inShadow << " " << inLight;
        group->childInput->connections.pop_back();
    }
}
