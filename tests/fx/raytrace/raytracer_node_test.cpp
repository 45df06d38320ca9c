/*
 * Checks the ray tracer component through its data rather than its pictures: the settings it
 * declares, the material variants and programs it builds, the images it shares and the camera
 * block it packs. Each test makes its own ray tracer through the fixture. The settings and the
 * clamped bounce count can be read straight after creation, while the tests of variants, programs
 * and the camera block call PostConfigure first and then look up what it filled in. The programs
 * in raytracerPrograms and the images behind raytraceTargets are reached through globals, so a
 * test may meet ones that an earlier test in the same process left there.
 */
#include "block_words.h"
#include "declared_cvar.h"
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/rt_setup.h"
#include "graph/cvar_tree_file.h"
#include "raytrace_layer.h"
#include "renderer/raytrace_targets.h"
#include "shaders/shader_program.h"

namespace
{
// The size is set in the constructor because GoogleTest constructs the fixture before it calls
// SetUp, so set-up code already sees the shared layer size.
class RaytracerNodeTest : public ScenePlayerGpuTest
{
  protected:
    RaytracerNodeTest() { layerSize = kRaytraceLayer; }

    // The cast is unchecked and relies on the fixed type name "Raytracer" yielding a raytracerfx.
    raytracerfx* raytracer(const char* name) { return static_cast<raytracerfx*>(create("Raytracer", name)); }
};

const std::string& defineOf(const Material* material, const char* name)
{
    // Static because the function returns a reference: a local string would be gone by the time
    // the caller compares it.
    static const std::string none = "<none>";
    const auto found = material->deferredProgram->defines.find(name);
    return found == material->deferredProgram->defines.end() ? none : found->second;
}
} // namespace

// The settings in inspector order with their types, defaults, ranges and flags; "info" is shown but not saved.
TEST_F(RaytracerNodeTest, CvarsFollowTheTableAndInfoIsNeverSaved)
{
    raytracerfx* rt = raytracer("rt");
    struct Row
    {
        const char* name;
        CvarType type;
        // Defaults are floats for every type because a cvar keeps its number in value.x, so a Bool
        // that is on reads 1.
        float value;
        float min, max;
        bool animatable;
    };
    // Rows are matched by index, so their order is part of what is tested: a setting added in the
    // middle needs its row at the same place.
    const Row rows[] = {
        {"scale", CvarType::Float, 1, 0, 100, false},
        {"grid size", CvarType::Float, 0.25f, 0, 10, false},
        {"reflections", CvarType::Bool, 1, 0, 1, false},
        {"transparencies", CvarType::Bool, 1, 0, 1, false},
        {"primary trace range", CvarType::Float, 1000, 50, 5000, false},
        {"secondary trace range", CvarType::Float, 1000, 50, 5000, false},
        {"start surface distance", CvarType::Float, 7.5f, 0, 10, true},
        {"roughness clamp", CvarType::Float, 0, 0, 1, false},
        {"max bounces", CvarType::Int, 4, 0, 0, false},
        {"material_raytrace", CvarType::Material, 0, 0, 0, false},
        {"envmap", CvarType::Resource, 0, 0, 0, false},
        {"Reflection Gradient", CvarType::Resource, 0, 0, 0, false},
        {"render_debug", CvarType::Float, 0, 0, 2, false},
        {"render_debug_bounce", CvarType::Bool, 0, 0, 1, false},
        {"voxelization_method", CvarType::Float, 2, 0, 2, false},
        {"info", CvarType::Float, 0, 0, 0, false},
        {"primary ray fresnel", CvarType::Bool, 1, 0, 1, true},
        {"reflection subsampling", CvarType::Int, 0, 0, 0, true},
        {"transparency subsampling", CvarType::Int, 0, 0, 0, true},
        {"refine reflection subsampling", CvarType::Bool, 1, 0, 1, false},
        {"refine transparency subsampling", CvarType::Bool, 1, 0, 1, false},
        {"enabled", CvarType::Bool, 1, 0, 1, false},
        {"use legacy codepath", CvarType::Bool, 1, 0, 1, false},
    };
    const std::vector<Cvar*>& cvars = rt->GetCvarBranch()->variables;
    // Stops the test on a mismatch, since the loop below indexes the cvars by row number.
    ASSERT_EQ(cvars.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& row = rows[i];
        const Cvar& cvar = *cvars[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cvar.name, row.name);
        EXPECT_EQ(cvar.type, row.type);
        EXPECT_EQ(cvar.animatable != 0, row.animatable);
        // Material and Resource rows carry zeros only to fill the struct; what they hold is
        // checked by index after the loop.
        if (row.type == CvarType::Float || row.type == CvarType::Int || row.type == CvarType::Bool)
        {
            EXPECT_EQ(cvar.value.x, row.value);
            // Int ranges are not compared: "max bounces" has 0 and 0 in its row although its
            // default is 4.
            if (row.type != CvarType::Int)
            {
                EXPECT_EQ(cvar.min, row.min);
                EXPECT_EQ(cvar.max, row.max);
            }
        }
    }
    // The indices are row positions counted from 0: 9 is "material_raytrace", 10 "envmap", 11
    // "Reflection Gradient" and 16 "primary ray fresnel". They shift if a row is inserted before
    // them.
    EXPECT_EQ(cvars[10]->string_value, "env_texture::default");
    EXPECT_EQ(cvars[10]->resource_type, PinTypeEnvmap);
    EXPECT_EQ(cvars[11]->resource_type, PinTypeGradient);
    EXPECT_EQ(cvars[9]->root_material, rt->baseMaterial);
    EXPECT_EQ(cvars[16]->display_name, "primary ray glass reflections");

    // Moved off its default of 0, so that its absence from the saved text cannot come from being
    // unchanged.
    rt->info.value.x = 3.0f;
    const std::string saved = CvarTreeToString(rt->GetCvarBranch());
    EXPECT_EQ(saved.find("\"info\""), std::string::npos) << saved;
    // The last setting, still at its default, must be in the text; this shows that the search
    // above did not pass merely because little or nothing was written.
    EXPECT_NE(saved.find("\"use legacy codepath\""), std::string::npos);
}

