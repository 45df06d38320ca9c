#include "camera_placement.h"
#include "core/data_files.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_sampler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "gpu_test_device.h"
#include "graph/mesh_material_params.h"
#include "light_owner.h"
#include "log_capture.h"
#include "packed_block_check.h"
#include "platform/png_writer.h"
#include "renderer/composite.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/gtao.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/scene_render_settings.h"
#include "renderer/volumetric_fog.h"
#include "renderer/volumetric_params.h"
#include "renderer/voxel_lighting.h"
#include "sample_probe.h"
#include "scene/entity.h"
#include "scene/geometry_information.h"
#include "scene/light.h"
#include "scene/primitive_meshes.h"
#include "shaders/shader_program.h"
#include "test_support.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
constexpr int32_t kWidth = 128, kHeight = 72;

// The occlusion pass's settings block with the given radius.
GpuBlock occlusionParams(float radius)
{
    GpuBlock block(gtaoParamsLayout(), kGtaoParamsBlock);
    block.set("gtao_radius", radius);
    return block;
}

// Every texel of a float texture as RGBA floats, top row first.
std::vector<float> readTexels(const TextureHandle* texture)
{
    std::vector<Texel> coordinates;
    for (int32_t y = 0; y < texture->height; ++y)
        for (int32_t x = 0; x < texture->width; ++x)
            coordinates.push_back({float(x), float(y), 0, 0});
    const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
    const std::vector<Texel> texels =
        sampleView(texture->id, {0, 1, -1, 0}, sampler, "sampler2D", "texelFetch(tex, ivec2(c.xy), 0)", coordinates);
    std::vector<float> values;
    for (const Texel& t : texels)
        values.insert(values.end(), t.begin(), t.end());
    return values;
}

// The pixel a world point lands on through a camera (rows top first).
std::pair<int32_t, int32_t> project(const Camera& camera, vec3 p)
{
    Matrix viewProjection;
    mat4MulSafe(&camera.view, &viewProjection, &camera.projection);
    const float* m = viewProjection.m;
    const float x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
    const float y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
    const float w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
    return {int32_t((x / w * 0.5f + 0.5f) * kWidth), int32_t((0.5f - y / w * 0.5f) * kHeight)};
}

// The assets, the shared shader cache and the built-in materials, then the deferred renderer at a small size.
class DeferredLightingTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        startupOptions.shaderTmp = gpuTestShaderCache();
        dataSetBasePath(QV_ASSETS_DIR);
        if (materialRegistry.empty())
            materialInitBuiltins();
        renderSize = {kWidth, kHeight};
        projectMakeCurrent(projectCreate("demo"));
        deferredInit();
        state = deferredCreateLayerState();
        currentDeferredState = state;
        frameMaterialsReset();
    }

    void TearDown() override
    {
        deferredDestroyLayerState(state);
        delete currentProject;
        GpuTest::TearDown();
    }

    // A cleared frame seen by a camera 5 units in front of the origin, with no lights and the material table built.
    void beginFrameFacingTheScreen(Camera& camera)
    {
        camera.aspect = float(kWidth) / float(kHeight);
        place(camera, {0, 0, -5}, {0, 0, 0});
        beginClearedFrame();
        deferredSetCamera(&camera);
        deferredBuildLightList({});
        deferredBuildMaterialTextureTable();
    }

    // Begins a frame of the layer (its targets cleared, the lit target current) as the layer renderer does.
    void beginClearedFrame()
    {
        ASSERT_TRUE(deferredRenderBegin(state->deepShadow));
        {
            RenderContext clear;
            ASSERT_TRUE(BeginRenderTransfer(clear));
            setcurrent(state->deep);
            const VkClearColorValue black{{0, 0, 0, 1}}, zero{{0, 0, 0, 0}};
            txtClearColor(clear, state->color[state->side]->id, 0, black);
            txtClearDepth(clear, state->depth[state->side]->id, 1.0f);
            txtClearColor(clear, deferredShared.emissive->id, 0, zero);
            txtClearColor(clear, state->normalAttribute->id, 0, zero);
            txtClearColor(clear, state->metalnessRoughnessMaterialTags->id, 0, zero);
            txtClearColor(clear, deferredShared.particles->attachments[2].texture->id, 0, black);
            for (int32_t side = 0; side < 2; ++side)
            {
                txtClearColor(clear, state->volumetricFog[side]->attachments[2].texture->id, 0, zero);
                txtClearColor(clear, state->voxelLighting[side]->attachments[2].texture->id, 0, zero);
                txtClearColor(clear, state->voxelLighting[side]->attachments[3].texture->id, 0, zero);
                txtClearColor(clear, state->raytrace[side]->attachments[2].texture->id, 0, black);
                txtClearColor(clear, state->raytrace[side]->attachments[3].texture->id, 0, zero);
                txtClearColor(clear, state->debug[side]->id, 0, zero);
            }
            txtClearColor(clear, state->hbao->id, 0, VkClearColorValue{{1, 1, 1, 1}});
            setcurrent(state->deepShadow);
            txtClearColor(clear, state->globalShadows->id, 0, zero);
            EndRender(clear);
        }
    }

    ScopedTempDir dir;
    DeferredRendererState* state = nullptr;
};

// The frame's light records as the list packs them, read by member name.
struct Records
{
    Records() : block(lightRecordsPack(layout, deferredLightList, deferredLightSlots)) {}

