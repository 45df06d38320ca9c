/*
 * Tests the material registry and the life of material programs: which built-in roots exist, which
 * program each pass number returns, and how child materials rebuild theirs. Most of it runs
 * through materialGetProgram, which is more than a getter: it builds the geometry program on first
 * request and counts a child's rebuildCountdown down, rebuilding when it reaches zero. The number
 * and order of calls therefore matter in these tests. Edits to defines or override text take
 * effect only at such a rebuild. The lookup test matches log text captured from stdout.
 */
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "gpu_test_helpers.h"
#include "graph/mesh_material_params.h"
#include "material_test_support.h"

#include <cstring>

namespace
{
// The geometry stage expected in every program built for the geometry pass, whatever stage the
// deferred program has.
const char* const kGeometryTransformation = "shaders/geometry_partitioning/0texture_geometry_transformation.gsh";

// An override that paints every surface red through the albedo hook.
const char* const kRedOverride =
    "#define MATERIAL_OVERRIDE_ALBEDO 1\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords,\n"
    "                       vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "    return vec4(1.0, 0.0, 0.0, 1.0);\n"
    "}\n";

// Runs the work and returns what it wrote to stdout. A failed check inside the work prints there
// too and so lands in the returned text. GoogleTest allows one stdout capture at a time, so calls
// must not be nested.
std::string captured(const std::function<void()>& work)
{
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
}
} // namespace