// "max bounces" truncates and clamps to 2 ... 6; each count has one variant, built from the base material with
// the bounce count and the screen-pass define; configuration makes all five and the glass-reflection variant.
TEST_F(RaytracerNodeTest, BounceVariantsAreMadeOncePerClampedCount)
{
    raytracerfx* rt = raytracer("rt");
    ASSERT_NE(rt->baseMaterial, nullptr);
    // 3.9 gives 3, which tells truncation from rounding; 0, 1 and -4 are raised to 2, and 9 is
    // lowered to 6.
    const std::pair<float, int32_t> cases[] = {{0.0f, 2}, {1.0f, 2}, {3.9f, 3}, {-4.0f, 2}, {9.0f, 6}};
    for (const auto& [value, expected] : cases)
    {
        rt->maxBounces.value.x = value;
        EXPECT_EQ(raytracerMaxBounces(rt), expected) << value;
    }

    rt->PostConfigure();
    // Five entries are the counts 2 to 6. The loop's at(n) would throw on a missing one.
    ASSERT_EQ(rt->bounceMaterials.size(), 5u);
    for (int32_t n = 2; n <= 6; ++n)
    {
        Material* variant = rt->bounceMaterials.at(n);
        // Asking again for a configured count must return the same pointer, not a new material.
        EXPECT_EQ(get_material_for_max_bounces(rt, n), variant);
        EXPECT_NE(variant, rt->baseMaterial);
        EXPECT_EQ(variant->parent, rt->baseMaterial);
        EXPECT_EQ(defineOf(variant, "MAX_BOUNCES"), std::to_string(n));
        EXPECT_EQ(defineOf(variant, "PROXY_PASS_STENCIL_PRIMID"), "1");
        EXPECT_EQ(variant->rebuildCountdown, 1u);
    }
    // The variants' defines must not leak into the parent they were built from.
    EXPECT_EQ(defineOf(rt->baseMaterial, "MAX_BOUNCES"), "<none>");
    EXPECT_EQ(defineOf(rt->glassReflectionMaterial, "GLASS_REFLECTION_PASS"), "1");
    EXPECT_EQ(defineOf(rt->glassReflectionMaterial, "PROXY_PASS_STENCIL_PRIMID"), "1");
}

