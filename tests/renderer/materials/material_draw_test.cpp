/*
 * Draws with the built-in materials into a 4 x 4 target, feeding the shaders hand-filled buffers.
 * The fixture builds one quad with its geometry record, identity matrices and material table, and
 * gathers them by block name; a drawing test begins a pass, binds that set, draws and ends the
 * pass. One test reads pixels back, one goes through every registered material and three passes,
 * and one inspects a packed base block without drawing. The arrays are filled by word offset, so a
 * change to a shader block's layout has to be repeated here.
 */
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_transfer.h"
#include "material_test_support.h"
#include "packed_block_check.h"
#include "renderer/surface_drawing.h"

#include <cstring>

namespace
{
constexpr int32_t kSize = 4;
constexpr uint32_t kGeometryRecordBytes = 432;
// 512 records of 96 bytes. A record is therefore 24 floats, which is why record 1 starts at
// materials[24].
constexpr uint32_t kMaterialTableBytes = 512 * 96;
constexpr uint32_t kLightTableBytes = 16 * 720;

// A quad covering the target, drawn with identity transforms: its corners are clip positions.
class MaterialDrawTest : public MaterialTest
{
  protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        target = owned(txtCreate("test:target", Texture2D, kSize, kSize, Rgba8));
        depth = owned(txtCreate("test:depth", Texture2D, kSize, kSize, Depth32F));
        framebuffer = owned(fbCreate("test:framebuffer"));
        fbAttach(framebuffer, 2, target);
        fbAttach(framebuffer, SlotDepth, depth);
        fbUpdate(framebuffer);
        // With culling off the quad is drawn whichever way its winding counts as facing.
        state.cullMode = CullMode::None;

        // All four corners have depth 0.5, in front of the 1.0 the depth target is cleared to. The
        // two triangles share the edge between corners 1 and 2.
        const float coords[] = {-1, -1, 0.5f, 1, -1, 0.5f, -1, 1, 0.5f, 1, 1, 0.5f};
        const uint32_t indices[] = {0, 1, 2, 2, 1, 3};
        // 108 words, zero unless set below, so every attribute slot and surface that is not
        // mentioned stays empty.
        uint32_t record[kGeometryRecordBytes / 4] = {};
        record[0] = 4;      // vertices
        record[1] = 1;      // surfaces
        record[2] = 1;      // attribute mask: coordinates only
        record[3] = 1;      // cards
        record[12 + 1] = 3; // slot 0 stride in words
        record[44] = 2;     // triangles of surface 0
        // Three rows of four floats; the fourth column is the translation, zero here.
        const float identityRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        const uint8_t zeros[32] = {};
        const uint16_t white[4] = {0x3C00, 0x3C00, 0x3C00, 0x3C00}; // half floats: the instance leaves no tint
        bindings = {
            {"VTXCoords", {bufferWith("test:coords", coords, sizeof(coords)), sizeof(coords), 0}},
            {"GeometryInformationBuffer", {bufferWith("test:record", record, sizeof(record)), sizeof(record), 0}},
            {"InstanceTransformBuffer",
             {bufferWith("test:instances", identityRows, sizeof(identityRows)), sizeof(identityRows), 0}},
            {"InstanceColorBuffer", {bufferWith("test:colours", white, sizeof(white)), sizeof(white), 0}},
        };
        // The mask in the record announces coordinates only, but the other attribute blocks still
        // get a buffer so that no binding is left open. All four names share this one.
        GpuBufferHandle* dummy = bufferWith("test:dummy", zeros, sizeof(zeros));
        // The instance shows card 0.
        for (const char* name : {"VTXNormals", "VTXAlbedo", "VTXUV0", "InstanceFlipbookCardBuffer"})
            bindings[name] = {dummy, sizeof(zeros), 0};
        indexBuffer = owned(gpubufferCreateIndex("test:indices", sizeof(indices)));
        gpubufferWrite(indexBuffer, 0, sizeof(indices), indices);