TEST_F(MaterialTest, BuiltinsAreThirteenRootsWithTwentyOneCompiledPrograms)
{
    // One expected root material. The shadow flag says whether a shadow program must exist, and is
    // tested both ways.
    struct Row
    {
        const char* name;
        int32_t type;
        bool shadow;
        const char* fragment;
        const char* geometry; // empty: none
    };
    const Row rows[] = {
        {"wireframe", 0, true, "shaders/materials/0texture.fsh", ""},
        {"flat", 0, true, "shaders/materials/0texture.fsh", ""},
        {"flat_infinite_plane", 0, true, "shaders/materials/0texture.fsh", ""},
        {"flat_cube_instancing", 0, true, "shaders/materials/0texture.fsh", ""},
        {"flat_line_particle", 0, true, "shaders/materials/0texture.fsh", ""},
        {"flat_ribbon_particle", 0, true, "shaders/materials/0texture.fsh", ""},
        {"flat_quad_instancing", 0, true, "shaders/materials/0texture.fsh", ""},
        {"raytrace_simple", 2, true, "shaders/materials/raytrace_simple.fsh", ""},
        {"raytrace_partitioning", 2, false, "shaders/geometry_partitioning/partition_raytrace.fsh",
         "shaders/geometry_partitioning/partition_geometry.gsh"},
        {"raytrace_partitioning_count", 2, false, "shaders/geometry_partitioning/partition_raytrace.fsh",
         "shaders/geometry_partitioning/partition_geometry.gsh"},
        {"raytrace_partitioning_visualize", 2, false, "shaders/materials/0texture.fsh", ""},
        {"voxelization_partitioning", 2, false, "shaders/geometry_partitioning/partition_voxelize.fsh",
         "shaders/geometry_partitioning/partition_geometry.gsh"},
        {"voxelization_partitioning_visualize", 2, false, "shaders/materials/0texture.fsh", ""},
    };
    // Together with the lookup of each row below, the count shows that the registry holds these
    // names and no others.
    EXPECT_EQ(materialRegistry.size(), 13u);
    int programs = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Material* m = findRootMaterial(row.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, row.type);
        ASSERT_NE(m->deferredProgram, nullptr);
        EXPECT_EQ(m->deferredProgram->errorFlags, 0u);
        EXPECT_EQ(m->deferredProgram->fragment->path, row.fragment);
        // A program without a geometry stage has a null pointer there, which is turned into the
        // empty string the rows use.
        EXPECT_EQ(m->deferredProgram->geometry ? m->deferredProgram->geometry->path : "", row.geometry);
        programs++;
        EXPECT_EQ(m->shadowProgram != nullptr, row.shadow);
        if (m->shadowProgram)
        {
            EXPECT_EQ(m->shadowProgram->errorFlags, 0u);
            EXPECT_EQ(m->shadowProgram->defines.at("SHADOWMAP_PASS"), "1");
            EXPECT_EQ(m->shadowProgram->defines.count("DEFERRED_PASS"), 0u);
            programs++;
        }
    }
    // 13 deferred programs plus the 8 rows whose shadow flag is true.
    EXPECT_EQ(programs, 21);
    // Rows whose defines differ from their neighbours'.
    EXPECT_EQ(findRootMaterial("flat_line_particle")->deferredProgram->defines,
              (ShaderDefines{{"MATERIAL_PROPERTIES_BINDING", "2"}}));
    EXPECT_EQ(findRootMaterial("flat_quad_instancing")->shadowProgram->defines,
              (ShaderDefines{{"SHADOWMAP_PASS", "1"}}));
    EXPECT_EQ(findRootMaterial("raytrace_partitioning_count")->deferredProgram->defines,
              (ShaderDefines{{"INSERT_PASS", "1"},
                             {"LIGHT_PROPERTIES_BINDING", "1"},
                             {"MATERIAL_PROPERTIES_BINDING", "1"},
                             {"PARTITION_RAYTRACE", "1"},
                             {"PARTITION_RAYTRACE_COUNTING_PASS", "1"}}));
    EXPECT_EQ(findRootMaterial("voxelization_partitioning_visualize")->deferredProgram->defines,
              (ShaderDefines{
                  {"DEFERRED_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"VISUALIZE_VOXELIZATION_GRID", "1"}}));
}

TEST_F(MaterialTest, PassesWithoutAProgramGiveNothingAndTheGeometryPassIsBuiltOnDemand)
{
    for (const auto& [name, material] : materialRegistry)
    {
        SCOPED_TRACE(name);
        // The plain numbers are the pass values: 0 deferred, 1 shadow, 3 geometry.
        EXPECT_EQ(materialGetProgram(material, 0), material->deferredProgram);
        EXPECT_EQ(materialGetProgram(material, 1), material->shadowProgram);
        // Pass 3 is left out on purpose: asking for it would build the geometry program, and the
        // check further down that none exists yet would fail.
        for (int32_t pass : {-1, 2, 4, 23})
            EXPECT_EQ(materialGetProgram(material, pass), nullptr) << "pass " << pass;
    }
    EXPECT_EQ(materialGetProgram(findRootMaterial("raytrace_partitioning"), 1), nullptr);
    EXPECT_EQ(materialGetProgram(nullptr, 0), nullptr);

    // The second material already has a geometry stage in its deferred program, so it shows that
    // the geometry pass puts its own stage in that place.
    for (const char* name : {"flat", "voxelization_partitioning"})
    {
        SCOPED_TRACE(name);
        Material* m = findRootMaterial(name);
        // Holds only while nobody has requested pass 3 of this material, so no such request may
        // come earlier in the test.
        ASSERT_EQ(m->geometryProgram, nullptr);
        ShaderProgram* geometry = materialGetProgram(m, 3);
        ASSERT_NE(geometry, nullptr) << "built and compiled";
        EXPECT_EQ(geometry, m->geometryProgram);
        EXPECT_EQ(materialGetProgram(m, 3), geometry) << "built once";
        EXPECT_EQ(geometry->vertex->path, m->deferredProgram->vertex->path);
        EXPECT_EQ(geometry->fragment->path, m->deferredProgram->fragment->path);
        EXPECT_EQ(geometry->geometry->path, kGeometryTransformation);
        // The geometry program takes the deferred defines and swaps the pass marker. Erasing a key
        // that is not there does nothing, so this serves programs without DEFERRED_PASS too.
        ShaderDefines expected = m->deferredProgram->defines;
        expected.erase("DEFERRED_PASS");
        expected["GEOMETRY_PASS"] = "1";
        EXPECT_EQ(geometry->defines, expected);
    }
}

TEST_F(MaterialTest, ChildrenRebuildDuringTheRequestTheirCountdownNames)
{
    Material* root = findRootMaterial("flat");
    Material* child = owned(materialCloneChild(root), materialDestroy);
    EXPECT_EQ(child->name, "flat");
    EXPECT_EQ(child->parent, root);
    // The link goes one way: the child knows its parent, but the root does not list the child.
    EXPECT_TRUE(root->children.empty());
    // The child has a program object of its own from the start, so its defines can be edited
    // without touching the root's.
    EXPECT_NE(child->deferredProgram, root->deferredProgram);
    EXPECT_NE(child->shadowProgram, nullptr);
    EXPECT_FALSE(child->programsOwned);
    // A root without a shadow program gives a child without one.
    EXPECT_EQ(owned(materialCloneChild(findRootMaterial("raytrace_partitioning")), materialDestroy)->shadowProgram,
              nullptr);

    // A component edits the defines of its child, then asks for the rebuild three requests later.
    ShaderProgram* clone = child->deferredProgram;
    // Changing the map compiles nothing by itself; the program is built with the new define only
    // at the rebuild.
    clone->defines["MATERIAL_INFINITE_PLANE"] = "1";
    // The first request lowers the count to 2, the second to 1, and both return the present
    // program. The third reaches 0 and rebuilds before it returns.
    child->rebuildCountdown = 3;
    EXPECT_EQ(materialGetProgram(child, 0), clone);
    EXPECT_EQ(materialGetProgram(child, 0), clone);
    EXPECT_EQ(child->rebuildCountdown, 1u);
    ShaderProgram* rebuilt = materialGetProgram(child, 0);
    EXPECT_EQ(child->rebuildCountdown, 0u);
    EXPECT_TRUE(child->programsOwned);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, clone) << "the rebuild works on programs of the child's own";
    EXPECT_EQ(rebuilt->defines.at("MATERIAL_INFINITE_PLANE"), "1");
    EXPECT_NE(child->geometryProgram, nullptr) << "the rebuild makes the geometry program too";
    // The parent's defines must come through the child's rebuild unchanged, since other users draw
    // with that program.
    EXPECT_EQ(root->deferredProgram->defines.count("MATERIAL_INFINITE_PLANE"), 0u);
}

TEST_F(MaterialTest, OverrideTextsArmTheCountdownAndGoIntoBothPrograms)
{
    Material* child = owned(materialCloneChild(findRootMaterial("flat")), materialDestroy);
    // Unlike the defines above, which need the countdown set by hand, setting a text arms it. The
    // child has no override yet, so the count is 1 and the next request rebuilds.
    materialSetOverrideText(child, kRedOverride);
    EXPECT_EQ(child->rebuildCountdown, 1u) << "a first override goes in at the next request";
    ShaderProgram* deferred = materialGetProgram(child, 0);
    ASSERT_NE(deferred, nullptr);
    // The define's value is the complete override source. One request for the deferred pass is
    // enough to update the shadow program as well.
    EXPECT_EQ(deferred->defines.at("INLINE_MATERIAL_OVERRIDE"), kRedOverride);
    EXPECT_EQ(child->shadowProgram->defines.at("INLINE_MATERIAL_OVERRIDE"), kRedOverride);
    EXPECT_NE(materialGetProgram(child, 1), nullptr);

    // A text equal to the current one leaves the countdown at 0, so a caller may set it again and
    // again without causing rebuilds.
    materialSetOverrideText(child, kRedOverride);
    EXPECT_EQ(child->rebuildCountdown, 0u) << "the same text changes nothing";

    // A broken edit waits 50 requests and then leaves the pass without a program until it is mended.
    const std::string broken = std::string(kRedOverride) + "this does not compile\n";
    materialSetOverrideText(child, broken);
    EXPECT_EQ(child->rebuildCountdown, 50u);
    // 49 requests bring the count from 50 down to 1 and still return the last good program. The
    // 50th, after the loop, rebuilds with the broken text and gets nothing.
    for (int i = 0; i < 49; i++)
        ASSERT_EQ(materialGetProgram(child, 0), deferred) << "request " << i;
    EXPECT_EQ(materialGetProgram(child, 0), nullptr);
    materialSetOverrideText(child, kRedOverride);
    EXPECT_EQ(child->rebuildCountdown, 50u);
    // Skips the wait, so that the next request rebuilds at once.
    child->rebuildCountdown = 1;
    // The same object comes back even after a failed build. The first rebuild already gave the
    // child programs of its own, so later ones reload those in place and the pointer held here
    // stays good.
    EXPECT_EQ(materialGetProgram(child, 0), deferred) << "the program keeps its identity across reloads";

    // An emptied text takes the override out of both programs again.
    materialSetOverrideText(child, "");
    child->rebuildCountdown = 1;
    ASSERT_EQ(materialGetProgram(child, 0), deferred);
    EXPECT_FALSE(deferred->defines.contains("INLINE_MATERIAL_OVERRIDE"));
    EXPECT_FALSE(child->shadowProgram->defines.contains("INLINE_MATERIAL_OVERRIDE"));
}

TEST_F(MaterialTest, LookupsReportMissingNames)
{
    Material* flat = findRootMaterial("flat");
    std::string log = captured([] { EXPECT_EQ(findRootMaterial("nope"), nullptr); });
    // The match includes the function name, the number beside it and the message letter for
    // letter, so a change to the log call or its position has to be repeated here.
    EXPECT_NE(log.find("[findRootMaterial :   76]\"Failed to find root maternil <nope>\\n\""), std::string::npos)
        << log;

    // A root is found under its own name too, not just through a child.
    EXPECT_EQ(findMaterial("flat", "flat"), flat);
    log = captured([] { EXPECT_EQ(findMaterial("flat", "other"), nullptr); });
    EXPECT_NE(log.find("[findMaterial :   98]\"Failed to acquire maternal <other> for root: <flat>\""),
              std::string::npos)
        << log;
    // An unknown root is reported twice, once by the root lookup and once by the material lookup,
    // and both messages are expected in the one captured text.
    log = captured([] { EXPECT_EQ(findMaterial("nope", "other"), nullptr); });
    EXPECT_NE(log.find("Failed to find root maternil <nope>"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to acquire maternal <other> for root: <nope>"), std::string::npos) << log;

    // A second root may be created under a taken name, but the registry goes on returning the
    // first. It borrows the first one's deferred program and has no shadow program.
    Material* second = materialCreateRoot("flat", 0, flat->deferredProgram, nullptr);
    EXPECT_NE(second, flat);
    EXPECT_EQ(findRootMaterial("flat"), flat) << "the first registration keeps the name";
    delete second; // unregistered, and its program is the first one's
}

TEST_F(MaterialTest, EvaluateDefinesFollowTheRecordAndEveryPathCompiles)
{
    // Works on a child so that the defines of the registered root stay as they are.
    Material* child = owned(materialCloneChild(findRootMaterial("flat")), materialDestroy);
    SurfaceMaterialRecord record;
    record.flat = 1;
    // The white fallback is simply a texture at hand; what counts for the defines is that the
    // record has one under this name.
    record.setTexture("albedo_texture", txtFallbackWhite(), kMaterialColourTexture);
    SetMaterialEvaluateDefines(child->deferredProgram, record);
    const ShaderDefines& defines = child->deferredProgram->defines;
    // Paths that are off are written as "0" rather than left out, so at() finds a value for each
    // of them.
    EXPECT_EQ(defines.at("MATERIAL_EVALUATE_FLAT"), "1");
    EXPECT_EQ(defines.at("MATERIAL_EVALUATE_ALBEDO_TEXTURE"), "1");
    EXPECT_EQ(defines.at("MATERIAL_EVALUATE_NORMAL_TEXTURE"), "0");
    EXPECT_EQ(defines.at("MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE"), "0");
    EXPECT_EQ(child->shadowProgram->defines.count("MATERIAL_EVALUATE_FLAT"), 0u) << "only the deferred program";

    // The albedo texture set earlier is still in the record, so with these two all three texture
    // paths are on.
    record.setTexture("normal_texture", txtFallbackWhite()).setTexture("metalic_roughness_texture", txtFallbackWhite());
    SetMaterialEvaluateDefines(child->deferredProgram, record);
    // SetMaterialEvaluateDefines is given only the program, not the material that holds the
    // countdown, so the rebuild is armed by hand here.
    child->rebuildCountdown = 1;
    ShaderProgram* rebuilt = materialGetProgram(child, MaterialPassDeferred);
    ASSERT_NE(rebuilt, nullptr) << "the program with every texture path on does not build";
    EXPECT_EQ(rebuilt->defines.at("MATERIAL_EVALUATE_NORMAL_TEXTURE"), "1");
}