// The first ray tracer names and makes the shared images once, at the render size; a second one shares them.
TEST_F(RaytracerNodeTest, SharedImagesComeFromTheFirstRaytracer)
{
    // Not null when an earlier test in this process already made the images; their names then come
    // from that test's ray tracer, so the name checks below are skipped.
    const RaytraceTargets* before = raytraceTargets();
    raytracer("first");
    const RaytraceTargets* targets = raytraceTargets();
    ASSERT_NE(targets, nullptr);
    const TextureHandle* shaded = targets->shadedReflection;
    raytracer("second");
    EXPECT_EQ(raytraceTargets()->shadedReflection, shaded);
    if (!before)
    {
        EXPECT_EQ(shaded->name, "first:shadedReflection");
        EXPECT_EQ(targets->hitTransparency->name, "first:hitDirectionPrimitiveIDTransparency");
    }
    EXPECT_EQ(shaded->width, layerSize.width);
    EXPECT_EQ(shaded->height, layerSize.height);
    EXPECT_EQ(targets->hitReflection->type, Rgba32F);
    EXPECT_EQ(targets->composite->type, Rgba16F);
}

// Every program of the passes builds from the repository's shader files: the shared programs, the primitive-id
// program and each configured variant of the base material.
TEST_F(RaytracerNodeTest, EveryPassProgramBuilds)
{
    raytracerfx* rt = raytracer("rt");
    rt->PostConfigure();
    EXPECT_TRUE(rt->programsReady);
    for (ShaderProgram* program : {raytracerPrograms.drawIndirect, raytracerPrograms.shadeHit,
                                   raytracerPrograms.refinementToStencil, raytracerPrograms.mergeGlassReflections})
    {
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->errorFlags, 0u) << program->name;
    }
    ASSERT_NE(rt->primitiveIdProgram, nullptr);
    EXPECT_EQ(rt->primitiveIdProgram->errorFlags, 0u);
    for (int32_t n = 2; n <= 6; ++n)
        EXPECT_NE(materialGetProgram(rt->bounceMaterials.at(n), MaterialPassDeferred), nullptr) << n;
    EXPECT_NE(materialGetProgram(rt->glassReflectionMaterial, MaterialPassDeferred), nullptr);
}

// Every program a pass binds the camera block to declares it as the passes pack it: each row and each write by
// code finds its member with the written shape, every member is written, and the rows' values land there.
TEST_F(RaytracerNodeTest, CameraBlockMatchesEveryPassProgram)
{
    raytracerfx* rt = raytracer("rt");
    rt->PostConfigure();
    // Each value differs from the setting's default (1000, 1000, 7.5 and 0) and from the other
    // three, so a skipped or swapped write shows up.
    const std::pair<const char*, float> rows[] = {{"primary trace range", 300.0f},
                                                  {"secondary trace range", 200.0f},
                                                  {"start surface distance", 2.0f},
                                                  {"roughness clamp", 0.5f}};
    for (const auto& [name, value] : rows)
        declaredCvar(rt, name).value.x = value;
    Camera camera;
    mat4Identity(&camera.world);
    mat4Identity(&camera.projection);
    // The four-bounce variant stands for all five. The material lookups need the PostConfigure
    // call above.
    const std::pair<const char*, ShaderProgram*> programs[] = {
        {"primitive id", rt->primitiveIdProgram},
        {"shade hit", raytracerPrograms.shadeHit},
        {"bounces", materialGetProgram(rt->bounceMaterials.at(4), MaterialPassDeferred)},
        {"glass reflection", materialGetProgram(rt->glassReflectionMaterial, MaterialPassDeferred)},
    };
    for (const auto& [name, program] : programs)
    {
        SCOPED_TRACE(name);
        const BlockLayoutInfo* declared = shaderProgramBlockLayout(program, kRTSetupBlock);
        ASSERT_NE(declared, nullptr);
        // Packed anew for each program, against the layout that this program itself declares.
        const GpuBlock block = raytracerSetup(declared, rt, camera, kRTReflectionPass);
        EXPECT_TRUE(block.faults().empty());
        EXPECT_TRUE(block.unwritten().empty());
        const std::pair<const char*, float> members[] = {{"rt_primary_range", 300.0f},
                                                         {"rt_secondary_range", 200.0f},
                                                         {"rt_start_distance", 2.0f},
                                                         {"rt_roughness_clamp", 0.5f}};
        // Comparing with a one-element vector checks the member's width as well as its value.
        for (const auto& [member, value] : members)
            EXPECT_EQ(blockWords<float>(block, *declared, member), std::vector<float>{value}) << member;
    }
}