        // Six 4 x 4 matrices, one after another. Within a matrix i * 5 hits elements 0, 5, 10 and
        // 15, the diagonal, so the last entry written is 5 * 16 + 15 = 95.
        for (int matrix : {0, 1, 2, 3, 4, 5})
            for (int i = 0; i < 4; i++)
                transform[matrix * 16 + i * 5] = 1.0f;
        transform[128 + 1] = 1e6f; // camera far above: the head light faces the quad
        // Record 0 stays all zero, so a draw that picked the wrong record would come out without
        // the expected colour.
        materials.assign(kMaterialTableBytes / 4, 0.0f);
        materials[24 + 0] = 1.0f; // record 1: diffuse (1, 0.5, 0.25), opaque
        materials[24 + 1] = 0.5f;
        materials[24 + 2] = 0.25f;
        // The arrays must be complete by now: nothing later in the fixture hands their contents on
        // again. A test that changes one has to make a new range for it.
        bindings["TransformParamsBuffer"] = bufferRangeFromData(transform, sizeof(transform));
        bindings["BaseMaterialPropertiesBuffer"] = bufferRangeFromData(base, sizeof(base));
        bindings["MaterialPropertiesDataBuffer"] = bufferRangeFromData(materials.data(), kMaterialTableBytes);
        bindings["LightPropertiesBuffer"] = bufferRangeFromData(lights.data(), kLightTableBytes);
        bindings["InstanceParamsBuffer"] = bufferRangeFromData(instanceParams, sizeof(instanceParams));
        // What the geometry pass writes into: an empty partition.
        GpuBufferHandle* partition = bufferWith("test:partition", zeros, sizeof(zeros));
        for (const char* name : {"TransformedDataGeometryBuffer", "TransformedDataLocationBuffer"})
            bindings[name] = {partition, sizeof(zeros), 0};
        bindings["TransformGeometryParamsBuffer"] = bufferRangeFromData(transformGeometry, sizeof(transformGeometry));
    }

    // Creates a buffer of exactly the given size and fills it. It is registered through owned, so
    // callers use the pointer without destroying it.
    GpuBufferHandle* bufferWith(const char* name, const void* data, uint32_t size)
    {
        GpuBufferHandle* buffer = owned(gpubufferCreate(name, size));
        gpubufferWrite(buffer, 0, size, data);
        return buffer;
    }

    TextureHandle* target = nullptr;
    TextureHandle* depth = nullptr;
    GFXAPI::Framebuffer* framebuffer = nullptr;
    RenderState state;
    GpuBufferHandle* indexBuffer = nullptr;
    BufferBindings bindings;
    float transform[132] = {};                                                          // identity matrices
    // 0x3f800000 is the bit pattern of 1.0f; the array is unsigned so that the colour and the
    // integer members can share it. Word 7 selects the material record.
    uint32_t base[9] = {0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000, 0, 0, 0, 1, 0}; // white, record 1
    std::vector<float> materials;
    std::vector<uint8_t> lights = std::vector<uint8_t>(kLightTableBytes, 0);
    int32_t instanceParams[4] = {1, 3, 0, 1};
    uint32_t transformGeometry[36] = {};
};
} // namespace

TEST_F(MaterialDrawTest, FlatDrawsItsMaterialRecordsColour)
{
    const VkClearColorValue black{};
    // The clear leaves every channel at 0, alpha included, so the values expected below can only
    // come from the draw.
    txtClearColorNow(target, black);
    txtClearDepthNow(depth->id, 1.0f);
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderGfx(ctx, findRootMaterial("flat"), MaterialPassDeferred, framebuffer, state));
        BindBuffers(ctx, bindings);
        DrawIndexed(ctx, PrimitiveTriangles, indexBuffer, 6, 1);
        EndRender(ctx);
    }
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    ASSERT_TRUE(txtReadPixels(target, pixels.data()));
    for (int p = 0; p < kSize * kSize; p++)
    {
        // 1, 0.5 and 0.25 scale to 255, 127.5 and 63.75. The tolerance of 1 lets the middle one
        // round either way.
        EXPECT_NEAR(pixels[p * 4], 255, 1) << "pixel " << p;
        EXPECT_NEAR(pixels[p * 4 + 1], 128, 1) << "pixel " << p;
        EXPECT_NEAR(pixels[p * 4 + 2], 64, 1) << "pixel " << p;
        EXPECT_EQ(pixels[p * 4 + 3], 255) << "pixel " << p;
    }
}