    template <class T> std::vector<T> words(size_t i, const char* member, size_t count = 1) const
    {
        std::vector<T> out(count);
        const BlockMemberInfo& lights = layout->members.at("lights");
        const size_t at = lights.offset + i * lights.arrayStride + element->members.at(member).offset;
        EXPECT_LE(at + 4 * count, block.size()) << member;
        if (at + 4 * count <= block.size())
            std::memcpy(out.data(), block.data() + at, 4 * count);
        return out;
    }
    template <class T> T word(size_t i, const char* member) const { return words<T>(i, member).front(); }

    const BlockLayoutInfo* layout = lightRecordsLayout();
    const BlockLayoutInfo* element = blockElementLayout(layout, "lights");
    GpuBlock block;
};
} // namespace

TEST_F(DeferredLightingTest, LightRecordsCarryFlagsSlotsAndValues)
{
    TextureHandle shadowA, reducedA, shadowB, image;
    LightOwner spotOwner, projectorOwner, areaOwner;
    spotOwner.set("color", {1, 0.5f, 0.25f, 0}).set("intensity", 7).set("roughness modifier", 0.5f);
    spotOwner.set("range", 1000).set("fov", 60);
    projectorOwner.set("projected image intensity", 3).set("fov", 40);
    areaOwner.set("area", 1).set("dimensions", {3, 4, 5, 0});
    // Without an owner a light has no settings: only what the list derives reaches its record.
    Light* directional = lightCreateDirectional(20, 10, true, 64, 64);
    directional->shadowMaps[0] = &shadowA;
    directional->reducedShadowMaps[0] = &reducedA;
    Light* cubePoint = lightCreatePoint(30, true, 64, 64); // inactive: its faces cast the shadows
    Light* spot = lightCreateSpot(60, true, 64, 64);
    spot->volumetric = true;
    spot->shadowMaps[0] = &shadowB;
    spot->lightOwner = &spotOwner;
    Light* projectorA = lightCreateSpot(40, false, 64, 64);
    projectorA->projectedImage = &image;
    projectorA->lightOwner = &projectorOwner;
    Light* projectorB = lightCreatePoint(12, false, 64, 64);
    projectorB->projectedImage = &image;
    projectorB->area = true;
    projectorB->lightOwner = &areaOwner;
    for (Light* light : {directional, cubePoint, spot, projectorA, projectorB})
    {
        owned(light,
              [](Light* made)
              {
                  for (Light* face : made->children) // a point light's cube faces
                      delete face;
                  delete made;
              });
        light->aspect = 1;
        light->rotation = {0, 90, 0};
        light->position = {1, 2, 3};
        entSetupTransformation(light);
        matrixInverseRigid(light->world, light->view);
        light->shadowMatrices[0] = light->projection;
    }
    deferredBuildLightList({directional, cubePoint, spot, projectorA, projectorB});

    ASSERT_EQ(deferredLightList, (std::vector<Light*>{directional, spot, projectorA, projectorB}));
    ASSERT_EQ(deferredLightSlots.size(), 16u);
    const Records records;
    ASSERT_NE(records.element, nullptr);
    EXPECT_NE(deferredLightBuffer.buffer, nullptr);
    EXPECT_EQ(deferredLightBuffer.size, records.layout->size);
    EXPECT_EQ(joinedNames(records.block.faults()), "");

    struct Expected
    {
        uint32_t flags;
        int32_t shadowSlot, reducedSlot, projectorSlot;
        float cosHalfAngle;
    } expected[] = {
        {LightFlagDirectional | LightFlagCastsShadows, 0, 1, 0, 0.0f},
        {LightFlagSpot | LightFlagLocal | LightFlagVolumetric | LightFlagCastsShadows, 2, 0, 0, cosf(float(M_PI) / 6)},
        // Two projectors without shadows: each its own slot.
        {LightFlagSpot | LightFlagLocal | LightFlagProjectedImage, 0, 0, 0, cosf(float(M_PI) / 9)},
        {LightFlagPoint | LightFlagLocal | LightFlagProjectedImage | LightFlagArea, 0, 0, 1, cosf(float(M_PI) / 4)},
    };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const LightSlots& slots = deferredLightSlots[i];
        EXPECT_EQ(slots.flags, expected[i].flags);
        EXPECT_EQ(slots.shadowmap, expected[i].shadowSlot);
        EXPECT_EQ(slots.reducedShadowmap, expected[i].reducedSlot);
        EXPECT_EQ(slots.projector, expected[i].projectorSlot);
        EXPECT_EQ(records.word<uint32_t>(i, "flags"), expected[i].flags);
        EXPECT_EQ(records.words<int32_t>(i, "shadowmap_slots", 4),
                  (std::vector<int32_t>{expected[i].shadowSlot, 0, 0, 0}));
        EXPECT_EQ(records.word<int32_t>(i, "reduced_shadowmap_slot"), expected[i].reducedSlot);
        EXPECT_EQ(records.word<int32_t>(i, "projector_slot"), expected[i].projectorSlot);
        EXPECT_NEAR(records.word<float>(i, "cos_half_angle"), expected[i].cosHalfAngle, 1e-5f);
        // Turned 90 degrees about y, the light shines along +x from its position.
        const std::vector<float> direction = records.words<float>(i, "direction", 3);
        EXPECT_NEAR(direction[0], 1.0f, 1e-5f);
        EXPECT_NEAR(direction[2], 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(records.words<float>(i, "position", 3)[1], 2.0f);
        EXPECT_NEAR(records.words<float>(i, "axis_y", 3)[1], 1.0f, 1e-5f);
        // The shadow-view matrix takes the light's own position to its projection of the origin.
        const Light& light = *deferredLightList[i];
        Matrix expectedProduct;
        mat4MulSafe(&light.view, &expectedProduct, &light.shadowMatrices[0]);
        EXPECT_EQ(records.words<float>(i, "shadow_view_matrices", 16),
                  std::vector<float>(expectedProduct.m, expectedProduct.m + 16));
        EXPECT_EQ(records.words<float>(i, "view", 16), std::vector<float>(light.view.m, light.view.m + 16));
        const std::vector<float> shadowMatrices = records.words<float>(i, "shadow_matrices", 32);
        EXPECT_EQ(std::vector<float>(shadowMatrices.begin(), shadowMatrices.begin() + 16),
                  std::vector<float>(light.shadowMatrices[0].m, light.shadowMatrices[0].m + 16));
        EXPECT_EQ(std::count(shadowMatrices.begin() + 16, shadowMatrices.end(), 0.0f), 16);
    }
    EXPECT_EQ(records.word<float>(0, "intensity"), 0.0f);
    EXPECT_EQ(records.words<float>(0, "colour", 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(records.word<float>(1, "intensity"), 7.0f);
    EXPECT_EQ(records.words<float>(1, "colour", 4), (std::vector<float>{1, 0.5f, 0.25f, 0}));
    EXPECT_FLOAT_EQ(records.word<float>(1, "range"), 1000.0f);
    EXPECT_FLOAT_EQ(records.word<float>(1, "roughness_modifier"), 0.5f);
    EXPECT_FLOAT_EQ(records.word<float>(2, "projected_image_intensity"), 3.0f);
    EXPECT_EQ(records.word<uint32_t>(2, "area"), 0u);
    EXPECT_EQ(records.word<uint32_t>(3, "area"), 1u);
    EXPECT_EQ(records.words<float>(3, "area_size", 2), (std::vector<float>{3, 4}));
    for (size_t i = 4; i < 16; ++i)
        EXPECT_EQ(records.word<uint32_t>(i, "flags"), 0u) << i;

    // The shaders never read past the records.
    std::vector<Light*> many(20, spot);
    deferredBuildLightList(many);
    EXPECT_EQ(deferredLightList.size(), 20u);
    EXPECT_EQ(deferredShaderLightCount(), 16);
    EXPECT_FLOAT_EQ(Records().word<float>(15, "intensity"), 7.0f);
    deferredBuildLightList({});
    EXPECT_EQ(deferredShaderLightCount(), 0);
    const Records none;
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(none.word<uint32_t>(i, "flags"), 0u);
}

TEST_F(DeferredLightingTest, MaterialTablePacksRecordsAndNumbersSharedTexturesOnce)
{
    TextureHandle shared, other, srgb;
    srgb.srgb = 1;
    SurfaceMaterialRecord plain;
    plain.set("diffuse", vec3{0.5f, 0.25f, 1}).set("roughness", 0.3f).set("transparency", 0.5f);
    plain.setFlag(kMaterialFlagDoublesided, true).setFlag(kMaterialFlagShadowCast, true);
    SurfaceMaterialRecord textured;
    textured.setTexture("albedo_texture", &shared, kMaterialColourTexture)
        .setTexture("normal_texture", &shared)
        .setTexture("emissive_texture", &other)
        .setFlag(kMaterialFlagTriplanar, true);
    SurfaceMaterialRecord sharing;
    sharing.setTexture("metalic_roughness_texture", &shared)
        .setTexture("albedo_texture", &srgb, kMaterialColourTexture);
    Matrix identity;
    mat4Identity(&identity);
    EXPECT_EQ(frameMaterialsAppend(plain, identity), 1);
    EXPECT_EQ(frameMaterialsAppend(textured, identity), 2);
    EXPECT_EQ(frameMaterialsAppend(sharing, identity), 3);
    deferredBuildMaterialTextureTable();

    // The record is one element of the array the programs read, and packing fills its every field.
    const BlockLayoutInfo* record = frameMaterialRecordLayout();
    ASSERT_NE(record, nullptr);
    ShaderProgram* merge = shaderCreateComputeProgram("shaders/deferred/lighting/merge_rt.comp", {});
    const BlockLayoutInfo* table = shaderProgramBlockLayout(merge, "MaterialPropertiesDataBuffer");
    ASSERT_NE(table, nullptr);
    const BlockMemberInfo& materials = table->members.at("materials");
    EXPECT_EQ(materials.arraySize, kFrameMaterialCapacity);
    EXPECT_EQ(deferredMaterialBuffer.size, materials.size);
    shaderDestroyProgram(merge);
    const auto word = [&](const GpuBlock& block, const char* member)
    { return memberWords<int32_t>(block, record, member).front(); };
    const auto real = [&](const GpuBlock& block, const char* member, size_t component = 0)
    { return memberWords<float>(block, record, member, component + 1)[component]; };

    // A surface's rows write every member; a record of some values writes them without faults.
    MeshMaterialParams slot;
    slot.resetDefaults(true);
    SurfaceMaterialRecord filled;
    slot.fillGpuMaterial(1, filled);
    const PackOutcome outcome = packOutcome(frameMaterialPack(filled));
    EXPECT_EQ(outcome.faults, "");
    EXPECT_EQ(outcome.unwritten, "");
    const GpuBlock none = frameMaterialPack(plain);
    EXPECT_EQ(packOutcome(none).faults, "");
    for (const char* texture : {"albedo_texture", "emissive_texture", "normal_texture", "metalic_roughness_texture"})
        EXPECT_EQ(word(none, texture), -1) << texture;
    EXPECT_FLOAT_EQ(real(none, "diffuse", 1), 0.25f);
    EXPECT_FLOAT_EQ(real(none, "transparency"), 0.5f);
    EXPECT_FLOAT_EQ(real(none, "roughness"), 0.3f);
    EXPECT_FLOAT_EQ(real(none, "emissive_factor"), 1.0f);
    EXPECT_FLOAT_EQ(real(none, "triplanar_scale", 2), 1.0f);
    // transparent, double-sided, shadow cast and the three voxel/reprojection switches that default on.
    EXPECT_EQ(uint32_t(word(none, "flags")), (1u << 5) | (1u << 6) | (1u << 8) | (1u << 14) | (1u << 15) | (1u << 16));

    const GpuBlock a = frameMaterialPack(textured);
    const GpuBlock b = frameMaterialPack(sharing);
    EXPECT_EQ(word(a, "albedo_texture"), word(a, "normal_texture"));
    EXPECT_EQ(word(a, "albedo_texture"), word(b, "metalic_roughness_texture"));
    EXPECT_NE(word(a, "emissive_texture"), word(a, "albedo_texture"));
    EXPECT_NE(word(b, "albedo_texture"), word(a, "albedo_texture"));
    EXPECT_TRUE(word(a, "flags") & (1 << 10));
    // Three distinct (texture, view) keys numbered 0..2, and the two "none" keys.
    EXPECT_EQ(materialTextureIndices.size(), 5u);
    std::set<int32_t> indices = {word(a, "albedo_texture"), word(a, "emissive_texture"), word(b, "albedo_texture")};
    EXPECT_EQ(indices, (std::set<int32_t>{0, 1, 2}));

    // A full table refuses further surfaces with the empty entry, warning once per frame.
    const std::string log = capturedLog(
        [&]
        {
            while (frameMaterials.count < kFrameMaterialCapacity)
                frameMaterialsAppend(plain, identity);
            EXPECT_EQ(frameMaterialsAppend(plain, identity), 0);
            EXPECT_EQ(frameMaterialsAppend(plain, identity), 0);
        });
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    frameMaterialsReset();
    EXPECT_EQ(frameMaterialsAppend(plain, identity), 1);
}

TEST_F(DeferredLightingTest, GtaoAtFullHdDispatchesItsGroupsAndBuildsAnElevenMipPyramid)
{
    const GtaoGroups groups = gtaoGroupCounts(1920, 1080);
    // 120 x 68 blocks of 16 x 16 (the last row overhangs), eight to a pyramid group.
    EXPECT_EQ(groups.pyramidX, 15u);
    EXPECT_EQ(groups.pyramidY, 68u);
    EXPECT_EQ(groups.blocks, 8160u);

    // A full-HD G-buffer of an empty frame: the pyramid takes its size, no block is shaded and the target reads
    // unoccluded.
    TextureHandle* depth = txtCreate("test:depth", Texture2D, 1920, 1080, Depth32FStencil8);
    TextureHandle* normal = owned(txtCreate("test:normal", Texture2D, 1920, 1080, R32UI));
    TextureHandle* target = owned(txtCreate("test:ao", Texture2D, 1920, 1080, R16F));
    GFXAPI::Framebuffer* gbuffer = owned(fbCreate("test:gbuffer"));
    fbAttach(gbuffer, SlotDepth, depth);
    fbAttach(gbuffer, 2, owned(txtCreate("test:albedo", Texture2D, 1920, 1080, Rgba16F)));
    fbAttach(gbuffer, 3, normal);
    fbUpdate(gbuffer);
    txtClearDepthNow(depth->id, 1.0f);
    txtClearColorNow(target, VkClearColorValue{{0, 0, 0, 0}});
    // The layer takes this depth in place of its own, and frees it.
    txtDestroy(state->depth[state->side]);
    state->depth[state->side] = depth;
    const std::string log = capturedLog([&] { RenderGTAO(gbuffer, target, occlusionParams(1.0f)); });
    EXPECT_EQ(log.find("Missing:"), std::string::npos) << log;
    EXPECT_EQ(log.find("\033[31m"), std::string::npos) << log;
    ASSERT_NE(gtaoDepthPyramid(), nullptr);
    EXPECT_EQ(gtaoDepthPyramid()->mips, 11);
    EXPECT_EQ(gtaoDepthPyramid()->width, 1920);
    const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
    const std::vector<Texel> corners =
        sampleView(target->id, {0, 1, -1, 0}, sampler, "sampler2D", "texelFetch(tex, ivec2(c.xy), 0)",
                   {{0, 0, 0, 0}, {1919, 1079, 0, 0}});
    EXPECT_EQ(corners[0][0], 1.0f);
    EXPECT_EQ(corners[1][0], 1.0f);
}

namespace
{
// A sphere of radius 1: a subdivided cube pushed onto the sphere, normals radial.
GeometryInformation* sphere()
{
    GeometryInformation* g = primitiveCube({vtxCoordsDesc, vtxNormalsDesc}, 2.0f, 16);
    for (uint32_t v = 0; v < g->vertexCount; ++v)
    {
        float* p = reinterpret_cast<float*>(geometryAttributeElement(g, 0, v));
        const float l = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        float* n = reinterpret_cast<float*>(geometryAttributeElement(g, 1, v));
        for (int i = 0; i < 3; ++i)
            n[i] = p[i] = p[i] / l;
    }
    for (GpuBufferHandle* buffer : g->attributeBuffers)
        if (buffer)
            buffer->dirty = 1;
    geometryUpload(g);
    return g;
}

// "TransformParamsBuffer": model, view, normal, model-view, its inverse transpose, projection, model inverse,
// camera world, camera position.
std::vector<float> transformParams(const Matrix& model, const Camera& camera, const Matrix& projection)
{
    std::vector<float> block(132, 0.0f);
    Matrix identity;
    mat4Identity(&identity);
    Matrix modelView;
    mat4MulSafe(&model, &modelView, &camera.view);
    const Matrix* matrices[8] = {&model,    &camera.view, &identity, &modelView,
                                 &identity, &projection,  &identity, &camera.world};
    for (int i = 0; i < 8; ++i)
        memcpy(block.data() + i * 16, matrices[i]->m, 64);
    block[128] = camera.position.x;
    block[129] = camera.position.y;
    block[130] = camera.position.z;
    return block;
}

void drawMesh(GeometryInformation* mesh, int32_t pass, GFXAPI::Framebuffer* target, const Matrix& model,
              const Camera& camera, const Matrix& projection, int32_t materialIndex)
{
    RenderState state;
    state.cullMode = CullMode::None;
    const std::vector<float> transform = transformParams(model, camera, projection);
    const uint32_t base[9] = {0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000, 0, 0, 0, uint32_t(materialIndex), 0};
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindGeometryInformation(buffers, mesh);
    fxBindInstances(buffers, nullptr);
    fxBindGlobalVariables(buffers, {0.0f, 0.0f});
    buffers["TransformParamsBuffer"] = bufferRangeFromData(transform.data(), uint32_t(transform.size() * 4));
    buffers["BaseMaterialPropertiesBuffer"] = bufferRangeFromData(base, sizeof(base));
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, findRootMaterial("flat"), pass, target, state));
    BindBuffers(context, buffers);
    for (const Surface* surface : mesh->surfaces)
        DrawIndexed(context, PrimitiveTriangles, surface->indexBuffer, surface->triangleCount * 3, 1);
    EndRender(context);
}

float luminance(const std::vector<float>& rgba, std::pair<int32_t, int32_t> pixel)
{
    const size_t i = (size_t(pixel.second) * kWidth + size_t(pixel.first)) * 4;
    return 0.2126f * rgba[i] + 0.7152f * rgba[i + 1] + 0.0722f * rgba[i + 2];
}

void writePng(const std::vector<float>& rgba, const std::string& path)
{
    std::vector<uint8_t> bytes(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i)
        bytes[i] = uint8_t(std::clamp(rgba[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    for (size_t i = 3; i < bytes.size(); i += 4)
        bytes[i] = 255;
    std::vector<uint8_t> png;
    ASSERT_TRUE(pngWriterEncode(bytes.data(), kWidth, kHeight, 4, png));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}
} // namespace

// A red sphere on a grey plane under a shadowed spot light from the upper right, through every pass of a frame.
// The spot light follows a light that adds nothing, so that its index and its shadow map's element differ.
TEST_F(DeferredLightingTest, LitSphereOverPlaneShadowsAndOccludes)
{
    Camera camera;
    camera.fov = 50;
    camera.aspect = float(kWidth) / float(kHeight);
    camera.zNear = 0.1f;
    camera.zFar = 100;
    place(camera, {0, 3.5f, -7}, {0, 0.6f, 0});

    LightOwner owner;
    owner.set("intensity", 120).set("range", 40).set("fov", 70);
    Light* light = lightCreateSpot(70, true, 256, 256);
    light->lightOwner = &owner;
    light->aspect = 1;
    light->zNear = 0.5f;
    light->zFar = 40;
    place(*light, {5, 6, 1}, {0, 0.5f, 0});
    light->shadowMatrices[0] = light->projection;
    light->shadowMaps[0] = cachedTextureAcquire(256, 256, Depth32F);
    light->reducedShadowMaps[0] = cachedTextureAcquire(64, 64, Depth32F);
    txtClearDepthNow(light->shadowMaps[0]->id, 1.0f);
    // A light that adds nothing (no settings: no intensity) comes first: the spot light, the second light, owns
    // shadow-map element 0.
    Light* dark = lightCreatePoint(30, false, 64, 64);

    GeometryInformation* ball = sphere();
    GeometryInformation* ground = primitivePlane({vtxCoordsDesc, vtxNormalsDesc}, 12.0f, 4, false, true);
    geometryUpload(ground);
    Matrix ballModel, groundModel;
    mat4Identity(&ballModel);
    mat4Identity(&groundModel);
    ballModel.m[7] = 1.0f;

    beginClearedFrame();
    deferredSetCamera(&camera);

    SurfaceMaterialRecord red, grey;
    red.set("diffuse", vec3{0.8f, 0.15f, 0.1f}).set("roughness", 0.35f);
    grey.set("diffuse", vec3{0.7f, 0.7f, 0.7f}).set("roughness", 0.9f);
    for (SurfaceMaterialRecord* r : {&red, &grey})
        r->setFlag(kMaterialFlagShadowCast, true).setFlag(kMaterialFlagShadowReceive, true);
    const int32_t redIndex = frameMaterialsAppend(red, ballModel);
    const int32_t greyIndex = frameMaterialsAppend(grey, groundModel);
    deferredBuildLightList({dark, light});
    deferredBuildMaterialTextureTable();

    GFXAPI::Framebuffer* shadowTarget = owned(fbCreate("test:shadowmap"));
    fbAttach(shadowTarget, SlotDepth, light->shadowMaps[0]);
    fbUpdate(shadowTarget);
    SceneRenderSettings settings;
    settings.block.set("ambient_colour", vec4{0.06f, 0.06f, 0.06f, 0.0f}).set("ssao_intensity", 1.0f);
    settings.envmapIntensity = 1.0f;
    settings.taaBlendFactor = 1.0f;
    settings.resolve.set("taa_gamma", 1.0f);

    const std::string log = capturedLog(
        [&]
        {
            drawMesh(ball, MaterialPassShadowmap, shadowTarget, ballModel, *light, light->shadowMatrices[0], redIndex);
            drawMesh(ground, MaterialPassShadowmap, shadowTarget, groundModel, *light, light->shadowMatrices[0],
                     greyIndex);
            drawMesh(ball, MaterialPassDeferred, state->deep, ballModel, camera, camera.projection, redIndex);
            drawMesh(ground, MaterialPassDeferred, state->deep, groundModel, camera, camera.projection, greyIndex);
            deferredDownscaleShadowmaps({light});
            RenderGTAO(state->deep, state->hbao, occlusionParams(1.0f));
            setcurrent(state->deepShadow);
            deferredRenderLights("", &settings, state->deep);
            DeferredComposite(&settings);
        });
    fbPop();
    EXPECT_EQ(log.find("Missing:"), std::string::npos) << log;
    EXPECT_EQ(log.find("\033[31m"), std::string::npos) << log; // no error lines
    EXPECT_EQ(gpuValidationErrors(), 0);

    const std::vector<float> lit = readTexels(state->globalShadows);
    const std::vector<float> final = readTexels(state->finalComposite[state->side]);
    const std::vector<float> occlusion = readTexels(state->hbao);
    // For looking at: the frame and its occlusion term.
    const std::filesystem::path out = std::filesystem::temp_directory_path();
    writePng(final, (out / "quorvane_deferred_lighting_scene.png").string());
    writePng(occlusion, (out / "quorvane_deferred_lighting_ao.png").string());
    ASSERT_NE(gtaoDepthPyramid(), nullptr);
    EXPECT_EQ(gtaoDepthPyramid()->mips, 8); // floor(log2(128)) + 1

    // Nothing is NaN, and every pixel of geometry received some light.
    for (size_t i = 0; i < lit.size(); ++i)
        ASSERT_FALSE(std::isnan(lit[i]) || std::isnan(final[i])) << i;
    const auto sphereLit = project(camera, {0.75f, 1.3f, -0.5f});   // faces the light
    const auto sphereDark = project(camera, {-0.75f, 1.3f, -0.5f}); // turned away
    EXPECT_GT(luminance(lit, sphereLit), 4.0f * luminance(lit, sphereDark));
    EXPECT_GT(luminance(lit, sphereDark), 0.0f);

    // The top row is background (the ground ends below the horizon): the lighting keeps the G-buffer's colour
    // there, opaque, while the surfaces below are lit rather than copied.
    const std::vector<float> albedo = readTexels(state->color[state->side]);
    for (size_t x = 0; x < size_t(kWidth); ++x)
    {
        for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(lit[x * 4 + c], albedo[x * 4 + c]) << x;
        ASSERT_EQ(lit[x * 4 + 3], 1.0f) << x;
    }

    // The shadow lies on the ground beyond the sphere, along the light's direction; a point as far from the
    // sphere on the light's side is lit.
    const vec3 centre = {0, 1, 0};
    const vec3 d = {centre.x - light->position.x, centre.y - light->position.y, centre.z - light->position.z};
    const float t = centre.y / -d.y;
    const vec3 shadowCentre = {centre.x + d.x * t, 0.0f, centre.z + d.z * t};
    const vec3 mirrored = {-shadowCentre.x, 0.0f, shadowCentre.z};
    EXPECT_LT(luminance(lit, project(camera, shadowCentre)), 0.5f * luminance(lit, project(camera, mirrored)));

    // Ambient occlusion is darker where the sphere meets the ground than in the open.
    auto aoAt = [&](vec3 p)
    {
        const auto [x, y] = project(camera, p);
        return occlusion[(size_t(y) * kWidth + size_t(x)) * 4];
    };
    EXPECT_LT(aoAt({0.0f, 0.0f, -1.05f}), aoAt({3.0f, 0.0f, -2.5f}) - 0.1f);
    EXPECT_GT(aoAt({3.0f, 0.0f, -2.5f}), 0.8f);

    geometryDestroy(ball);
    geometryDestroy(ground);
}

TEST_F(DeferredLightingTest, FramesOfASunAndAShadowedSpotCompileNoLightingProgramAgain)
{
    Camera camera;
    camera.aspect = float(kWidth) / float(kHeight);
    camera.zNear = 0.1f;
    camera.zFar = 100;
    place(camera, {0, 3.5f, -7}, {0, 0.6f, 0});
    LightOwner spotOwner;
    spotOwner.set("color", vec4{0.8f, 0.85f, 1.0f, 0.0f}).set("intensity", 220).set("range", 60).set("fov", 60);
    Light* spot = lightCreateSpot(60, true, 64, 64);
    spot->lightOwner = &spotOwner;
    spot->aspect = 1;
    spot->zNear = 0.5f;
    spot->zFar = 60;
    place(*spot, {5, 6, 1}, {0, 0.5f, 0});
    spot->shadowMatrices[0] = spot->projection;
    spot->shadowMaps[0] = cachedTextureAcquire(64, 64, Depth32F);
    spot->reducedShadowMaps[0] = cachedTextureAcquire(16, 16, Depth32F);
    txtClearDepthNow(spot->shadowMaps[0]->id, 1.0f);
    LightOwner sunOwner;
    sunOwner.set("color", vec4{0.6f, 0.7f, 1.0f, 0.0f}).set("intensity", 0.4f);
    Light* sun = lightCreateDirectional(20, 20, false, 64, 64);
    sun->lightOwner = &sunOwner;
    place(*sun, {0, 10, 0}, {1, 0, 1});
    GeometryInformation* ground = primitivePlane({vtxCoordsDesc, vtxNormalsDesc}, 12.0f, 4, false, true);
    geometryUpload(ground);
    Matrix groundModel;
    mat4Identity(&groundModel);
    SurfaceMaterialRecord grey;
    grey.set("diffuse", vec3{0.7f, 0.7f, 0.7f}).set("roughness", 0.9f);
    SceneRenderSettings settings;
    settings.envmapIntensity = 0.4f;
    const auto frame = [&](int)
    {
        beginClearedFrame();
        deferredSetCamera(&camera);
        const int32_t greyIndex = frameMaterialsAppend(grey, groundModel);
        deferredBuildLightList({spot, sun});
        deferredBuildMaterialTextureTable();
        drawMesh(ground, MaterialPassDeferred, state->deep, groundModel, camera, camera.projection, greyIndex);
        setcurrent(state->deepShadow);
        deferredRenderLights("", &settings, state->deep);
        fbPop();
        readTexels(state->globalShadows); // the frame has run: what it compiled is counted with it
    };
    EXPECT_EQ(driverCodeOfLaterFrames(frame), 0) << "the lighting program was compiled again for a later frame";
    EXPECT_EQ(gpuValidationErrors(), 0);
    geometryDestroy(ground);
}

TEST_F(DeferredLightingTest, BlendFactorOneCompositesStraightIntoTheFinalImage)
{
    // The player composites with the simple program, the editor with the full one.
    EXPECT_EQ(compositeProgram(), deferredPrograms.compositeSimple);
    startupOptions.mode = AppMode::Editor;
    EXPECT_EQ(compositeProgram(), deferredPrograms.composite);
    EXPECT_NE(deferredPrograms.composite, deferredPrograms.compositeSimple);
    startupOptions.mode = AppMode::Player;

    Camera camera;
    beginFrameFacingTheScreen(camera);
    txtClearColorNow(deferredShared.tempRGBA16F, VkClearColorValue{{0.25f, 0.5f, 0.75f, 1.0f}});
    txtClearColorNow(state->globalShadows, VkClearColorValue{{0.5f, 0.5f, 0.5f, 1.0f}});
    SceneRenderSettings settings;
    settings.taaBlendFactor = 1.0f;
    settings.resolve.set("taa_gamma", 1.0f);
    const std::string log = capturedLog([&] { DeferredComposite(&settings); });
    EXPECT_EQ(log.find("\033[31m"), std::string::npos) << log;
    EXPECT_EQ(log.find("Missing:"), std::string::npos) << log;

    const std::vector<float> temp = readTexels(deferredShared.tempRGBA16F);
    const std::vector<float> composed = readTexels(state->finalComposite[state->side]);
    EXPECT_EQ(temp[0], 0.25f);
    EXPECT_EQ(temp[temp.size() - 2], 0.75f);
    // Mid grey through the filmic curve (0.616) and the sRGB encoding, in every pixel.
    EXPECT_NEAR(composed[0], 0.807f, 0.01f);
    EXPECT_EQ(composed[0], composed[composed.size() - 4]);

    // Below 1 the composite goes to the scratch target and the resolve writes the final image. A flat image has
    // no spread to keep history in, so the resolve gives the new frame back.
    txtClearColorNow(state->finalComposite[state->side], VkClearColorValue{{0, 0, 0, 0}});
    settings.taaBlendFactor = 0.5f;
    DeferredComposite(&settings);
    const std::vector<float> scratch = readTexels(deferredShared.tempRGBA16F);
    const std::vector<float> resolved = readTexels(state->finalComposite[state->side]);
    EXPECT_NEAR(scratch[0], composed[0], 1e-3f);
    EXPECT_NEAR(resolved[0], composed[0], 1e-3f);

    // The editor's view choice shows only in the project it works on; the normals view of this cleared G-buffer
    // is (0.5, 0.5, 1) where the grey image was.
    startupOptions.mode = AppMode::Editor;
    settings.taaBlendFactor = 1.0f;
    compositeDebugView = 3;
    static Project* shown = nullptr;
    compositeSetEditorProjectSource([] { return shown; });
    shown = owned(projectCreate("other"), [](Project* made) { delete made; });
    DeferredComposite(&settings);
    EXPECT_NEAR(readTexels(state->finalComposite[state->side])[2], composed[2], 1e-3f);
    shown = currentProject;
    DeferredComposite(&settings);
    EXPECT_NEAR(readTexels(state->finalComposite[state->side])[2], 1.0f, 1e-3f);
    compositeDebugView = 0;
    compositeSetEditorProjectSource(nullptr);
    fbPop();
}

// The player's composite leaves out the inputs that hold their clear value in this frame, and only those: the
// picture is the same as with every input read, and a target something drew into is still read.
TEST_F(DeferredLightingTest, PlayerCompositeLeavesOutOnlyTheInputsAFrameLeftAtTheirClearValue)
{
    startupOptions.mode = AppMode::Player;
    Camera camera;
    beginFrameFacingTheScreen(camera);
    EXPECT_FALSE(state->neutralVoxelLight || state->neutralParticles);
    // A lit surface in every pixel.
    txtClearDepthNow(state->depth[state->side]->id, 0.5f);
    txtClearColorNow(state->globalShadows, VkClearColorValue{{0.3f, 0.2f, 0.1f, 1.0f}});
    txtClearColorNow(state->color[state->side], VkClearColorValue{{0.5f, 0.5f, 0.5f, 1.0f}});
    SceneRenderSettings settings;
    settings.block.set("vx_illumination_strength", 1.0f)
        .set("vx_illumination_base_strength", 0.25f)
        .set("volumetric_fog_strength", 1.0f)
        .set("volumetric_fog_intensity", 1.0f)
        .set("ssr_strength", 1.0f);
    settings.taaBlendFactor = 1.0f;
    settings.resolve.set("taa_gamma", 1.0f);
    auto composite = [&]
    {
        const std::string log = capturedLog([&] { DeferredComposite(&settings); });
        EXPECT_EQ(log.find("\033[31m"), std::string::npos) << log;
        EXPECT_EQ(log.find("Missing:"), std::string::npos) << log;
        return readTexels(state->finalComposite[state->side]);
    };

    // Every input read: the voxel and particle targets hold their clear values but no pass said so, and
    // reflections are on.
    const VoxelLightingSettings off;
    RenderVolumetricFog(nullptr, off, nullptr);
    RenderVoxelizationLighting(nullptr, off);
    state->neutralVoxelLight = false;
    txtClearColorNow(deferredShared.ssrDest->attachments[2].texture, VkClearColorValue{{0, 0, 0, 0}});
    ssrEnabled = true;
    settings.block.set("fog_colour_blend", 1.0f).set("fog_range", 0.0f); // read, but without a range no fog
    ShaderProgram* const everyInput = compositeProgramFor(settings);
    const std::vector<float> reference = composite();

    // The passes that cleared their targets say so; the particle target was cleared with the frame.
    RenderVoxelizationLighting(nullptr, off);
    EXPECT_TRUE(state->neutralVoxelLight);
    state->neutralParticles = true;
    ssrEnabled = false;
    settings.block.set("fog_colour_blend", 0.0f);
    ShaderProgram* const leanest = compositeProgramFor(settings);
    EXPECT_NE(leanest, everyInput);
    EXPECT_NE(leanest, deferredPrograms.compositeSimple);
    const std::vector<float> lean = composite();
    ASSERT_EQ(lean.size(), reference.size());
    for (size_t i = 0; i < lean.size(); ++i)
        ASSERT_NEAR(lean[i], reference[i], 1e-6f) << i;

    // Particles drawn in this frame are read again: half the picture shows through, red light is added.
    txtClearColorNow(deferredShared.particles->attachments[2].texture, VkClearColorValue{{0.4f, 0.0f, 0.0f, 0.5f}});
    state->neutralParticles = false;
    EXPECT_NE(compositeProgramFor(settings), leanest);
    const std::vector<float> withParticles = composite();
    EXPECT_GT(withParticles[0], reference[0] + 0.05f);
    EXPECT_LT(withParticles[1], reference[1] - 0.05f);

    // The editor always reads every input.
    startupOptions.mode = AppMode::Editor;
    EXPECT_EQ(compositeProgramFor(settings), deferredPrograms.composite);
    startupOptions.mode = AppMode::Player;
    fbPop();
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// The particles are drawn additively into a target cleared to alpha 1, so what they pile up above 1 is their
// coverage: "Additive" only adds their light, "Alpha Blend" also hides the scene behind them by that coverage.
TEST_F(DeferredLightingTest, ParticleCoverageHidesTheSceneOnlyWhenAlphaBlended)
{
    startupOptions.mode = AppMode::Player;
    Camera camera;
    beginFrameFacingTheScreen(camera);
    // A lit grey surface in every pixel.
    txtClearDepthNow(state->depth[state->side]->id, 0.5f);
    txtClearColorNow(state->globalShadows, VkClearColorValue{{0.3f, 0.3f, 0.3f, 1.0f}});
    state->neutralParticles = false;
    SceneRenderSettings settings;
    settings.taaBlendFactor = 1.0f;
    settings.resolve.set("taa_gamma", 1.0f);
    auto greenWith = [&](int32_t mode, VkClearColorValue particles)
    {
        settings.block.set("transparency_blend_mode", mode);
        txtClearColorNow(deferredShared.particles->attachments[2].texture, particles);
        DeferredComposite(&settings);
        return readTexels(state->finalComposite[state->side])[1];
    };
    const VkClearColorValue none{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkClearColorValue halfCovered{{0.4f, 0.0f, 0.0f, 1.5f}}; // red light, alphas summing to 0.5
    const float scene = greenWith(0, none);
    ASSERT_GT(scene, 0.3f);
    struct Case
    {
        int32_t mode;
        bool hidden;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}})
    {
        SCOPED_TRACE(c.mode);
        EXPECT_NEAR(greenWith(c.mode, none), scene, 1e-3f) << "no particles hide nothing";
        const float green = greenWith(c.mode, halfCovered);
        if (c.hidden)
            EXPECT_LT(green, scene - 0.1f);
        else
            EXPECT_NEAR(green, scene, 1e-3f);
    }
    fbPop();
    EXPECT_EQ(gpuValidationErrors(), 0);
}