TEST_F(MaterialDrawTest, EveryBuiltinPassProgramDrawsWithItsBindings)
{
    // Pipelines of every pass link their stages; the mesh materials draw with the surface bindings.
    for (const auto& [name, material] : materialRegistry)
        for (int32_t pass : {MaterialPassDeferred, MaterialPassShadowmap, MaterialPassGeometry})
        {
            // Asking for the geometry pass builds its program on first use, so this loop also
            // compiles that program for every material.
            ShaderProgram* program = materialGetProgram(material, pass);
            if (!program)
            {
                // The check works in one direction: a missing program is accepted only for the
                // shadow pass of a type 2 material, but such a material may well have one, as
                // raytrace_simple does.
                EXPECT_TRUE(pass == MaterialPassShadowmap && material->type == 2) << name << " pass " << pass;
                continue;
            }
            // The partition passes draw the partition's vertices and the voxel debug view its grid; their own
            // tests bind those.
            const bool partition = program->defines.count("PARTITION_RAYTRACE") ||
                                   program->defines.count("PARTITION_VOXELIZE") ||
                                   program->defines.count("VISUALIZE_VOXELIZATION_GRID");
            // Only these two vertex shaders are fed the fixture's quad. Any other program still
            // has to begin its pass, but nothing is bound or drawn for it.
            const bool meshVertices = !partition && (program->vertex->path == "shaders/materials/0texture.vsh" ||
                                                     program->vertex->path == "shaders/materials/raytrace_simple.vsh");
            RenderContext ctx;
            ASSERT_TRUE(BeginRenderGfx(ctx, material, pass, framebuffer, state)) << name << " pass " << pass;
            if (meshVertices)
            {
                BindBuffers(ctx, bindings);
                // Checked before the draw, so a block left without its resource is reported with
                // the material and pass it belongs to.
                EXPECT_TRUE(CheckBoundResources(ctx)) << name << " pass " << pass;
                // The geometry pass transforms points into the partition.
                if (pass == MaterialPassGeometry)
                    Draw(ctx, PrimitivePoints, 4, 0, 1);
                else
                    DrawIndexed(ctx, PrimitiveTriangles, indexBuffer, 6, 1);
            }
            EndRender(ctx);
        }
    // The lambda gives the context a scope of its own and turns the result into a value the check
    // can take. Pass 2 has no program in any built-in material.
    EXPECT_FALSE(
        [this]
        {
            RenderContext ctx;
            return BeginRenderGfx(ctx, findRootMaterial("flat"), 2, framebuffer, state);
        }())
        << "a pass without a program does not begin";
}

// What a surface draw binds as its base block fills every member the material programs declare but the reserved
// words, each where the program reads it.
TEST_F(MaterialDrawTest, SurfaceBasePropertiesFillTheBlockOfEveryPass)
{
    Material* flat = findRootMaterial("flat");
    ASSERT_NE(flat, nullptr);
    for (ShaderProgram* program : {flat->deferredProgram, flat->shadowProgram})
    {
        // The layout is asked of each program in turn, because the block is packed to the offsets
        // that program declares.
        const BlockLayoutInfo* layout = shaderProgramBlockLayout(program, kSurfaceBaseBlock);
        ASSERT_NE(layout, nullptr);
        // Every value differs from the others, so a member written to another's place shows up in
        // the comparisons below.
        const GpuBlock base = surfaceBaseProperties(layout, {1, 0.5f, 0.25f, 0.75f}, 3, 6);
        const PackOutcome outcome = packOutcome(base);
        // No faults and no unwritten members together mean that the block and the layout agree on
        // what exists.
        EXPECT_EQ(outcome.faults, "");
        EXPECT_EQ(outcome.unwritten, "");
        EXPECT_EQ(memberWords<float>(base, layout, "base_colour", 4), (std::vector<float>{1, 0.5f, 0.25f, 0.75f}));
        EXPECT_EQ(memberWords<int32_t>(base, layout, "base_material_index"), std::vector<int32_t>{3});
        EXPECT_EQ(memberWords<uint32_t>(base, layout, "base_tag_mask"), std::vector<uint32_t>{6});
    }
}
